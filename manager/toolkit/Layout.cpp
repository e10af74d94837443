#include "Layout.h"

#include <QGridLayout>
#include <QHBoxLayout>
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

}  // namespace

Layout::Layout(int columns, int rows)
    : columns_(columns),
      rows_(rows),
      grid_(new SharingGrid(this)),
      cells_(static_cast<size_t>(columns * rows), nullptr),
      content_(static_cast<size_t>(columns * rows), nullptr),
      column_width_(static_cast<size_t>(columns), 0),
      column_margin_(static_cast<size_t>(columns), 0),
      row_margin_(static_cast<size_t>(rows), 0) {
  grid_->setContentsMargins(0, 0, 0, 0);
  grid_->setSpacing(0);
}

QWidget* Layout::make_cell(int column, int row, QWidget* content, bool fill) {
  assert(column >= 0 && column < columns_ && row >= 0 && row < rows_);
  size_t index = static_cast<size_t>(row * columns_ + column);
  assert(cells_[index] == nullptr);
  auto* cell = new Cell(this);
  auto* box = new QHBoxLayout(cell);
  box->setSpacing(0);
  if (fill) {
    box->addWidget(content);
  } else {
    box->addWidget(content, 0, Qt::AlignVCenter);
  }
  grid_->addWidget(cell, row, column);
  cells_[index] = cell;
  content_[index] = content;
  apply_geometry();
  return cell;
}

void Layout::set_control(int column, int row, QWidget* control) {
  make_cell(column, row, control, false);
}

void Layout::set_filling(int column, int row, QWidget* content) {
  make_cell(column, row, content, true);
}

// Margins live inside the cells (right and bottom), so a disabled cell keeps its gap
// and an empty row adds no height.
void Layout::apply_geometry() {
  for (int r = 0; r < rows_; ++r) {
    for (int c = 0; c < columns_; ++c) {
      size_t index = static_cast<size_t>(r * columns_ + c);
      QWidget* cell = cells_[index];
      if (cell == nullptr) {
        continue;
      }
      int right = column_margin_[static_cast<size_t>(c)];
      int bottom = row_margin_[static_cast<size_t>(r)];
      cell->layout()->setContentsMargins(0, 0, right, bottom);
      int width = column_width_[static_cast<size_t>(c)];
      static_cast<Cell*>(cell)->natural_width = width > 0 ? width + right : 0;
      // The content must not ask for more than its column.
      if (width > 0) {
        content_[index]->setMinimumWidth(0);
        QSizePolicy policy = content_[index]->sizePolicy();
        policy.setHorizontalPolicy(QSizePolicy::Ignored);
        content_[index]->setSizePolicy(policy);
      }
      cell->updateGeometry();
    }
  }
}

void Layout::set_column_width(int column, int width) {
  column_width_.at(static_cast<size_t>(column)) = width;
  apply_geometry();
}

void Layout::set_column_margin(int column, int margin) {
  column_margin_.at(static_cast<size_t>(column)) = margin;
  apply_geometry();
}

void Layout::set_row_margin(int row, int margin) {
  row_margin_.at(static_cast<size_t>(row)) = margin;
  apply_geometry();
}

void Layout::set_margins(int top, int left, int bottom, int right) {
  grid_->setContentsMargins(left, top, right, bottom);
}

void Layout::set_column_expand(int column) {
  static_cast<SharingGrid*>(grid_)->first = -1;
  for (int c = 0; c < columns_; ++c) {
    grid_->setColumnStretch(c, c == column ? 1 : 0);
  }
}

void Layout::set_row_expand(int row) {
  for (int r = 0; r < rows_; ++r) {
    grid_->setRowStretch(r, r == row ? 1 : 0);
  }
}

void Layout::set_column_expand2(int column0, int column1, float weight0) {
  for (int c = 0; c < columns_; ++c) {
    grid_->setColumnStretch(c, c == column0 || c == column1 ? 1 : 0);
  }
  auto* grid = static_cast<SharingGrid*>(grid_);
  grid->first = column0;
  grid->second = column1;
  grid->weight = weight0;
  grid->invalidate();
}

void Layout::enable_cell(int column, int row, bool enabled) {
  if (QWidget* w = cell(column, row)) {
    w->setEnabled(enabled);
  }
}

QWidget* Layout::cell(int column, int row) const {
  if (column < 0 || column >= columns_ || row < 0 || row >= rows_) {
    return nullptr;
  }
  return cells_[static_cast<size_t>(row * columns_ + column)];
}
