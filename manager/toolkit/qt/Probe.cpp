#include "Probe.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QResizeEvent>
#include <QScrollBar>
#include <QTest>
#include <memory>

#include "Controls.h"
#include "QtNative.h"
#include "QtTable.h"

namespace probe {

namespace {
QApplication* application = nullptr;
}

void init(int* argc, char** argv) {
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

bool wait_until(const std::function<bool()>& done, int timeout_ms) {
  for (int waited = 0; waited < timeout_ms && !done(); waited += 5) {
    QTest::qWait(5);
  }
  return done();
}

void click(Control* control) {
  QWidget* w = qt_widget(control);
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
  return {};
}

Rect geometry(const Control* control) {
  QWidget* w = qt_widget(control);
  QPoint at = w->mapTo(w->window(), QPoint(0, 0));
  return {at.x(), at.y(), w->width(), w->height()};
}

bool read_only(const EditBox* box) {
  return qt_as<QLineEdit>(box)->isReadOnly();
}

bool centered(const EditBox* box) {
  return (qt_as<QLineEdit>(box)->alignment() & Qt::AlignHorizontal_Mask) == Qt::AlignHCenter;
}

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
  if (!QTest::qWaitForWindowActive(w->window())) {
    return;  // has_focus then tells the test
  }
  w->setFocus(Qt::TabFocusReason);
}

bool has_focus(const Control* control) {
  return qt_widget(control)->hasFocus();
}

void type(EditBox* box, const std::string& text) {
  QTest::keyClicks(qt_widget(box), QString::fromStdString(text));
}

std::string cell_text(TableView* table, int row, int column) {
  TableModel* m = qt_as<QtTable>(table)->table_model;
  return m->data(m->index(row, column), Qt::DisplayRole).toString().toUtf8().toStdString();
}

Align cell_align(TableView* table, int row, int column) {
  TableModel* m = qt_as<QtTable>(table)->table_model;
  auto a = m->data(m->index(row, column), Qt::TextAlignmentRole).value<Qt::Alignment>() &
           Qt::AlignHorizontal_Mask;
  return a == Qt::AlignRight ? Align::right : a == Qt::AlignHCenter ? Align::center : Align::left;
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
  return qt_as<QtTable>(table)->horizontalScrollBar()->maximum() > 0;
}

void click_row(TableView* table, int row) {
  QtTable* t = qt_as<QtTable>(table);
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
  f.resizable = w->minimumSize() != w->maximumSize();
  return f;
}

void request_close(Window* window) {
  qt_widget(window)->close();
}

void resize(Window* window, int width, int height) {
  QWidget* w = qt_widget(window);
  QResizeEvent event(QSize(width, height), w->size());
  QCoreApplication::sendEvent(w, &event);
}

}  // namespace probe
