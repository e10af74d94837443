/*
 * Lets tests drive and inspect the toolkit's controls through the Qt widgets beneath them. init
 * must come first, since widgets need the application object, and shutdown last. Actions such as
 * click, pick and drop_file send the events a user would cause, so the controls' own callbacks
 * run; the queries read the widget, its header or the table's model. Work that depends on timers
 * or on the event loop moves on only while run_events or wait_until is waiting.
 */
#include "Probe.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QResizeEvent>
#include <QScrollBar>
#include <QTest>
#include <QUrl>
#include <memory>

#include "Controls.h"
#include "QtNative.h"
#include "QtTable.h"

namespace probe {

namespace {
QApplication* application = nullptr;
}

// QApplication keeps a reference to the argument count, so the caller's variable must live until
// shutdown.
void init(int* argc, char** argv) {
  // Set before the application is created, because Qt picks its platform plugin then. A value
  // already in the environment wins, so tests can also run on a real display.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  application = new QApplication(*argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
}

void shutdown() {
  delete application;
  application = nullptr;
}

void run_events(int ms) {
  QTest::qWait(ms);
}

// Tests the condition before each 5 ms wait and once more at the end, so it must bear repeated
// calls. A timeout of 12 waits three times, about 15 ms; a timeout of 0 only tests.
bool wait_until(const std::function<bool()>& done, int timeout_ms) {
  for (int waited = 0; waited < timeout_ms && !done(); waited += 5) {
    QTest::qWait(5);
  }
  return done();
}

void click(Control* control) {
  QWidget* w = qt_widget(control);
  // A table is a scroll area, whose rows take mouse events through the viewport and not through
  // the outer widget.
  if (auto* table = dynamic_cast<QtTable*>(w)) {
    QTest::mouseClick(table->viewport(), Qt::LeftButton);
    return;
  }
  QTest::mouseClick(w, Qt::LeftButton);
}

bool enabled(const Control* control) {
  return qt_widget(control)->isEnabled();
}

std::string text(const Control* control) {
  QWidget* w = qt_widget(control);
  if (auto* b = dynamic_cast<QAbstractButton*>(w)) {
    return b->text().toUtf8().toStdString();
  }
  if (auto* e = dynamic_cast<QLineEdit*>(w)) {
    return e->text().toUtf8().toStdString();
  }
  if (auto* c = dynamic_cast<QComboBox*>(w)) {
    return c->currentText().toUtf8().toStdString();
  }
  if (auto* l = dynamic_cast<QLabel*>(w)) {
    return l->text().toUtf8().toStdString();
  }
  // Other kinds of control, such as a table or a progress bar, give an empty string.
  return {};
}

Rect geometry(const Control* control) {
  QWidget* w = qt_widget(control);
  // Position relative to the top-level window, so controls in different cells can be compared.
  QPoint at = w->mapTo(w->window(), QPoint(0, 0));
  return {at.x(), at.y(), w->width(), w->height()};
}

bool read_only(const EditBox* box) {
  return qt_as<QLineEdit>(box)->isReadOnly();
}

namespace {
Align horizontal(Qt::Alignment a) {
  // Drops the vertical flags first: AlignHCenter with AlignVCenter would otherwise equal neither
  // constant and count as left.
  a &= Qt::AlignHorizontal_Mask;
  return a == Qt::AlignRight ? Align::right : a == Qt::AlignHCenter ? Align::center : Align::left;
}
}  // namespace

Align align(const EditBox* box) {
  return horizontal(qt_as<QLineEdit>(box)->alignment());
}

int natural_width(const Control* control) {
  return qt_widget(control)->sizeHint().width();
}

// Uses keys because setting the index directly would not emit activated, and on_select would stay
// silent. Going from entry 0 to 2 presses Down twice, so on_select runs for entry 1 as well. The
// index must be that of an existing entry, or the loop has no end.
void pick(Popup* popup, int index) {
  auto* box = qt_as<QComboBox>(popup);
  box->setFocus();
  while (box->currentIndex() < index) {
    QTest::keyClick(box, Qt::Key_Down);
  }
  while (box->currentIndex() > index) {
    QTest::keyClick(box, Qt::Key_Up);
  }
}

void focus(Control* control) {
  QWidget* w = qt_widget(control);
  w->window()->activateWindow();
  // Activation is asynchronous, and a widget gets the keyboard focus only in an active window.
  if (!QTest::qWaitForWindowActive(w->window())) {
    return;  // has_focus then tells the test
  }
  // With the Tab reason, an edit box that loses the focus here commits through on_change, which it
  // would not do for PopupFocusReason.
  w->setFocus(Qt::TabFocusReason);
}

bool has_focus(const Control* control) {
  return qt_widget(control)->hasFocus();
}

void type(EditBox* box, const std::string& text) {
  // Typed text goes in at the cursor and replaces only what is selected.
  QTest::keyClicks(qt_widget(box), QString::fromStdString(text));
}

void press_enter(EditBox* box) {
  QTest::keyClick(qt_widget(box), Qt::Key_Return);
}

std::string accessible_name(const Control* control) {
  return qt_widget(control)->accessibleName().toUtf8().toStdString();
}

std::string tooltip(const Control* control) {
  return qt_widget(control)->toolTip().toUtf8().toStdString();
}

std::string column_accessible_name(TableView* table, int column) {
  return table->column_accessible_name(column);
}

bool cell_text_fits(TableView* table, int row, int column) {
  QtTable* t = qt_as<QtTable>(table);
  const QString text = QString::fromUtf8(cell_text(table, row, column));
  // Measured with the table's current font, so the answer can change after fit_column_text. A text
  // exactly as wide as the room fits.
  return t->fontMetrics().horizontalAdvance(text) <= text_room(t, column);
}

std::string cell_text(TableView* table, int row, int column) {
  TableModel* m = qt_as<QtTable>(table)->table_model;
  return m->data(m->index(row, column), Qt::DisplayRole).toString().toUtf8().toStdString();
}

Align cell_align(TableView* table, int row, int column) {
  TableModel* m = qt_as<QtTable>(table)->table_model;
  // Without an alignment from the model the flags are empty, which horizontal() counts as left.
  return horizontal(m->data(m->index(row, column), Qt::TextAlignmentRole).value<Qt::Alignment>());
}

Align header_align(TableView* table, int column) {
  // A section whose model gives no alignment is drawn with the header's default.
  QHeaderView* h = qt_as<QtTable>(table)->horizontalHeader();
  QVariant a = h->model()->headerData(column, Qt::Horizontal, Qt::TextAlignmentRole);
  return horizontal(a.isValid() ? a.value<Qt::Alignment>() : h->defaultAlignment());
}

int row_height(TableView* table) {
  // Row 0 stands for the rest; a table without rows gives 0.
  return qt_as<QtTable>(table)->rowHeight(0);
}

int line_height(TableView* table) {
  return qt_as<QtTable>(table)->fontMetrics().height();
}

bool column_user_resizable(TableView* table, int column) {
  return qt_as<QtTable>(table)->horizontalHeader()->sectionResizeMode(column) != QHeaderView::Fixed;
}

bool header_clickable(TableView* table) {
  return qt_as<QtTable>(table)->horizontalHeader()->sectionsClickable();
}

bool grid_lines(TableView* table) {
  return qt_as<QtTable>(table)->showGrid();
}

bool single_selection(TableView* table) {
  return qt_as<QtTable>(table)->selectionMode() == QAbstractItemView::SingleSelection;
}

bool scrolls_sideways(TableView* table) {
  // The scroll bar's maximum stays 0 as long as the columns fit into the viewport.
  return qt_as<QtTable>(table)->horizontalScrollBar()->maximum() > 0;
}

void click_row(TableView* table, int row) {
  QtTable* t = qt_as<QtTable>(table);
  // Aims at the second column's cell, so the table needs at least two columns and the row must be
  // scrolled into view for the click to land on it.
  QRect r = t->visualRect(t->table_model->index(row, 1));
  QTest::mouseClick(t->viewport(), Qt::LeftButton, {}, r.center());
}

Frame frame(const Window* window) {
  QWidget* w = qt_widget(window);
  Frame f;
  f.visible = w->isVisible();
  f.title = w->windowTitle().toUtf8().toStdString();
  f.x = w->pos().x();
  f.y = w->pos().y();
  f.client = {0, 0, w->width(), w->height()};
  Qt::WindowFlags flags = w->windowFlags();
  f.close_box = flags.testFlag(Qt::WindowCloseButtonHint);
  f.minimize_box = flags.testFlag(Qt::WindowMinimizeButtonHint);
  f.maximize_box = flags.testFlag(Qt::WindowMaximizeButtonHint);
  // The fixed-size constraint from set_panel makes the two sizes equal once the layout has been
  // applied.
  f.resizable = w->minimumSize() != w->maximumSize();
  return f;
}

void request_close(Window* window) {
  qt_widget(window)->close();
}

void resize(Window* window, int width, int height) {
  QWidget* w = qt_widget(window);
  // Only the event is sent, because the window's size is fixed: on_resize gets the given numbers
  // while the window itself keeps its size.
  QResizeEvent event(QSize(width, height), w->size());
  QCoreApplication::sendEvent(w, &event);
}

void drop_file(Window* window, const Control* over, const std::string& path) {
  // As the system delivers a drag: to the widget under the pointer that takes drops,
  // or else its nearest parent that does.
  QWidget* top = qt_widget(window);
  // An edit box refuses drops, so for one the walk goes on to its parents. It stops at the window
  // even if that takes no drops either.
  QWidget* target = qt_widget(over);
  const QPoint at = target->rect().center();
  while (target != top && !target->acceptDrops()) {
    target = target->parentWidget();
  }
  QMimeData data;
  data.setUrls({QUrl::fromLocalFile(QString::fromUtf8(path))});
  // The path travels as text too, so an edit box that did take drops would insert it and the test
  // would notice.
  data.setText(QUrl::fromLocalFile(QString::fromUtf8(path)).toString());
  const QPoint local = qt_widget(over)->mapTo(top, at);
  // The point is the centre of the control under the pointer, carried over to the coordinates of
  // the widget that receives the drop.
  const QPoint in_target = target->mapFrom(top, local);
  QDragEnterEvent enter(in_target, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(target, &enter);
  // A target that refuses the enter event gets no drop, as in a real drag.
  if (!enter.isAccepted()) {
    return;
  }
  QDropEvent drop(QPointF(in_target), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(target, &drop);
}

void announce_device_change(Window* /*window*/) {
  // The window watches the device nodes itself.
}

}  // namespace probe
