// The toolkit pieces on their own: task service, popup, table view, edit box and the
// open dialog's filter.
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QHeaderView>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>
#include <vector>

#include "Controls.h"
#include "FileDialog.h"
#include "Heap.h"
#include "QtNative.h"
#include "QtTable.h"
#include "TableView.h"
#include "TaskService.h"

namespace {

using Clock = std::chrono::steady_clock;

// Runs the event loop until `done` holds or five seconds pass.
template <class F>
bool wait_until(F done) {
  // The condition is tested before the first wait, so one that already holds costs no time. The
  // waits handle events, which lets timers and queued calls run between two tests.
  for (int i = 0; i < 500 && !done(); ++i) {
    QTest::qWait(10);
  }
  // Asked once more, so a condition that came true during the last wait still counts. `done`
  // therefore has to tolerate repeated calls.
  return done();
}

// The patterns of a name filter as Qt documents the format: "Text (p1 p2 ...)".
QStringList QFileDialog_patterns(const std::string& filter) {
  // The first group is greedy, so the patterns come from the last parentheses: "Text (old) (*.x
  // *.y)" yields *.x and *.y.
  QRegularExpression form(R"(^(.*)\(([^()]*)\)$)");
  QRegularExpressionMatch m = form.match(QString::fromStdString(filter));
  if (!m.hasMatch()) {
    return {};
  }
  return m.captured(2).split(' ', Qt::SkipEmptyParts);
}

// What make_table's callback answers from: `count` is the row count the table is told,
// `count_requests` how often it asked.
struct Rows {
  uint32_t count = 0;
  int count_requests = 0;
};

}  // namespace

// Qt Test runs the private slots in the order they are declared, and a slot ending in `_data`
// supplies the rows for its namesake. The task count is shared by the whole process, so a task
// left over from one test would upset the next one's pending() checks.
class ToolkitTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void task_runs_work_off_main_then_end_once_on_main();
  void task_update_spacing_data();
  void task_update_spacing();
  void task_finish_all_waits_and_ends();
  void popup_selection_rules();
  void table_selection_event_only_for_user();
  void table_refresh_drops_rows_past_count();
  void table_columns();
  void edit_box_change_on_focus_loss();
  void open_filter_shows_lower_case_extensions();
  void open_dialog_keeps_nothing_between_runs();
  void heap_counts_and_clears();
};

void ToolkitTest::task_runs_work_off_main_then_end_once_on_main() {
  const std::thread::id main_id = std::this_thread::get_id();
  // Starts as true, so the check further down also fails if the work never ran.
  std::atomic<bool> work_on_main{true};
  std::atomic<bool> release{false};
  int ends = 0;
  uint32_t got = 0;
  bool end_on_main = false;
  bool update_after_end = false;
  int updates = 0;
  tasks::launch(
      0.0f,
      [&] {
        work_on_main = std::this_thread::get_id() == main_id;
        while (!release.load()) {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return 77u;
      },
      [&] {
        ++updates;
        // Latches: once an update has come after the end, later updates cannot hide it.
        update_after_end = update_after_end || ends > 0;
      },
      [&](uint32_t result) {
        ++ends;
        got = result;
        end_on_main = std::this_thread::get_id() == main_id;
      });
  // The task counts as pending right after the launch, before the event loop has had a turn.
  QCOMPARE(tasks::pending(), 1);
  // The work holds until an update has come, so the end cannot precede it.
  QVERIFY(wait_until([&] { return updates > 0; }));
  release = true;
  QVERIFY(wait_until([&] { return ends > 0; }));
  // Gives a second end or a late update time to arrive before the counts are checked.
  QTest::qWait(100);
  QCOMPARE(ends, 1);
  QCOMPARE(got, 77u);
  QVERIFY(!work_on_main);
  QVERIFY(end_on_main);
  QVERIFY(!update_after_end);
  QCOMPARE(tasks::pending(), 0);
}

// Each row pairs the interval passed to launch with the smallest gap allowed, in seconds. Zero and
// negative intervals both fall back to 0.04.
void ToolkitTest::task_update_spacing_data() {
  QTest::addColumn<float>("interval");
  QTest::addColumn<double>("expected");
  QTest::newRow("0.1 s") << 0.1f << 0.1;
  QTest::newRow("none given: 0.04 s") << 0.0f << 0.04;
  QTest::newRow("negative: 0.04 s") << -1.0f << 0.04;
}

// Updates are never closer together than the interval, nor to the launch.
void ToolkitTest::task_update_spacing() {
  QFETCH(float, interval);
  QFETCH(double, expected);
  std::vector<Clock::time_point> times;
  std::atomic<bool> release{false};
  bool ended = false;
  std::atomic<bool> has_started{false};
  // The work starts after the launch, so no update may come within an interval of it.
  const Clock::time_point launched = Clock::now();
  tasks::launch(
      interval,
      [&] {
        has_started = true;
        while (!release.load()) {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return 0u;
      },
      [&] { times.push_back(Clock::now()); }, [&](uint32_t) { ended = true; });
  // Four updates give three gaps to measure besides the one from the launch, and make sure
  // times[0] exists.
  QVERIFY(wait_until([&] { return times.size() >= 4; }));
  release = true;
  QVERIFY(wait_until([&] { return ended; }));
  QVERIFY(has_started.load());
  // The clock was read just before the launch, so this span includes the launch itself. Only lower
  // limits are checked, so a slow machine that stretches the gaps cannot fail the test.
  std::chrono::duration<double> first = times[0] - launched;
  QVERIFY2(first.count() >= expected, "first update came before one interval");
  for (size_t i = 1; i < times.size(); ++i) {
    std::chrono::duration<double> gap = times[i] - times[i - 1];
    QVERIFY2(gap.count() >= expected, "two updates closer than the interval");
  }
}

void ToolkitTest::task_finish_all_waits_and_ends() {
  std::atomic<bool> stop{false};
  std::atomic<bool> returned{false};
  int ends = 0;
  tasks::launch(
      0.1f,
      [&] {
        while (!stop.load()) {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        returned = true;
        return 15u;
      },
      nullptr,
      [&](uint32_t r) {
        // A failed check leaves only this lambda, so `ends` stays 0 and the count after finish_all
        // fails as well.
        QVERIFY(returned.load());
        QCOMPARE(r, 15u);
        ++ends;
      });
  QTest::qWait(50);  // the work is running now
  // Launched but never polled: finish_all still runs it and its end.
  int quick_ends = 0;
  tasks::launch(
      0.0f, [] { return 1u; }, nullptr, [&](uint32_t) { ++quick_ends; });
  // Has to come before finish_all, which waits for the work: the loop above ends only once `stop`
  // is set, and nobody else would set it.
  stop = true;
  tasks::finish_all();
  QCOMPARE(ends, 1);
  QCOMPARE(quick_ends, 1);
  QCOMPARE(tasks::pending(), 0);
  // Runs the event loop again to show that finish_all left no second end queued.
  QTest::qWait(60);
  QCOMPARE(ends, 1);
}

// The first entry appended becomes the selection and later ones leave it alone. Changes made by
// code raise no event; only the key press does, so `events` ends at 1.
void ToolkitTest::popup_selection_rules() {
  Popup popup;
  int events = 0;
  popup.on_select = [&] { ++events; };
  QCOMPARE(popup.selected(), -1);
  popup.append("1/3: a");
  QCOMPARE(popup.selected(), 0);
  popup.append("2/3: b");
  popup.append("3/3: c");
  QCOMPARE(popup.selected(), 0);
  popup.select(2);
  QCOMPARE(popup.selected(), 2);
  popup.select(7);  // no such entry: unchanged
  QCOMPARE(popup.selected(), 2);
  QCOMPARE(events, 0);
  QWidget* box = qt_widget(&popup);
  box->show();
  box->setFocus();
  // Moves from entry 2 to entry 1; at entry 0 there would be nothing above to pick.
  QTest::keyClick(box, Qt::Key_Up);  // the user's pick
  QCOMPARE(popup.selected(), 1);
  QCOMPARE(events, 1);
  popup.remove_all();
  QCOMPARE(popup.selected(), -1);
  QCOMPARE(popup.count(), 0);
  QCOMPARE(events, 1);
}

namespace {
// The caller owns the table returned. The callback keeps the `rows` pointer, so `rows` must
// outlive the table; the tests declare it first, which destroys it last.
TableView* make_table(Rows* rows) {
  auto* t = new TableView;
  t->add_column("A", 40, Align::right);
  t->add_column("B", 60, Align::center);
  // One callback serves both kinds of question: the row count, and otherwise the text and
  // alignment of a cell.
  t->on_data = [rows](TableEvent* e) {
    if (e->kind == TableEvent::RowCount) {
      ++rows->count_requests;
      e->rows = rows->count;
    } else {
      static const char* texts[] = {"x", "y"};
      e->text = texts[e->column % 2];
      e->align = e->column == 0 ? Align::right : Align::center;
    }
  };
  qt_widget(t)->resize(200, 200);
  return t;
}

QtTable* qt_table(const std::unique_ptr<TableView>& t) {
  return qt_as<QtTable>(t.get());
}

// visualRect gives viewport coordinates, which is why click_cell sends its click to the viewport
// and not to the table widget.
QPoint cell_centre(const std::unique_ptr<TableView>& t, int row, int column) {
  return qt_table(t)->visualRect(qt_table(t)->table_model->index(row, column)).center();
}

void click_cell(const std::unique_ptr<TableView>& t, int row, int column,
                Qt::KeyboardModifiers modifiers = {}) {
  QTest::mouseClick(qt_table(t)->viewport(), Qt::LeftButton, modifiers,
                    cell_centre(t, row, column));
}
}  // namespace

void ToolkitTest::table_selection_event_only_for_user() {
  Rows rows{4};
  std::unique_ptr<TableView> t(make_table(&rows));
  int events = 0;
  t->on_select = [&] { ++events; };
  qt_widget(t.get())->show();
  t->refresh();
  QCOMPARE(events, 0);
  click_cell(t, 2, 1);
  QCOMPARE(events, 1);
  QCOMPARE(t->selected_rows(), std::vector<uint32_t>{2});
  // Clearing from code empties the selection but raises no event, so the count stays at 1.
  t->clear_selection();
  QCOMPARE(events, 1);
  QVERIFY(t->selected_rows().empty());
  click_cell(t, 3, 0);
  QCOMPARE(events, 2);
  QCOMPARE(t->selected_rows(), std::vector<uint32_t>{3});
  // Single selection: a ctrl-click does not add a row.
  click_cell(t, 1, 0, Qt::ControlModifier);
  // Leaves open whether the ctrl-click moves the selection or removes it; only a second selected
  // row would be wrong.
  QVERIFY(t->selected_rows().size() <= 1);
}

void ToolkitTest::table_refresh_drops_rows_past_count() {
  Rows rows{5};
  std::unique_ptr<TableView> t(make_table(&rows));
  int events = 0;
  t->on_select = [&] { ++events; };
  qt_widget(t.get())->show();
  t->refresh();
  // A refresh asks for the count once, and neither building nor showing the table has asked before
  // it.
  QCOMPARE(rows.count_requests, 1);
  QCOMPARE(qt_table(t)->table_model->rowCount({}), 5);
  click_cell(t, 1, 0);
  QCOMPARE(events, 1);
  rows.count = 3;
  t->refresh();
  QCOMPARE(t->selected_rows(), std::vector<uint32_t>{1});  // below the count: kept
  // Selects the last of three rows, index 2. With the count then lowered to 2, only indexes 0 and
  // 1 remain, so the refresh has to drop it.
  click_cell(t, 2, 0);
  rows.count = 2;
  t->refresh();
  QVERIFY(t->selected_rows().empty());  // past the count: dropped
  QCOMPARE(qt_table(t)->table_model->rowCount({}), 2);
  rows.count = 0;
  t->refresh();
  QCOMPARE(qt_table(t)->table_model->rowCount({}), 0);
  QCOMPARE(events, 2);  // refreshes raise none
  // One request for each of the four refreshes: clicks and selection queries add none.
  QCOMPARE(rows.count_requests, 4);
}

void ToolkitTest::table_columns() {
  Rows rows{1};
  std::unique_ptr<TableView> t(make_table(&rows));
  t->refresh();
  QHeaderView* h = qt_table(t)->horizontalHeader();
  QCOMPARE(h->sectionSize(0), 40);
  QCOMPARE(h->sectionSize(1), 60);
  // Fixed sections can be neither dragged by the user nor stretched by Qt, so the widths stay as
  // given to add_column.
  QCOMPARE(h->sectionResizeMode(0), QHeaderView::Fixed);
  QCOMPARE(h->sectionResizeMode(1), QHeaderView::Fixed);
  QVERIFY(!h->sectionsClickable());
  QVERIFY(qt_table(t)->showGrid());
  QCOMPARE(qt_table(t)->selectionMode(), QAbstractItemView::SingleSelection);
  auto align = [&](int c) {
    return qt_table(t)
        ->table_model->headerData(c, Qt::Horizontal, Qt::TextAlignmentRole)
        .value<Qt::Alignment>();
  };
  // The mask removes the vertical part of the alignment, which this test does not prescribe.
  QCOMPARE(align(0) & Qt::AlignHorizontal_Mask, Qt::AlignRight);
  QCOMPARE(align(1) & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
  t->set_column_width(1, -20);  // the width's lower limit
  QCOMPARE(h->sectionSize(1), 0);
}

void ToolkitTest::edit_box_change_on_focus_loss() {
  // Declared before the edit boxes and so destroyed after them; a QWidget deletes the children it
  // still has.
  QWidget top;
  EditBox edit_a;
  EditBox edit_b;
  QWidget* a = qt_widget(&edit_a);
  QWidget* b = qt_widget(&edit_b);
  a->setParent(&top);
  b->setParent(&top);
  b->move(0, 40);
  int changes = 0;
  edit_a.on_change = [&] { ++changes; };
  top.show();
  // Qt delivers focus changes to widgets only in an active window, so without this wait the change
  // counts could stay at 0.
  QVERIFY(QTest::qWaitForWindowActive(&top));
  a->setFocus(Qt::TabFocusReason);
  b->setFocus(Qt::TabFocusReason);  // left without a change
  QCOMPARE(changes, 1);
  a->setFocus(Qt::TabFocusReason);
  // Five characters are typed, yet the count rises only from 1 to 2: the event belongs to leaving
  // the box, not to each key.
  QTest::keyClicks(a, "x.qvp");
  b->setFocus(Qt::TabFocusReason);
  QCOMPARE(changes, 2);
  QCOMPARE(edit_a.text_utf8(), std::string("x.qvp"));
  // Disabled while it has the focus: no change event.
  a->setFocus(Qt::TabFocusReason);
  QVERIFY(a->hasFocus());
  // Qt takes the focus from a widget that gets disabled, so this is a focus loss that must not
  // count as a change.
  a->setEnabled(false);
  QVERIFY(!a->hasFocus());
  QCOMPARE(changes, 2);
}

void ToolkitTest::open_filter_shows_lower_case_extensions() {
  std::string filter = open_dialog_name_filter();
  QCOMPARE(QString::fromStdString(filter).section(" (", 0, 0), QString("Quavera Files"));
  QTemporaryDir dir;
  // Upper and lower case are mixed because the filter itself has to cover both. The last name
  // begins like a wanted extension but goes on, so a pattern that matched only the start would
  // show up.
  for (const char* name : {"a.qvp", "b.QVB", "c.bin", "d.QVR", "e.txt", "f.qvpx"}) {
    std::ofstream(QDir(dir.path()).filePath(name).toStdString()) << "x";
  }
  // Qt's own parsing of the filter, matched case-sensitively.
  QStringList patterns = QFileDialog_patterns(filter);
  QDir d(dir.path());
  QStringList shown = d.entryList(patterns, QDir::Files | QDir::CaseSensitive, QDir::Name);
  QCOMPARE(shown, (QStringList{"a.qvp", "b.QVB", "c.bin", "d.QVR"}));
}

// The program keeps no state between runs: the dialog neither starts in a folder it
// remembered nor leaves a settings file behind.
void ToolkitTest::open_dialog_keeps_nothing_between_runs() {
  QTemporaryDir config;
  QTemporaryDir remembered;
  // The environment variable and the settings path both lead to the temporary folder, which keeps
  // the user's own settings out of the test.
  qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, config.path());
  {
    // The inner scope matters: the QSettings destructor writes the value out, so the file exists
    // when it is checked below.
    QSettings qt(QSettings::UserScope, "QtProject");
    qt.setValue("FileDialog/lastVisited", QUrl::fromLocalFile(remembered.path()).toString());
  }
  const QString seeded = QDir(config.path()).filePath("QtProject.conf");
  QVERIFY(QFile::exists(seeded));
  QString shown;
  // Armed before the dialog opens, because open_file_dialog blocks. The timer fires inside the
  // dialog's own event loop, notes its folder and rejects it, which makes the call return no
  // value.
  QTimer::singleShot(200, [&] {
    if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
      shown = dialog->directory().path();
      dialog->reject();
    }
  });
  set_open_file_dialog({});
  QVERIFY(!open_file_dialog().has_value());
  // Proves that the timer found the dialog; an empty `shown` would pass the next comparison
  // without meaning anything.
  QVERIFY(!shown.isEmpty());
  QVERIFY(shown != remembered.path());
  QSettings qt(QSettings::UserScope, "QtProject");
  // The history was never seeded, so a value here would have been written by the dialog. The last
  // visited folder must still be the seeded one.
  QCOMPARE(qt.value("FileDialog/history"), QVariant());
  QCOMPARE(qt.value("FileDialog/lastVisited").toString(),
           QUrl::fromLocalFile(remembered.path()).toString());
  // Confirms that the values above were read from the temporary folder and not from some other
  // settings file.
  QVERIFY(qt.fileName().startsWith(config.path()));
}

void ToolkitTest::heap_counts_and_clears() {
  struct Rec {
    int a;
    double b;
  };
  // Live objects are counted by name across the process, so the test compares against this
  // starting count instead of zero.
  size_t before = heap_live("Rec");
  Rec* r = heap_new<Rec>("Rec");
  // heap_new hands out zeroed members, though Rec has no initialisers of its own.
  QCOMPARE(r->a, 0);
  QCOMPARE(r->b, 0.0);
  QCOMPARE(heap_live("Rec"), before + 1);
  // Takes the pointer's address so that it can set it to null, which is what makes the repeated
  // call below harmless.
  heap_delete(&r, "Rec");
  QVERIFY(r == nullptr);
  QCOMPARE(heap_live("Rec"), before);
  heap_delete(&r, "Rec");  // freeing a cleared pointer does nothing
  QCOMPARE(heap_live("Rec"), before);
}

QTEST_MAIN(ToolkitTest)
#include "toolkit_test.moc"
