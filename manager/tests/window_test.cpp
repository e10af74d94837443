// The real window, offscreen, with virtual boards on the emulated USB bus reached
// through the real device link.
#include <QHeaderView>
#include <QResizeEvent>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "Controls.h"
#include "FileDialog.h"
#include "Heap.h"
#include "Layout.h"
#include "MainLoop.h"
#include "TableView.h"
#include "TaskService.h"
#include "Window.h"
#include "manager.h"
#include "vboard/UsbBus.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Where the boards come from: one place, so that the tests do not depend on how the
// boards are reached.
class BoardRack {
 public:
  int plug(vboard::BoardConfig config) { return bus_->Plug(std::move(config)); }
  void unplug(int id) { bus_->Unplug(id); }
  Bytes range(int id, size_t index) {
    Bytes out;
    bus_->WithBoard(id, [&](vboard::Board& b) { out = b.ReadRange(index); });
    return out;
  }
  void corrupt(int id, size_t index, size_t offset) {
    bus_->WithBoard(id, [&](vboard::Board& b) { b.CorruptRange(index, offset); });
  }
  uint32_t exchanges(int id) {
    uint32_t n = 0;
    bus_->WithBoard(id, [&](vboard::Board& b) { n = b.ExchangeCount(); });
    return n;
  }

 private:
  std::unique_ptr<vboard::UsbBus> bus_ = std::make_unique<vboard::UsbBus>();
};

// Holds the board's answer to one request until the test lets it go: a way to act at
// a chosen point of an upload without racing it.
class Gate {
 public:
  // Called on the bus's thread.
  void hold() {
    std::unique_lock<std::mutex> lock(m_);
    held_ = true;
    cv_.notify_all();
    cv_.wait_for(lock, std::chrono::seconds(10), [this] { return open_; });
  }
  bool is_held() {
    std::lock_guard<std::mutex> lock(m_);
    return held_;
  }
  void open() {
    std::lock_guard<std::mutex> lock(m_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool held_ = false;
  bool open_ = false;
};

template <class F>
bool wait_until(F done, int timeout_ms = 20000) {
  for (int waited = 0; waited < timeout_ms && !done(); waited += 5) {
    QTest::qWait(5);
  }
  return done();
}

vboard::BoardConfig small_board(const char* product = "V7 Virtual Board") {
  vboard::BoardConfig c;
  c.product = product;
  c.ranges.push_back({0, 0x10000, 0, "Preset 1"});
  return c;
}

vboard::Range preset_range(uint32_t index) {
  uint32_t start = 0x800000 + index * 0x10000;
  return {start, start + 0x10000, 0, "Preset " + std::to_string(index + 1)};
}

Bytes firmware_image(size_t size, const char* name, const char* version) {
  Bytes b(size, 0);
  b[0] = 'R';
  b[1] = 'D';
  for (size_t i = 0; name[i] != 0; ++i) {
    b[42 + i] = static_cast<uint8_t>(name[i]);
  }
  b[2046] = 0x00;  // version at word 1024, byte 2048
  b[2047] = 0x04;
  for (size_t i = 0; version[i] != 0; ++i) {
    b[2048 + i] = static_cast<uint8_t>(version[i]);
  }
  for (size_t i = 4096; i < size; ++i) {
    b[i] = static_cast<uint8_t>(i * 7 + 3);
  }
  return b;
}

Bytes preset_file(size_t size) {
  Bytes b(size);
  for (size_t i = 0; i < size; ++i) {
    b[i] = static_cast<uint8_t>(i + 1);
  }
  b[0] = 0xB9;
  b[1] = 0xF6;
  return b;
}

// The enabled state of every control group, as letters: b boards, r refresh, t table,
// f file, a action row, u upload. A group whose controls disagree shows as "?".
QString groups(App* app) {
  auto all = [](std::initializer_list<QWidget*> ws) {
    int on = 0;
    for (QWidget* w : ws) {
      on += w->isEnabled() ? 1 : 0;
    }
    return on == 0 ? 0 : on == static_cast<int>(ws.size()) ? 1 : -1;
  };
  struct Group {
    char letter;
    int state;
  } list[] = {
      {'b', all({app->popup_boards, app->edit_fw_name, app->edit_fw_version})},
      {'r', all({app->button_refresh})},
      {'t', all({app->table_slots})},
      {'f', all({app->edit_path, app->button_browse, app->edit_file_type, app->edit_file_size,
                 app->edit_file_name, app->edit_file_version})},
      {'a', all({app->button_verify, app->button_remove, app->progress})},
      {'u', all({app->button_upload})},
  };
  QString s;
  for (const Group& g : list) {
    if (g.state < 0) {
      s += '?';
    } else if (g.state > 0) {
      s += g.letter;
    }
  }
  return s;
}

QStringList popup_entries(App* app) {
  QStringList out;
  for (int i = 0; i < app->popup_boards->count(); ++i) {
    out << QString::fromStdString(app->popup_boards->entry_text(i));
  }
  return out;
}

QString cell_text(App* app, int row, int column) {
  QAbstractItemModel* m = app->table_slots->model();
  return m->data(m->index(row, column), Qt::DisplayRole).toString();
}

Qt::Alignment cell_alignment(App* app, int row, int column) {
  QAbstractItemModel* m = app->table_slots->model();
  return m->data(m->index(row, column), Qt::TextAlignmentRole).value<Qt::Alignment>() &
         Qt::AlignHorizontal_Mask;
}

}  // namespace

class WindowTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void init();
  void cleanup();

  void window_frame();
  void window_layout();
  void start_up_data();
  void start_up();
  void no_usb_layer_leaves_only_refresh();
  void picking_a_board_and_refresh_after_replug();
  void slot_table_texts_and_alignments();
  void sixteen_rows_at_most();
  void enabling_follows_each_action();
  void refresh_forgets_the_slot_choice();
  void browse_confirmed_and_cancelled();
  void path_typed_is_inspected_on_focus_loss();
  void upload_writes_the_file_data();
  void upload_writes_the_file();
  void upload_progress_in_64ths();
  void upload_of_64_kib_animates();
  void file_changed_since_inspection_data();
  void file_changed_since_inspection();
  void abort_data();
  void abort();
  void verify_data();
  void verify();
  void remove_clears_the_slot();
  void failed_exchange_empties_the_table_data();
  void failed_exchange_empties_the_table();
  void closing_during_an_upload_stops_it_first();
  void closing_during_a_verification_waits_for_it();
  void window_resized_sets_content_width();

 private:
  void start() { app_ = app_create(); }
  void choose_file(const QString& path);
  void write_file(const QString& path, const Bytes& bytes);
  void click_row(int row);
  void run_upload();
  void start_with_warm_pad(int* board);

  std::unique_ptr<BoardRack> rack_;
  App* app_ = nullptr;
  QTemporaryDir dir_;
};

void WindowTest::init() {
  choice_reset();
  reset_finish_request();
  set_board_factory({});
  set_open_file_dialog([] { return std::optional<std::string>(); });
  rack_ = std::make_unique<BoardRack>();
}

void WindowTest::cleanup() {
  app_destroy(&app_);
  QCOMPARE(heap_live("App"), size_t{0});
  QCOMPARE(tasks::pending(), 0);
  rack_.reset();
}

void WindowTest::write_file(const QString& path, const Bytes& bytes) {
  std::ofstream out(path.toStdString(), std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

void WindowTest::choose_file(const QString& path) {
  std::string p = path.toStdString();
  set_open_file_dialog([p] { return std::optional<std::string>(p); });
  QTest::mouseClick(app_->button_browse, Qt::LeftButton);
}

void WindowTest::click_row(int row) {
  TableView* t = app_->table_slots;
  QRect r = t->visualRect(t->model()->index(row, 1));
  QTest::mouseClick(t->viewport(), Qt::LeftButton, {}, r.center());
}

// Presses "Upload" and waits until its end function has run.
void WindowTest::run_upload() {
  QCOMPARE(app_->button_upload->isEnabled(), true);
  QTest::mouseClick(app_->button_upload, Qt::LeftButton);
  QCOMPARE(app_->button_upload->caption(), std::string("Abort"));
  QVERIFY(wait_until([&] { return app_->button_upload->caption() == "Upload"; }));
  QCOMPARE(tasks::pending(), 0);
}

// Starts with one default board and uploads the 112-byte preset "Warm Pad" into its
// first preset slot (row 2), which stays selected.
void WindowTest::start_with_warm_pad(int* board) {
  *board = rack_->plug(vboard::DefaultConfig());
  start();
  QString path = dir_.filePath("Warm Pad.qvp");
  write_file(path, preset_file(112));
  choose_file(path);
  click_row(2);
  run_upload();
  QCOMPARE(cell_text(app_, 2, 4), QString("Warm Pad"));
}

void WindowTest::window_frame() {
  rack_->plug(vboard::DefaultConfig());
  start();
  Window* w = app_->window;
  QVERIFY(w->isVisible());
  QCOMPARE(w->windowTitle(), QString("V7 Manager v0.91 - Vantorel ROZO"));
  QCOMPARE(w->pos(), QPoint(500, 200));
  QCOMPARE(w->width(), 500);
  // Sized by its content and not resizable.
  QCOMPARE(w->minimumSize(), w->maximumSize());
  Qt::WindowFlags f = w->windowFlags();
  QVERIFY(f & Qt::WindowCloseButtonHint);
  QVERIFY(!(f & Qt::WindowMinimizeButtonHint));
  QVERIFY(!(f & Qt::WindowMaximizeButtonHint));
  QCOMPARE(app_->table_slots->column_width(4), 210);
  QHeaderView* h = app_->table_slots->horizontalHeader();
  QStringList titles;
  std::vector<int> widths;
  for (int c = 0; c < 6; ++c) {
    titles << app_->table_slots->model()->headerData(c, Qt::Horizontal).toString();
    widths.push_back(h->sectionSize(c));
    QCOMPARE(h->sectionResizeMode(c), QHeaderView::Fixed);
  }
  QCOMPARE(titles, (QStringList{"", "Slot", "Type", "Max size", "Content", "Version"}));
  QCOMPARE(widths, (std::vector<int>{25, 80, 70, 55, 210, 50}));
  QVERIFY(!h->sectionsClickable());
  // Fixed columns keep their widths; the popup and the firmware name share the rest.
  QCOMPARE(app_->button_refresh->width(), 60);
  QCOMPARE(app_->edit_fw_version->width(), 35);
  QCOMPARE(app_->button_verify->width(), 60);
  QCOMPARE(app_->edit_file_type->width(), 75);
  QCOMPARE(app_->edit_file_size->width(), 60);
  QCOMPARE(app_->edit_file_version->width(), 45);
  QCOMPARE(app_->button_upload->width(), 60);
  QVERIFY(app_->popup_boards->width() >= 160);
  QCOMPARE(app_->table_slots->size(), QSize(490, 335));
  // At the natural width the columns fill the table exactly: nothing to scroll.
  QCOMPARE(app_->table_slots->viewport()->width(), 490);
  QCOMPARE(app_->table_slots->horizontalScrollBar()->maximum(), 0);
  // Rows as tall as a line of text and a little room.
  const int line = app_->table_slots->fontMetrics().height();
  QVERIFY(app_->table_slots->rowHeight(0) >= line);
  QVERIFY(app_->table_slots->rowHeight(0) <= line + 8);
  QCOMPARE(app_->table_slots->mapTo(w, QPoint(0, 0)).x(), 5);
  QVERIFY(app_->edit_fw_name->isReadOnly());
  QVERIFY(!app_->edit_path->isReadOnly());
  QCOMPARE(app_->edit_fw_version->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
  QCOMPARE(app_->edit_file_name->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignLeft);
  QVERIFY(!app_->progress->indeterminate());
  QCOMPARE(app_->progress->value_fraction(), 0.0f);
}

// Where build_panel puts every control: outer margin 5, gaps 5 between the columns of
// a row, 5 below the board row and the table, 10 below the action row.
void WindowTest::window_layout() {
  rack_->plug(vboard::DefaultConfig());
  start();
  Window* w = app_->window;
  auto at = [w](QWidget* c) { return QRect(c->mapTo(w, QPoint(0, 0)), c->size()); };
  auto gap = [&](QWidget* left, QWidget* right) { return at(right).left() - at(left).right() - 1; };
  auto middle = [&](QWidget* c) { return at(c).center().y(); };
  QWidget* rows[] = {app_->layout_board, app_->table_slots, app_->layout_actions,
                     app_->layout_file};
  QCOMPARE(at(rows[0]).topLeft(), QPoint(5, 5));
  const int below[] = {5, 5, 10};
  for (int r = 0; r < 3; ++r) {
    QCOMPARE(at(rows[r + 1]).top() - at(rows[r]).bottom() - 1, below[r]);
    QCOMPARE(at(rows[r]).left(), 5);
    QCOMPARE(at(rows[r]).width(), 490);
  }
  QCOMPARE(w->height() - at(rows[3]).bottom() - 1, 5);

  struct Row {
    std::vector<QWidget*> controls;
    int right;  // where the last control ends
  };
  const Row control_rows[] = {
      {{app_->popup_boards, app_->edit_fw_name, app_->edit_fw_version, app_->button_refresh}, 495},
      {{app_->button_verify, app_->button_remove, app_->progress}, 495},
      {{app_->edit_path, app_->button_browse}, 495},
      {{app_->edit_file_type, app_->edit_file_size, app_->edit_file_name, app_->edit_file_version},
       430},
  };
  for (const Row& row : control_rows) {
    QCOMPARE(at(row.controls.front()).left(), 5);
    for (size_t i = 0; i + 1 < row.controls.size(); ++i) {
      QCOMPARE(gap(row.controls[i], row.controls[i + 1]), 5);
      QCOMPARE(middle(row.controls[i + 1]), middle(row.controls[i]));
    }
    QCOMPARE(at(row.controls.back()).right() + 1, row.right);
  }
  QCOMPARE(gap(app_->edit_file_version, app_->button_upload), 5);
  QCOMPARE(middle(app_->button_upload), middle(app_->edit_file_name));
  QCOMPARE(at(app_->edit_file_type).top() - at(app_->edit_path).bottom() - 1,
           5 + (app_->layout_file_info->height() - app_->edit_file_type->height()) / 2);
  QCOMPARE(app_->edit_file_name->width(), 230);
  QCOMPARE(app_->progress->width(), 360);
  // The popup and the firmware name share the width beyond their natural widths alike.
  const int name_natural = app_->edit_fw_name->sizeHint().width();
  QVERIFY(qAbs((app_->popup_boards->width() - 160) -
               (app_->edit_fw_name->width() - name_natural)) <= 1);

  const std::pair<PushButton*, const char*> captions[] = {
      {app_->button_refresh, "Refresh"}, {app_->button_verify, "Verify"},
      {app_->button_remove, "Remove"},   {app_->button_browse, "Browse"},
      {app_->button_upload, "Upload"},
  };
  for (const auto& [button, caption] : captions) {
    QCOMPARE(button->caption(), std::string(caption));
  }
  QVERIFY(app_->edit_path->text().isEmpty());
  for (EditBox* box : {app_->edit_fw_name, app_->edit_fw_version, app_->edit_file_type,
                       app_->edit_file_size, app_->edit_file_name, app_->edit_file_version}) {
    QVERIFY(box->isReadOnly());
  }
  for (EditBox* box : {app_->edit_fw_version, app_->edit_file_type, app_->edit_file_size,
                       app_->edit_file_version}) {
    QCOMPARE(box->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
  }
  QCOMPARE(app_->edit_path->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignLeft);
  const Qt::Alignment header[] = {Qt::AlignRight, Qt::AlignLeft, Qt::AlignHCenter,
                                  Qt::AlignRight, Qt::AlignLeft, Qt::AlignLeft};
  for (int c = 0; c < 6; ++c) {
    QCOMPARE(app_->table_slots->model()
                     ->headerData(c, Qt::Horizontal, Qt::TextAlignmentRole)
                     .value<Qt::Alignment>() &
                 Qt::AlignHorizontal_Mask,
             header[c]);
  }
}

void WindowTest::start_up_data() {
  QTest::addColumn<int>("boards");
  QTest::addColumn<bool>("named");
  QTest::addColumn<int>("listed");
  QTest::addColumn<QString>("first");
  QTest::addColumn<QString>("last");
  QTest::addColumn<QString>("enabled");
  QTest::newRow("no board") << 0 << true << 0 << ""
                            << ""
                            << "r";
  QTest::newRow("one") << 1 << true << 1 << "1/1: V7 Virtual Board"
                       << "1/1: V7 Virtual Board"
                       << "brtf";
  QTest::newRow("no product string") << 1 << false << 1 << "1/1: (null)"
                                     << "1/1: (null)"
                                     << "brtf";
  QTest::newRow("32") << 32 << true << 32 << "1/32: V7 Virtual Board"
                      << "32/32: V7 Virtual Board"
                      << "brtf";
  QTest::newRow("33: the last is ignored") << 33 << true << 32 << "1/32: V7 Virtual Board"
                                           << "32/32: V7 Virtual Board"
                                           << "brtf";
}

void WindowTest::start_up() {
  QFETCH(int, boards);
  QFETCH(bool, named);
  QFETCH(int, listed);
  QFETCH(QString, first);
  QFETCH(QString, last);
  QFETCH(QString, enabled);
  for (int i = 0; i < boards; ++i) {
    vboard::BoardConfig c = small_board();
    if (!named) {
      c.product = std::nullopt;
    }
    rack_->plug(c);
  }
  start();
  QCOMPARE(app_->board_count, listed);
  QStringList entries = popup_entries(app_);
  QCOMPARE(entries.size(), listed);
  if (listed > 0) {
    QCOMPARE(entries.front(), first);
    QCOMPARE(entries.back(), last);
    QCOMPARE(app_->popup_boards->selected(), 0);
    QCOMPARE(app_->edit_fw_name->text(), QString("V7 Virtual Firmware"));
    QCOMPARE(app_->edit_fw_version->text(), QString("1.00"));
    QCOMPARE(app_->table_slots->model()->rowCount(), 1);
  } else {
    QCOMPARE(app_->popup_boards->selected(), -1);
    QCOMPARE(app_->table_slots->model()->rowCount(), 0);
    QCOMPARE(app_->edit_fw_name->text(), QString());
  }
  QCOMPARE(groups(app_), enabled);
  if (boards == 33) {
    QCOMPARE(rack_->exchanges(32), 0u);  // never asked anything
  }
}

void WindowTest::no_usb_layer_leaves_only_refresh() {
  rack_->plug(small_board());
  set_board_factory([]() -> LumoRpc* { return nullptr; });
  start();
  QCOMPARE(app_->popup_boards->count(), 0);
  QCOMPARE(app_->table_slots->model()->rowCount(), 0);
  QCOMPARE(groups(app_), QString("r"));
  // Once the USB layer is there, "Refresh" finds the board.
  set_board_factory({});
  QTest::mouseClick(app_->button_refresh, Qt::LeftButton);
  QCOMPARE(popup_entries(app_), QStringList{"1/1: V7 Virtual Board"});
  QCOMPARE(groups(app_), QString("brtf"));
}

// The user's pick in the popup shows that board and forgets the slot choice; "Refresh"
// opens every board again, so one unplugged and plugged back is usable.
void WindowTest::picking_a_board_and_refresh_after_replug() {
  vboard::BoardConfig a = vboard::DefaultConfig();
  a.product = "Alpha";
  a.firmwareName = "Alpha Firmware";
  a.firmwareVersion = "2.00";
  vboard::BoardConfig b = small_board("Beta");
  b.firmwareName = "Beta Firmware";
  b.firmwareVersion = "3.10";
  rack_->plug(a);
  int beta = rack_->plug(b);
  start();
  QCOMPARE(popup_entries(app_), (QStringList{"1/2: Alpha", "2/2: Beta"}));
  QCOMPARE(app_->edit_fw_name->text(), QString("Alpha Firmware"));
  QString path = dir_.filePath("a.qvp");
  write_file(path, preset_file(2000));
  choose_file(path);
  click_row(2);
  QCOMPARE(groups(app_), QString("brtfau"));

  auto pick = [&](int index) {
    app_->popup_boards->setFocus();
    while (app_->popup_boards->selected() < index) {
      QTest::keyClick(app_->popup_boards, Qt::Key_Down);
    }
    while (app_->popup_boards->selected() > index) {
      QTest::keyClick(app_->popup_boards, Qt::Key_Up);
    }
  };
  pick(1);
  QCOMPARE(app_->edit_fw_name->text(), QString("Beta Firmware"));
  QCOMPARE(app_->edit_fw_version->text(), QString("3.10"));
  QCOMPARE(app_->table_slots->model()->rowCount(), 1);
  QCOMPARE(cell_text(app_, 0, 1), QString("Preset 1"));
  QVERIFY(app_->table_slots->selected_rows().empty());
  QCOMPARE(groups(app_), QString("brtf"));
  pick(0);
  QCOMPARE(app_->edit_fw_name->text(), QString("Alpha Firmware"));
  QCOMPARE(app_->table_slots->model()->rowCount(), 10);

  rack_->unplug(beta);
  QTest::mouseClick(app_->button_refresh, Qt::LeftButton);
  QCOMPARE(popup_entries(app_), QStringList{"1/1: Alpha"});
  rack_->plug(b);
  QTest::mouseClick(app_->button_refresh, Qt::LeftButton);
  QCOMPARE(app_->board_count, 2);
  pick(1);
  QCOMPARE(app_->edit_fw_name->text(), QString("Beta Firmware"));
  QCOMPARE(app_->table_slots->model()->rowCount(), 1);
}

void WindowTest::slot_table_texts_and_alignments() {
  vboard::BoardConfig c = vboard::DefaultConfig();
  c.ranges.push_back({0x900000, 0x900000, 7, "Boot"});  // read-only, unknown kind
  rack_->plug(c);
  start();
  QCOMPARE(app_->table_slots->model()->rowCount(), 11);
  struct Row {
    int row;
    QStringList texts;
  } rows[] = {
      {0, {"1", "Firmware", "Firmware", "2 MiB", "", ""}},
      {1, {"2", "Soundbank", "Soundbank", "14 MiB", "", ""}},
      {2, {"3", "Preset 1", "Preset", "128 KiB", "", ""}},
      {10, {"11", "Boot", "Unknown", "ROM", "", ""}},
  };
  for (const Row& r : rows) {
    for (int col = 0; col < 6; ++col) {
      QCOMPARE(cell_text(app_, r.row, col), r.texts[col]);
    }
  }
  Qt::Alignment expected[] = {Qt::AlignRight, Qt::AlignLeft, Qt::AlignHCenter,
                              Qt::AlignRight, Qt::AlignLeft, Qt::AlignLeft};
  for (int col = 0; col < 6; ++col) {
    QCOMPARE(cell_alignment(app_, 0, col), expected[col]);
  }
  // A read-only slot offers no action.
  click_row(10);
  QCOMPARE(groups(app_), QString("brtf"));
  click_row(2);
  QCOMPARE(groups(app_), QString("brtfa"));
}

void WindowTest::sixteen_rows_at_most() {
  vboard::BoardConfig c;
  for (uint32_t i = 0; i < 20; ++i) {
    c.ranges.push_back(preset_range(i));
  }
  rack_->plug(c);
  start();
  QCOMPARE(app_->table_slots->model()->rowCount(), 16);
  QCOMPARE(cell_text(app_, 15, 1), QString("Preset 16"));
}

// The state table: start-up, slot choice, file choice, upload, verification, removal.
void WindowTest::enabling_follows_each_action() {
  // The first write of the upload and the verification wait, so the running states
  // can be seen.
  Gate upload_gate;
  Gate verify_gate;
  std::atomic<int> writes{0};
  vboard::BoardConfig c = vboard::DefaultConfig();
  c.onRequest = [&](uint32_t, uint16_t command) {
    if (command == CMD_PROG_WRITE && writes.fetch_add(1) == 0) {
      upload_gate.hold();
    }
    if (command == CMD_SLOT_VERIFY) {
      verify_gate.hold();
    }
  };
  rack_->plug(c);
  start();
  QCOMPARE(groups(app_), QString("brtf"));
  click_row(2);  // a 128 KiB preset slot
  QCOMPARE(groups(app_), QString("brtfa"));
  QString path = dir_.filePath("Warm Pad.qvp");
  write_file(path, preset_file(112));
  choose_file(path);
  QCOMPARE(groups(app_), QString("brtfau"));
  click_row(0);  // the firmware slot: another type
  QCOMPARE(groups(app_), QString("brtfa"));
  click_row(2);
  QCOMPARE(groups(app_), QString("brtfau"));

  QTest::mouseClick(app_->button_upload, Qt::LeftButton);
  QCOMPARE(groups(app_), QString("u"));
  QCOMPARE(app_->button_upload->caption(), std::string("Abort"));
  QVERIFY(wait_until([&] { return upload_gate.is_held(); }));
  QCOMPARE(groups(app_), QString("u"));
  upload_gate.open();
  QVERIFY(wait_until([&] { return app_->button_upload->caption() == "Upload"; }));
  QCOMPARE(groups(app_), QString("brtfau"));  // the slot stays selected
  QCOMPARE(cell_text(app_, 2, 4), QString("Warm Pad"));

  QTest::mouseClick(app_->button_verify, Qt::LeftButton);
  QCOMPARE(groups(app_), QString(""));
  QVERIFY(wait_until([&] { return verify_gate.is_held(); }));
  QCOMPARE(groups(app_), QString(""));
  QVERIFY(app_->progress->indeterminate());
  verify_gate.open();
  QVERIFY(wait_until([&] { return tasks::pending() == 0; }));
  QVERIFY(!app_->progress->indeterminate());
  QCOMPARE(groups(app_), QString("brtfau"));

  QTest::mouseClick(app_->button_remove, Qt::LeftButton);
  QCOMPARE(groups(app_), QString("brtfau"));
  QCOMPARE(cell_text(app_, 2, 4), QString(""));
}

void WindowTest::refresh_forgets_the_slot_choice() {
  rack_->plug(vboard::DefaultConfig());
  start();
  QString path = dir_.filePath("a.qvp");
  write_file(path, preset_file(2000));
  choose_file(path);
  click_row(2);
  QCOMPARE(groups(app_), QString("brtfau"));
  QTest::mouseClick(app_->button_refresh, Qt::LeftButton);
  QCOMPARE(groups(app_), QString("brtf"));
  QVERIFY(app_->table_slots->selected_rows().empty());
  QCOMPARE(app_->edit_file_type->text(), QString("QVP Preset"));  // the file stays chosen
}

void WindowTest::browse_confirmed_and_cancelled() {
  rack_->plug(vboard::DefaultConfig());
  start();
  QString path = dir_.filePath("Hall.Large.qvp");
  write_file(path, preset_file(2000));
  choose_file(path);
  QCOMPARE(app_->edit_path->text(), path);
  QCOMPARE(app_->edit_file_type->text(), QString("QVP Preset"));
  QCOMPARE(app_->edit_file_size->text(), QString("2 KiB"));
  QCOMPARE(app_->edit_file_name->text(), QString("Hall.Large"));
  QCOMPARE(app_->edit_file_version->text(), QString(""));
  click_row(2);
  QCOMPARE(groups(app_), QString("brtfau"));
  // Cancelled: the boxes and the Upload rule stay as they were.
  set_open_file_dialog([] { return std::optional<std::string>(); });
  QTest::mouseClick(app_->button_browse, Qt::LeftButton);
  QCOMPARE(app_->edit_path->text(), path);
  QCOMPARE(app_->edit_file_name->text(), QString("Hall.Large"));
  QCOMPARE(groups(app_), QString("brtfau"));
  // A file that cannot be opened leaves the boxes empty and "Upload" disabled.
  choose_file(dir_.filePath("missing.qvp"));
  QCOMPARE(app_->edit_path->text(), dir_.filePath("missing.qvp"));
  QCOMPARE(app_->edit_file_type->text(), QString(""));
  QCOMPARE(app_->edit_file_size->text(), QString(""));
  QCOMPARE(groups(app_), QString("brtfa"));
}

void WindowTest::path_typed_is_inspected_on_focus_loss() {
  rack_->plug(vboard::DefaultConfig());
  start();
  QString path = dir_.filePath("fw.bin");
  write_file(path, firmware_image(8192, "Grand", "2.10"));
  app_->window->activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(app_->window));
  app_->edit_path->setFocus(Qt::MouseFocusReason);
  QTest::keyClicks(app_->edit_path, path);
  app_->button_refresh->setFocus(Qt::TabFocusReason);
  QCOMPARE(app_->edit_file_type->text(), QString("Firmware"));
  QCOMPARE(app_->edit_file_name->text(), QString("Grand"));
  QCOMPARE(app_->edit_file_version->text(), QString("2.10"));
  QCOMPARE(app_->edit_file_size->text(), QString("8 KiB"));
  // The window then goes while the path box holds the focus: its last change event
  // must find everything it touches still there.
  app_->edit_path->setFocus(Qt::MouseFocusReason);
  QVERIFY(app_->edit_path->hasFocus());
}

void WindowTest::upload_writes_the_file_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<int>("slot");
  QTest::addColumn<Bytes>("file");
  QTest::addColumn<QString>("content");
  QTest::newRow("preset of 112 bytes gets its name")
      << "Warm Pad.qvp" << 2 << preset_file(112) << "Warm Pad";
  QTest::newRow("firmware gets no name")
      << "fw.BIN" << 0 << firmware_image(40000, "Grand", "2.10") << "Grand";
}

// The slot holds the file, zero-filled to whole blocks, and for a preset the base name
// in the last 128 bytes of the first chunk; erased flash beyond.
void WindowTest::upload_writes_the_file() {
  QFETCH(QString, name);
  QFETCH(int, slot);
  QFETCH(Bytes, file);
  QFETCH(QString, content);
  int board = rack_->plug(vboard::DefaultConfig());
  start();
  QString path = dir_.filePath(name);
  write_file(path, file);
  choose_file(path);
  click_row(slot);
  run_upload();
  const size_t block = 64 * 256;
  Bytes expected = file;
  expected.resize((file.size() + block - 1) / block * block, 0);
  if (file[0] == 0xB9) {
    const char base[] = "Warm Pad";
    std::copy(base, base + sizeof base, expected.begin() + (512 - 128));
  }
  Bytes flash = rack_->range(board, static_cast<size_t>(slot));
  QVERIFY(std::equal(expected.begin(), expected.end(), flash.begin()));
  QVERIFY(std::all_of(flash.begin() + static_cast<long>(expected.size()), flash.end(),
                      [](uint8_t b) { return b == 0xFF; }));
  QCOMPARE(cell_text(app_, slot, 4), content);
  QVERIFY(!app_->progress->indeterminate());
  QCOMPARE(app_->progress->value_fraction(), 0.0f);
}

void WindowTest::upload_progress_in_64ths() {
  vboard::BoardConfig c = vboard::DefaultConfig();
  // A little time per block, so the bar is seen several times.
  c.onRequest = [](uint32_t, uint16_t command) {
    if (command == CMD_PROG_WRITE) {
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
  };
  int board = rack_->plug(c);
  start();
  Bytes file(8u << 20);
  for (size_t i = 0; i < file.size(); ++i) {
    file[i] = static_cast<uint8_t>(i ^ (i >> 9));
  }
  file[0] = 'B';
  file[1] = 'a';
  QString path = dir_.filePath("big.qvb");
  write_file(path, file);
  choose_file(path);
  click_row(1);  // the soundbank slot
  std::set<int> seen;
  bool animated = false;
  QTimer sampler;
  sampler.setInterval(5);
  QObject::connect(&sampler, &QTimer::timeout, [&] {
    seen.insert(app_->progress->value());
    animated = animated || app_->progress->indeterminate();
  });
  sampler.start();
  run_upload();
  sampler.stop();
  QVERIFY(!animated);
  int advances = 0;
  for (int v : seen) {
    bool in_64ths = false;
    for (int k = 0; k <= 64; ++k) {
      in_64ths = in_64ths || v == static_cast<int>(k / 64.0f * 1000 + 0.5f);
    }
    QVERIFY2(in_64ths, qPrintable(QString("bar at %1/1000").arg(v)));
    advances += v > 0 ? 1 : 0;
  }
  QVERIFY(advances >= 2);
  Bytes flash = rack_->range(board, 1);
  QVERIFY(std::equal(file.begin(), file.end(), flash.begin()));
}

void WindowTest::upload_of_64_kib_animates() {
  vboard::BoardConfig c = vboard::DefaultConfig();
  c.onRequest = [](uint32_t, uint16_t command) {
    if (command == CMD_PROG_WRITE) {
      std::this_thread::sleep_for(std::chrono::milliseconds(80));
    }
  };
  rack_->plug(c);
  start();
  QString path = dir_.filePath("sixty-four.qvp");
  write_file(path, preset_file(64 * 1024));
  choose_file(path);
  click_row(2);
  bool animated = false;
  QTimer sampler;
  sampler.setInterval(5);
  QObject::connect(&sampler, &QTimer::timeout,
                   [&] { animated = animated || app_->progress->indeterminate(); });
  sampler.start();
  run_upload();
  QVERIFY(animated);
  QVERIFY(!app_->progress->indeterminate());
}

void WindowTest::file_changed_since_inspection_data() {
  QTest::addColumn<int>("change");  // 0 deleted, 1 emptied, 2 grown past the slot
  QTest::newRow("deleted: the open fails") << 0;
  QTest::newRow("emptied: the first read finds nothing") << 1;
  QTest::newRow("grown past the slot: refused") << 2;
}

// An upload that fails on its file sends nothing and is not followed by a removal:
// the slot keeps what it held.
void WindowTest::file_changed_since_inspection() {
  QFETCH(int, change);
  int board = 0;
  start_with_warm_pad(&board);
  if (QTest::currentTestFailed()) {
    return;
  }
  const Bytes before = rack_->range(board, 2);
  const QString path = dir_.filePath("Warm Pad.qvp");
  if (change == 0) {
    QVERIFY(QFile::remove(path));
  } else {
    write_file(path, change == 1 ? Bytes() : preset_file(128 * 1024 + 2));
  }
  const uint32_t exchanges = rack_->exchanges(board);
  run_upload();
  // Only the table read again, one question per slot: no write, no removal.
  QCOMPARE(rack_->exchanges(board) - exchanges, 10u);
  QVERIFY(rack_->range(board, 2) == before);
  QCOMPARE(cell_text(app_, 2, 4), QString("Warm Pad"));
  QCOMPARE(groups(app_), QString("brtfau"));
}

void WindowTest::abort_data() {
  QTest::addColumn<bool>("last");
  QTest::newRow("during the first block") << false;
  QTest::newRow("during the last block") << true;
}

// "Abort" ends the upload after the block being written; the slot is then cleared.
void WindowTest::abort() {
  QFETCH(bool, last);
  const int blocks = 8;  // 128 KiB in blocks of 16 KiB
  Gate gate;
  std::atomic<int> writes{0};
  vboard::BoardConfig c = vboard::DefaultConfig();
  c.onRequest = [&](uint32_t, uint16_t command) {
    if (command == CMD_PROG_WRITE && writes.fetch_add(1) + 1 == (last ? blocks : 1)) {
      gate.hold();
    }
  };
  int board = rack_->plug(c);
  start();
  QString path = dir_.filePath("full.qvp");
  write_file(path, preset_file(blocks * 64 * 256));
  choose_file(path);
  click_row(2);
  QTest::mouseClick(app_->button_upload, Qt::LeftButton);
  QVERIFY(wait_until([&] { return gate.is_held(); }));
  QTest::mouseClick(app_->button_upload, Qt::LeftButton);  // "Abort"
  QCOMPARE(app_->button_upload->caption(), std::string("Abort"));
  QCOMPARE(groups(app_), QString("u"));
  gate.open();
  QVERIFY(wait_until([&] { return app_->button_upload->caption() == "Upload"; }));
  QCOMPARE(writes.load(), last ? blocks + 1 : 2);  // the upload's blocks, then the removal's
  Bytes flash = rack_->range(board, 2);
  QVERIFY(std::all_of(flash.begin(), flash.begin() + 64 * 256, [](uint8_t b) { return b == 0; }));
  QCOMPARE(cell_text(app_, 2, 4), QString(""));
  QCOMPARE(upload_record()->running, false);
  QCOMPARE(upload_record()->stop.load(), false);
  // A second upload reuses the record and runs to the end.
  run_upload();
  QCOMPARE(heap_live("_upload_t"), size_t{1});
  QCOMPARE(cell_text(app_, 2, 4), QString("full"));
}

void WindowTest::verify_data() {
  QTest::addColumn<bool>("corrupt");
  QTest::addColumn<QString>("content");
  QTest::newRow("answered 0: nothing changes") << false << "Warm Pad";
  QTest::newRow("answered 5: the slot is cleared") << true << "";
}

void WindowTest::verify() {
  QFETCH(bool, corrupt);
  QFETCH(QString, content);
  int board = 0;
  start_with_warm_pad(&board);
  if (QTest::currentTestFailed()) {
    return;
  }
  if (corrupt) {
    rack_->corrupt(board, 2, 20000);
  }
  QTest::mouseClick(app_->button_verify, Qt::LeftButton);
  QVERIFY(wait_until([&] { return tasks::pending() == 0; }));
  QCOMPARE(cell_text(app_, 2, 4), content);
  QCOMPARE(groups(app_), QString("brtfau"));
  Bytes flash = rack_->range(board, 2);
  QCOMPARE(flash[2] == 0, corrupt);
}

void WindowTest::remove_clears_the_slot() {
  int board = 0;
  start_with_warm_pad(&board);
  if (QTest::currentTestFailed()) {
    return;
  }
  QTest::mouseClick(app_->button_remove, Qt::LeftButton);
  QCOMPARE(cell_text(app_, 2, 4), QString(""));
  Bytes flash = rack_->range(board, 2);
  QVERIFY(std::all_of(flash.begin(), flash.begin() + 64 * 256, [](uint8_t b) { return b == 0; }));
  // Nothing selected: nothing happens.
  app_->table_slots->clear_selection();
  uint32_t before = rack_->exchanges(board);
  QTest::mouseClick(app_->button_remove, Qt::LeftButton);
  QCOMPARE(rack_->exchanges(board), before);
}

void WindowTest::failed_exchange_empties_the_table_data() {
  QTest::addColumn<QString>("action");
  QTest::addColumn<int>("after");  // the failing exchange, counted after start-up's
  QTest::addColumn<int>("kind");
  QTest::newRow("remove whose Begin fails")
      << "remove" << 1 << int(vboard::FaultKind::FailTransfer);
  QTest::newRow("board unplugged at the second block")
      << "upload" << 3 << int(vboard::FaultKind::Unplug);
  QTest::newRow("verification whose exchange fails")
      << "verify" << 1 << int(vboard::FaultKind::FailTransfer);
}

// A failed exchange latches the connection: nothing more is sent, and the table read
// back afterwards is empty.
void WindowTest::failed_exchange_empties_the_table() {
  QFETCH(QString, action);
  QFETCH(int, after);
  QFETCH(int, kind);
  // How many exchanges start-up takes.
  rack_->plug(vboard::DefaultConfig());
  start();
  const uint32_t startup = rack_->exchanges(0);
  app_destroy(&app_);
  rack_.reset();  // one bus at a time
  rack_ = std::make_unique<BoardRack>();

  vboard::BoardConfig c = vboard::DefaultConfig();
  c.faults.push_back({static_cast<vboard::FaultKind>(kind), startup + after, 0});
  int board = rack_->plug(c);
  start();
  QString path = dir_.filePath("Warm Pad.qvp");
  write_file(path, preset_file(64 * 256 * 4));
  choose_file(path);
  click_row(2);
  QCOMPARE(app_->table_slots->model()->rowCount(), 10);
  if (action == "upload") {
    run_upload();
  } else if (action == "verify") {
    QTest::mouseClick(app_->button_verify, Qt::LeftButton);
    QVERIFY(wait_until([&] { return tasks::pending() == 0; }));
    QVERIFY(!app_->progress->indeterminate());
  } else {
    QTest::mouseClick(app_->button_remove, Qt::LeftButton);
  }
  QCOMPARE(app_->table_slots->model()->rowCount(), 0);
  // The remembered slot choice outlives the rows, but with no row selected the
  // actions aim at nothing and launch nothing.
  for (PushButton* button : {app_->button_upload, app_->button_verify, app_->button_remove}) {
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(tasks::pending(), 0);
  }
  QCOMPARE(app_->button_upload->caption(), std::string("Upload"));
  QCOMPARE(rack_->exchanges(board), startup + after);  // nothing after the failure
  Bytes flash = rack_->range(board, 2);
  QCOMPARE(flash[0] == 0, false);  // never zeroed
}

// The window closes while an upload runs: the work is asked to stop and has ended
// before the record and the board objects go.
void WindowTest::closing_during_an_upload_stops_it_first() {
  Gate gate;
  std::atomic<int> writes{0};
  vboard::BoardConfig c = vboard::DefaultConfig();
  c.onRequest = [&](uint32_t, uint16_t command) {
    if (command == CMD_PROG_WRITE && writes.fetch_add(1) == 3) {
      gate.hold();
    }
  };
  int board = rack_->plug(c);
  start();
  Bytes file(4u << 20, 0x5A);
  file[0] = 'B';
  file[1] = 'a';
  QString path = dir_.filePath("bank.qvb");
  write_file(path, file);
  choose_file(path);
  click_row(1);
  QTest::mouseClick(app_->button_upload, Qt::LeftButton);
  QVERIFY(wait_until([&] { return gate.is_held(); }));
  app_->window->close();
  QVERIFY(main_loop_finish_requested());
  // The board answers once the program is shutting down.
  std::thread opener([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    gate.open();
  });
  app_destroy(&app_);
  opener.join();
  QVERIFY(app_ == nullptr);
  QCOMPARE(heap_live("App"), size_t{0});
  QCOMPARE(heap_live("_upload_t"), size_t{0});
  QCOMPARE(tasks::pending(), 0);
  // Stopped after the held block, and the partial content was cleared.
  QCOMPARE(writes.load(), 5);
  Bytes flash = rack_->range(board, 1);
  QVERIFY(std::all_of(flash.begin(), flash.begin() + 64 * 256, [](uint8_t b) { return b == 0; }));
}

// A verification cannot be stopped: closing waits for its answer and its end function
// before the record and the board objects go.
void WindowTest::closing_during_a_verification_waits_for_it() {
  Gate gate;
  std::atomic<bool> answered{false};
  vboard::BoardConfig c = vboard::DefaultConfig();
  c.onRequest = [&](uint32_t, uint16_t command) {
    if (command == CMD_SLOT_VERIFY) {
      gate.hold();
      answered = true;
    }
  };
  rack_->plug(c);
  start();
  click_row(2);
  QTest::mouseClick(app_->button_verify, Qt::LeftButton);
  QVERIFY(wait_until([&] { return gate.is_held(); }));
  app_->window->close();
  QVERIFY(main_loop_finish_requested());
  std::thread opener([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    gate.open();
  });
  app_destroy(&app_);
  opener.join();
  QVERIFY(answered.load());
  QCOMPARE(heap_live("App"), size_t{0});
  QCOMPARE(heap_live("_verify_t"), size_t{0});
  QCOMPARE(tasks::pending(), 0);
}

void WindowTest::window_resized_sets_content_width() {
  rack_->plug(vboard::DefaultConfig());
  start();
  QCOMPARE(app_->table_slots->column_width(4), 210);
  QResizeEvent event(QSize(640, 480), app_->window->size());
  QCoreApplication::sendEvent(app_->window, &event);
  QCOMPARE(app_->table_slots->column_width(4), 350);
  window_resized(app_, 500.0f, 480.0f);
  QCOMPARE(app_->table_slots->column_width(4), 210);
}

QTEST_MAIN(WindowTest)
#include "window_test.moc"
