/*
 * Shows a table whose cell contents are not stored here: the model asks the owner's on_data
 * handler for a cell when the view wants it, and for the row count when refresh runs. Columns are
 * kept here, with title and alignment in the model and width in the horizontal header. The public
 * methods reach the widget through qt_as and work on its model, header or selection model. Where
 * the program itself changes the selection, quiet is set around the change, so that on_select
 * reports the user's picks. Rows appear after a refresh.
 */
#include "TableView.h"

#include <QFontInfo>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QStyle>
#include <algorithm>

#include "QtNative.h"
#include "QtTable.h"

Qt::Alignment to_qt(Align align) {
  switch (align) {
    case Align::center:
      return Qt::AlignHCenter | Qt::AlignVCenter;
    case Align::right:
      return Qt::AlignRight | Qt::AlignVCenter;
    // Left shares the return after the switch, which also catches a value outside the enum.
    case Align::left:
      break;
  }
  return Qt::AlignLeft | Qt::AlignVCenter;
}

int TableModel::rowCount(const QModelIndex& parent) const {
  // A valid parent means the view asks for children of a cell; the table is flat, so there are
  // none.
  return parent.isValid() ? 0 : static_cast<int>(rows_);
}

int TableModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(columns.size());
}

QVariant TableModel::data(const QModelIndex& index, int role) const {
  // Other roles are turned away before the handler is called, so it runs for text and alignment
  // queries alone.
  if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::TextAlignmentRole)) {
    return {};
  }
  // Nothing is cached: text and alignment are separate queries, so drawing one cell calls the
  // handler more than once. It should be quick and give the same answer each time.
  TableEvent event;
  event.kind = TableEvent::Cell;
  event.column = static_cast<uint32_t>(index.column());
  event.row = static_cast<uint32_t>(index.row());
  if (owner_->on_data) {
    owner_->on_data(&event);
  }
  if (role == Qt::TextAlignmentRole) {
    return QVariant::fromValue(to_qt(event.align));
  }
  // fromUtf8 copies the bytes, so the handler's buffer need only last until this call returns. A
  // null text leaves the cell blank.
  return event.text == nullptr ? QVariant() : QVariant(QString::fromUtf8(event.text));
}

QVariant TableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  // column_title and column_accessible_name pass their index on unchecked and rely on this test: a
  // bad column gives an empty QVariant and so an empty string.
  if (orientation != Qt::Horizontal || section < 0 || section >= static_cast<int>(columns.size())) {
    return {};
  }
  const Column& c = columns[static_cast<size_t>(section)];
  if (role == Qt::DisplayRole) {
    return c.title;
  }
  if (role == Qt::TextAlignmentRole) {
    return QVariant::fromValue(to_qt(c.align));
  }
  if (role == Qt::AccessibleTextRole) {
    // Without a name of its own a column is read out by its title.
    return c.accessible_name.isEmpty() ? c.title : c.accessible_name;
  }
  if (role == Qt::ToolTipRole && !c.tooltip.isEmpty()) {
    return c.tooltip;
  }
  return {};
}

Qt::ItemFlags TableModel::flags(const QModelIndex& index) const {
  return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

void TableModel::add_column(const QString& title, Align align) {
  // The new column goes at the end: with two columns present, at is 2. The view must be told
  // before the vector grows and again after it.
  int at = static_cast<int>(columns.size());
  beginInsertColumns({}, at, at);
  columns.push_back({title, align, {}, {}});
  endInsertColumns();
}

void TableModel::refresh() {
  TableEvent event;
  event.kind = TableEvent::RowCount;
  if (owner_->on_data) {
    owner_->on_data(&event);
  }
  // The handler answers in event.rows. Only the difference from the last count is announced, which
  // lets the view keep its state for the rows that stay.
  uint32_t rows = event.rows;
  if (rows < rows_) {
    // The range is inclusive and rows_ changes between the begin and end calls, as Qt requires.
    // Going from 5 rows to 3 removes rows 3 to 4; going from 3 to 5 inserts the same range.
    beginRemoveRows({}, static_cast<int>(rows), static_cast<int>(rows_) - 1);
    rows_ = rows;
    endRemoveRows();
  } else if (rows > rows_) {
    beginInsertRows({}, static_cast<int>(rows_), static_cast<int>(rows) - 1);
    rows_ = rows;
    endInsertRows();
  }
  // The contents of surviving rows may have changed too, so the whole table is announced as
  // changed. With no rows or no columns there is no valid corner index to name.
  if (rows_ > 0 && !columns.empty()) {
    Q_EMIT dataChanged(index(0, 0),
                       index(static_cast<int>(rows_) - 1, static_cast<int>(columns.size()) - 1));
  }
}

int text_room(const QtTable* table, int column) {
  // QItemDelegate and the style's item view draw the text inside the focus frame's
  // margin plus one pixel on either side.
  const int margin = table->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, table) + 1;
  // A column of 100 with a frame margin of 2 gives 100 - 2 * 3 - 1 = 93 with the grid shown. A
  // very narrow column can give a negative room, which no text fits.
  return table->horizontalHeader()->sectionSize(column) - 2 * margin - (table->showGrid() ? 1 : 0);
}

void QtTable::fit_rows() {
  // Rows as tall as a line of text and a little room; the style's default is far taller.
  verticalHeader()->setMinimumSectionSize(0);
  // A font 15 pixels high gives rows of 21. The height does not follow the font by itself, so this
  // is called again after a font change.
  verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
}

// The owner is still under construction here, so its pointer is stored but not used. Attaching the
// model is harmless at this point, as it has no rows and so no cell to ask the handler for.
QtTable::QtTable(TableView* owner) : table_model(new TableModel(this, owner)) {
  // The call is qualified because the override returns preferred, which has no value yet.
  preferred = QTableView::sizeHint();
  setModel(table_model);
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
  fit_rows();
  QHeaderView* header = horizontalHeader();
  header->setSectionsClickable(false);
  header->setSectionsMovable(false);
  header->setStretchLastSection(false);
  header->setHighlightSections(false);
  // The program's widths hold exactly; the style's minimum would widen narrow columns.
  header->setMinimumSectionSize(0);
  // setModel creates the selection model, so this connection has to come after it. A change that
  // leaves nothing selected is not reported.
  connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, [this, owner] {
    if (quiet || !owner->on_select || owner->selected_rows().empty()) {
      return;
    }
    owner->on_select();
  });
}

TableView::TableView() : Control(std::make_unique<Native>(new QtTable(this))) {}

void TableView::add_column(const char* title, int width, Align header_align) {
  auto* t = qt_as<QtTable>(this);
  // The model comes first: the header has no section to set a mode or width on until the column
  // exists.
  t->table_model->add_column(QString::fromUtf8(title), header_align);
  int column = static_cast<int>(t->table_model->columns.size()) - 1;
  // The user cannot change a width; the program can.
  t->horizontalHeader()->setSectionResizeMode(column, QHeaderView::Fixed);
  set_column_width(column, width);
}

int TableView::column_count() const {
  return static_cast<int>(qt_as<QtTable>(this)->table_model->columns.size());
}

void TableView::set_column_width(int column, int width) {
  // A negative width counts as 0. Fixed mode stops the user's dragging but not this call.
  qt_as<QtTable>(this)->horizontalHeader()->resizeSection(column, std::max(width, 0));
}

int TableView::column_width(int column) const {
  return qt_as<QtTable>(this)->horizontalHeader()->sectionSize(column);
}

std::string TableView::column_title(int column) const {
  return qt_as<QtTable>(this)
      ->table_model->headerData(column, Qt::Horizontal, Qt::DisplayRole)
      .toString()
      .toUtf8()
      .toStdString();
}

Align TableView::header_align(int column) const {
  const auto& columns = qt_as<QtTable>(this)->table_model->columns;
  return column >= 0 && column < static_cast<int>(columns.size())
             ? columns[static_cast<size_t>(column)].align
             : Align::left;
}

void TableView::set_column_accessible_name(int column, const char* name, const char* tooltip) {
  // An empty or null name brings back the title as the name read out, and an empty tooltip means
  // no hint; headerData makes both choices.
  auto& columns = qt_as<QtTable>(this)->table_model->columns;
  if (column < 0 || column >= static_cast<int>(columns.size())) {
    return;
  }
  columns[static_cast<size_t>(column)].accessible_name = QString::fromUtf8(name);
  columns[static_cast<size_t>(column)].tooltip = QString::fromUtf8(tooltip);
}

std::string TableView::column_accessible_name(int column) const {
  return qt_as<QtTable>(this)
      ->table_model->headerData(column, Qt::Horizontal, Qt::AccessibleTextRole)
      .toString()
      .toUtf8()
      .toStdString();
}

// Changes the font of the whole table, not of one column. A later call starts from the font an
// earlier one left, so calls for several columns can narrow it step by step. The column's width
// must be set beforehand.
void TableView::fit_column_text(int column, const char* text) {
  // The font the widths were made for may be missing: the family standing in is often
  // wider. A condensed family of the same size comes first, then smaller sizes.
  constexpr int kSmallestPixelSize = 8;
  auto* t = qt_as<QtTable>(this);
  const QString sample = QString::fromUtf8(text);
  auto fits = [&](const QFont& font) {
    return QFontMetrics(font).horizontalAdvance(sample) <= text_room(t, column);
  };
  QFont font = t->font();
  if (fits(font)) {
    return;
  }
  // QFontInfo gives the real pixel size even where the font was set in points, when
  // QFont::pixelSize would return -1.
  const int size = QFontInfo(font).pixelSize();
  QFont narrow = font;
  narrow.setFamilies({QStringLiteral("DejaVu Sans Condensed"),
                      QStringLiteral("Liberation Sans Narrow"), font.family()});
  narrow.setPixelSize(size);
  // From 12 pixels the sizes 12, 11, 10 and 9 are tried, and 8 is then taken without a test, so
  // the text may still be too wide. A font already at 8 or below is not shrunk.
  for (int px = size; px > kSmallestPixelSize && !fits(narrow);) {
    narrow.setPixelSize(--px);
  }
  t->setFont(narrow);
  t->fit_rows();
}

void TableView::set_preferred_size(int width, int height) {
  preferred_width_ = width;
  preferred_height_ = height;
  auto* t = qt_as<QtTable>(this);
  t->preferred = QSize(width, height);
  // Makes the layout ask for sizeHint again, which now returns the new size.
  t->updateGeometry();
}

void TableView::refresh() {
  auto* t = qt_as<QtTable>(this);
  TableModel* model = t->table_model;
  t->quiet = true;
  // Selection and current row are noted before the model changes, since removing rows alters both.
  // Afterwards only the row number of the old current index is read.
  std::vector<uint32_t> kept = selected_rows();
  QModelIndex current = t->currentIndex();
  model->refresh();
  uint32_t rows = model->rows();
  // Removing the current row makes the view select a neighbour; only the rows that
  // were selected and still exist stay selected.
  QItemSelection selection;
  for (uint32_t row : kept) {
    if (row < rows) {
      QModelIndex first = model->index(static_cast<int>(row), 0);
      QModelIndex last = model->index(static_cast<int>(row), model->columnCount({}) - 1);
      selection.select(first, last);
    }
  }
  // Replaces whatever the view selected meanwhile. If row 4 was selected and 3 rows remain, the
  // selection is empty and this clears the neighbour; on_select is not called for the loss.
  t->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
  if (!current.isValid() || static_cast<uint32_t>(current.row()) >= rows) {
    // NoUpdate moves the current index without touching the selection just restored.
    t->selectionModel()->setCurrentIndex({}, QItemSelectionModel::NoUpdate);
  }
  t->quiet = false;
  t->viewport()->update();
}

uint32_t TableView::row_count() const {
  return qt_as<QtTable>(this)->table_model->rows();
}

std::vector<uint32_t> TableView::selected_rows() const {
  std::vector<uint32_t> rows;
  for (const QModelIndex& index : qt_as<QtTable>(this)->selectionModel()->selectedRows()) {
    rows.push_back(static_cast<uint32_t>(index.row()));
  }
  // Qt promises no order for selectedRows, so the result is sorted from top to bottom.
  std::sort(rows.begin(), rows.end());
  return rows;
}

void TableView::clear_selection() {
  auto* t = qt_as<QtTable>(this);
  t->quiet = true;
  t->selectionModel()->clearSelection();
  // clearSelection leaves the current index in place, so it is reset separately.
  t->selectionModel()->setCurrentIndex({}, QItemSelectionModel::NoUpdate);
  t->quiet = false;
}

void TableView::select_row(uint32_t row) {
  auto* t = qt_as<QtTable>(this);
  // Checked against the count of the last refresh: a row added to the data since then cannot be
  // selected until refresh runs again.
  if (row >= t->table_model->rows()) {
    return;
  }
  t->quiet = true;
  const QModelIndex index = t->table_model->index(static_cast<int>(row), 0);
  // Making the row current also selects it, and the Rows flag extends that from column 0 across
  // the whole row.
  t->selectionModel()->setCurrentIndex(
      index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  t->quiet = false;
}
