/*
 * Shows a table whose contents stay with the on_data handler: the model holds the column titles
 * and a row count, and asks the handler for a cell's text or alignment whenever Qt wants it. New
 * contents enter through refresh(), which asks for the row count again, tells Qt which rows came
 * or went and has the view read the cells anew. Selection changes reach on_select unless nothing
 * is left selected or quiet_ is set, as refresh() and clear_selection() do around their own
 * changes.
 */
#include "TableView.h"

#include <QAbstractTableModel>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <algorithm>

namespace {
Qt::Alignment to_qt(Align align) {
  switch (align) {
    case Align::center:
      return Qt::AlignHCenter | Qt::AlignVCenter;
    case Align::right:
      return Qt::AlignRight | Qt::AlignVCenter;
    case Align::left:
      break;
  }
  return Qt::AlignLeft | Qt::AlignVCenter;
}
}  // namespace

// Keeps the row count of the last refresh, so the handler is asked for it only then.
class TableModel : public QAbstractTableModel {
 public:
  // The view is the model's QObject parent and deletes it.
  explicit TableModel(TableView* view) : QAbstractTableModel(view), view_(view) {}

  struct Column {
    QString title;
    Align align;
  };
  std::vector<Column> columns;

  // Qt also asks for the children of a cell; a table has none, so a valid parent gets 0.
  int rowCount(const QModelIndex& parent) const override {
    return parent.isValid() ? 0 : static_cast<int>(rows_);
  }
  int columnCount(const QModelIndex& parent) const override {
    return parent.isValid() ? 0 : static_cast<int>(columns.size());
  }

  QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::TextAlignmentRole)) {
      return {};
    }
    // Each role asks the handler separately, with a fresh event, so drawing one cell calls it more
    // than once. The handler should be quick and give the same answer for both roles.
    TableEvent event;
    event.kind = TableEvent::Cell;
    event.column = static_cast<uint32_t>(index.column());
    event.row = static_cast<uint32_t>(index.row());
    if (view_->on_data) {
      view_->on_data(&event);
    }
    // A cell's alignment comes from the handler; the one given to add_column governs just the
    // title.
    if (role == Qt::TextAlignmentRole) {
      return QVariant::fromValue(to_qt(event.align));
    }
    // fromUtf8 copies the text at once, so the handler's buffer need not outlive this call. A null
    // text leaves the cell blank.
    return event.text == nullptr ? QVariant() : QVariant(QString::fromUtf8(event.text));
  }

  QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
    if (orientation != Qt::Horizontal || section < 0 ||
        section >= static_cast<int>(columns.size())) {
      return {};
    }
    const Column& c = columns[static_cast<size_t>(section)];
    if (role == Qt::DisplayRole) {
      return c.title;
    }
    if (role == Qt::TextAlignmentRole) {
      return QVariant::fromValue(to_qt(c.align));
    }
    return {};
  }

  Qt::ItemFlags flags(const QModelIndex& index) const override {
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
  }

  void add_column(const QString& title, Align align) {
    int at = static_cast<int>(columns.size());
    // Qt requires the change to sit between the begin and end calls, so that views and selections
    // adjust to it; the same holds for the rows in refresh().
    beginInsertColumns({}, at, at);
    columns.push_back({title, align});
    endInsertColumns();
  }

  // Rows past the new count are removed, which drops their selection; rows below it
  // keep theirs.
  void refresh() {
    TableEvent event;
    event.kind = TableEvent::RowCount;
    if (view_->on_data) {
      view_->on_data(&event);
    }
    uint32_t rows = event.rows;
    if (rows < rows_) {
      // The range is inclusive: going from 5 rows to 3 removes rows 3 to 4.
      beginRemoveRows({}, static_cast<int>(rows), static_cast<int>(rows_) - 1);
      rows_ = rows;
      endRemoveRows();
    } else if (rows > rows_) {
      beginInsertRows({}, static_cast<int>(rows_), static_cast<int>(rows) - 1);
      rows_ = rows;
      endInsertRows();
    }
    // Rows that stayed may hold new contents even when the count is the same. With no rows or no
    // columns there is no valid corner index to report.
    if (rows_ > 0 && !columns.empty()) {
      Q_EMIT dataChanged(index(0, 0),
                         index(static_cast<int>(rows_) - 1, static_cast<int>(columns.size()) - 1));
    }
  }

 private:
  TableView* view_;
  uint32_t rows_ = 0;
};

// The base class's sizeHint is named explicitly, because the override returns preferred_, the very
// member being set here.
TableView::TableView() : model_(new TableModel(this)), preferred_(QTableView::sizeHint()) {
  setModel(model_);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setShowGrid(true);
  setGridStyle(Qt::SolidLine);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setWordWrap(false);
  verticalHeader()->hide();
  // The columns fill the table's width exactly; a frame would take 2 px of it and bring
  // a scroll bar.
  setFrameShape(QFrame::NoFrame);
  // Rows as tall as a line of text and a little room; the style's default is far taller.
  verticalHeader()->setMinimumSectionSize(0);
  verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
  QHeaderView* header = horizontalHeader();
  header->setSectionsClickable(false);
  header->setSectionsMovable(false);
  header->setStretchLastSection(false);
  header->setHighlightSections(false);
  // The program's widths hold exactly; the style's minimum would widen narrow columns.
  header->setMinimumSectionSize(0);
  // Connected after setModel, which gives the view a new selection model; a connection to an
  // earlier one would hear nothing.
  connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
    if (quiet_ || !on_select || selected_rows().empty()) {
      return;
    }
    on_select();
  });
}

TableView::~TableView() = default;

void TableView::add_column(const char* title, int width, Align header_align) {
  model_->add_column(QString::fromUtf8(title), header_align);
  // The header has the new section only once the model has announced the column, so its resize
  // mode and width are set afterwards.
  int column = static_cast<int>(model_->columns.size()) - 1;
  // The user cannot change a width; the program can.
  horizontalHeader()->setSectionResizeMode(column, QHeaderView::Fixed);
  set_column_width(column, width);
}

void TableView::set_column_width(int column, int width) {
  horizontalHeader()->resizeSection(column, std::max(width, 0));
}

int TableView::column_width(int column) const {
  return horizontalHeader()->sectionSize(column);
}

void TableView::set_preferred_size(int width, int height) {
  preferred_ = QSize(width, height);
  updateGeometry();
}

QSize TableView::sizeHint() const {
  return preferred_;
}

void TableView::refresh() {
  quiet_ = true;
  // Selection and current row are read before the model changes, since removing rows alters both.
  std::vector<uint32_t> kept = selected_rows();
  QModelIndex current = currentIndex();
  model_->refresh();
  uint32_t rows = static_cast<uint32_t>(model_->rowCount({}));
  // Removing the current row makes the view select a neighbour; only the rows that
  // were selected and still exist stay selected.
  QItemSelection selection;
  for (uint32_t row : kept) {
    // With rows 1 and 4 selected and 3 rows left, just row 1 is selected again.
    if (row < rows) {
      QModelIndex first = model_->index(static_cast<int>(row), 0);
      QModelIndex last = model_->index(static_cast<int>(row), model_->columnCount({}) - 1);
      selection.select(first, last);
    }
  }
  // Replaces whatever the view picked by itself during the removal; an empty selection clears it.
  selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
  // `current` still holds the old row number, so this tests whether that row survived. NoUpdate
  // resets the current cell without touching the selection just restored.
  if (!current.isValid() || static_cast<uint32_t>(current.row()) >= rows) {
    selectionModel()->setCurrentIndex({}, QItemSelectionModel::NoUpdate);
  }
  quiet_ = false;
  viewport()->update();
}

std::vector<uint32_t> TableView::selected_rows() const {
  std::vector<uint32_t> rows;
  for (const QModelIndex& index : selectionModel()->selectedRows()) {
    rows.push_back(static_cast<uint32_t>(index.row()));
  }
  // Qt promises no order for the selected rows; callers get them ascending.
  std::sort(rows.begin(), rows.end());
  return rows;
}

void TableView::clear_selection() {
  quiet_ = true;
  selectionModel()->clearSelection();
  // Clearing the selection leaves the current cell in place, so it is reset separately.
  selectionModel()->setCurrentIndex({}, QItemSelectionModel::NoUpdate);
  quiet_ = false;
}
