#include "Layout.h"

#include "QtNative.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QPointer>
#include <algorithm>
#include <cassert>
#include <cmath>

namespace {
// A cell whose natural width can be set: the column's width plus the gap after it. The
// content fills the cell's width, so a column that grows widens its control.
class Cell : public QWidget {
 public:
  explicit Cell(QWidget* parent) : QWidget(parent) {}
  int natural_width = 0;

  QSize sizeHint() const override {
    QSize s = QWidget::sizeHint();
    if (natural_width > 0) {
      s.setWidth(natural_width);
    }
    return s;
  }
  QSize minimumSizeHint() const override {
    QSize s = QWidget::minimumSizeHint();
    if (natural_width > 0) {
      s.setWidth(natural_width);
    }
    return s;
  }
};

// Two columns that share the extra width get their natural widths plus their shares.
// Qt hands a stretching column a part of the whole space in proportion to its stretch,
// so the stretches are set to the wanted widths for the width being laid out.
class SharingGrid : public QGridLayout {
 public:
  explicit SharingGrid(QWidget* parent) : QGridLayout(parent) {}
  int first = -1;
  int second = -1;
  float weight = 0.5f;  // of the first

  void setGeometry(const QRect& rect) override {
    if (first >= 0) {
      share(rect.width());
    }
    QGridLayout::setGeometry(rect);
  }

 private:
  void share(int width) {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    getContentsMargins(&left, &top, &right, &bottom);
    std::vector<int> natural(static_cast<size_t>(columnCount()), 0);
    int total = 0;
    for (int c = 0; c < columnCount(); ++c) {
      for (int r = 0; r < rowCount(); ++r) {
        if (QLayoutItem* item = itemAtPosition(r, c)) {
          natural[static_cast<size_t>(c)] =
              std::max(natural[static_cast<size_t>(c)], item->sizeHint().width());
        }
      }
      total += natural[static_cast<size_t>(c)];
    }
    int extra = width - left - right - total;
    if (extra <= 0) {
      return;  // no extra: every column keeps its natural width or less
    }
    int extra0 = static_cast<int>(std::lround(weight * static_cast<float>(extra)));
    set_stretch(first, natural[static_cast<size_t>(first)] + extra0);
    set_stretch(second, natural[static_cast<size_t>(second)] + extra - extra0);
  }

  // Only a change relays the grid out, so the next pass finds nothing to do.
  void set_stretch(int column, int stretch) {
    if (columnStretch(column) != stretch) {
      setColumnStretch(column, stretch);
    }
  }
};

// The layout's widget: its grid and one cell widget per occupied cell. Margins live
// inside the cells (right and bottom), so a disabled cell keeps its gap and an empty
// row adds no height.
class QtLayout : public QWidget {
 public:
  QtLayout(int columns, int rows)
      : grid(new SharingGrid(this)), cells(static_cast<size_t>(columns * rows)) {
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
  }
  SharingGrid* grid;
  std::vector<QPointer<Cell>> cells;
};

}  // namespace

Layout::Layout(int columns, int rows)
    : Control(std::make_unique<Native>(new QtLayout(columns, rows))),
      columns_(columns),
      rows_(rows),
      plan_(empty_plan(columns, rows)) {}

void Layout::attach(int column, int row) {
  auto* self = qt_as<QtLayout>(this);
  const auto index = static_cast<size_t>(row * columns_ + column);
  QWidget* content = qt_widget(plan_.content[index]);
  auto* cell = new Cell(self);
  auto* box = new QHBoxLayout(cell);
  box->setSpacing(0);
  if (plan_.fill[index]) {
    box->addWidget(content);
  } else {
    box->addWidget(content, 0, Qt::AlignVCenter);
  }
  self->grid->addWidget(cell, row, column);
  self->cells[index] = cell;
  changed();
}

void Layout::changed() {
  auto* self = qt_as<QtLayout>(this);
  SharingGrid* grid = self->grid;
  grid->setContentsMargins(plan_.margin_left, plan_.margin_top, plan_.margin_right,
                           plan_.margin_bottom);
  // One expanding column takes all the extra width; two share it by weight.
  std::vector<int> expanding;
  for (int c = 0; c < columns_; ++c) {
    if (plan_.column_weight[static_cast<size_t>(c)] > 0.0f) {
      expanding.push_back(c);
    }
  }
  if (expanding.size() == 2) {
    if (grid->first != expanding[0] || grid->second != expanding[1]) {
      for (int c = 0; c < columns_; ++c) {
        grid->setColumnStretch(c, c == expanding[0] || c == expanding[1] ? 1 : 0);
      }
      grid->first = expanding[0];
      grid->second = expanding[1];
      grid->invalidate();
    }
    grid->weight = plan_.column_weight[static_cast<size_t>(expanding[0])];
  } else {
    grid->first = -1;
    for (int c = 0; c < columns_; ++c) {
      grid->setColumnStretch(c, plan_.column_weight[static_cast<size_t>(c)] > 0.0f ? 1 : 0);
    }
  }
  for (int r = 0; r < rows_; ++r) {
    grid->setRowStretch(r, r == plan_.expand_row ? 1 : 0);
  }
  for (int r = 0; r < rows_; ++r) {
    for (int c = 0; c < columns_; ++c) {
      const auto index = static_cast<size_t>(r * columns_ + c);
      Cell* cell = self->cells[index];
      if (cell == nullptr) {
        continue;
      }
      const int right = plan_.column_margin[static_cast<size_t>(c)];
      const int bottom = plan_.row_margin[static_cast<size_t>(r)];
      cell->layout()->setContentsMargins(0, 0, right, bottom);
      const int width = plan_.column_width[static_cast<size_t>(c)];
      cell->natural_width = width > 0 ? width + right : 0;
      // The content must not ask for more than its column.
      if (width > 0) {
        QWidget* content = qt_widget(plan_.content[index]);
        content->setMinimumWidth(0);
        QSizePolicy policy = content->sizePolicy();
        policy.setHorizontalPolicy(QSizePolicy::Ignored);
        content->setSizePolicy(policy);
      }
      cell->updateGeometry();
    }
  }
}

void Layout::enable_cell(int column, int row, bool enabled) {
  if (column < 0 || column >= columns_ || row < 0 || row >= rows_) {
    return;
  }
  if (Cell* cell = qt_as<QtLayout>(this)->cells[static_cast<size_t>(row * columns_ + column)]) {
    cell->setEnabled(enabled);
  }
}
