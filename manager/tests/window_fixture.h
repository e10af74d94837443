// The fixture of the window tests: the real window, offscreen, with virtual boards on
// the emulated USB bus reached through the real device link.
#pragma once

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

namespace window_testing {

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
inline bool wait_until(F done, int timeout_ms = 20000) {
  for (int waited = 0; waited < timeout_ms && !done(); waited += 5) {
    QTest::qWait(5);
  }
  return done();
}

inline vboard::BoardConfig small_board(const char* product = "V7 Virtual Board") {
  vboard::BoardConfig c;
  c.product = product;
  c.ranges.push_back({0, 0x10000, 0, "Preset 1"});
  return c;
}

inline vboard::Range preset_range(uint32_t index) {
  uint32_t start = 0x800000 + index * 0x10000;
  return {start, start + 0x10000, 0, "Preset " + std::to_string(index + 1)};
}

inline Bytes firmware_image(size_t size, const char* name, const char* version) {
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

inline Bytes preset_file(size_t size) {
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
inline QString groups(App* app) {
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

inline QStringList popup_entries(App* app) {
  QStringList out;
  for (int i = 0; i < app->popup_boards->count(); ++i) {
    out << QString::fromStdString(app->popup_boards->entry_text(i));
  }
  return out;
}

inline QString cell_text(App* app, int row, int column) {
  QAbstractItemModel* m = app->table_slots->model();
  return m->data(m->index(row, column), Qt::DisplayRole).toString();
}

inline Qt::Alignment cell_alignment(App* app, int row, int column) {
  QAbstractItemModel* m = app->table_slots->model();
  return m->data(m->index(row, column), Qt::TextAlignmentRole).value<Qt::Alignment>() &
         Qt::AlignHorizontal_Mask;
}

// The boards, the window and a scratch folder of one test, and the steps tests share.
class WindowFixture : public QObject {
 protected:
  void init_fixture();
  void cleanup_fixture();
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

inline void WindowFixture::init_fixture() {
  choice_reset();
  reset_finish_request();
  set_board_factory({});
  set_open_file_dialog([] { return std::optional<std::string>(); });
  rack_ = std::make_unique<BoardRack>();
}

inline void WindowFixture::cleanup_fixture() {
  app_destroy(&app_);
  QCOMPARE(heap_live("App"), size_t{0});
  QCOMPARE(tasks::pending(), 0);
  rack_.reset();
}

inline void WindowFixture::write_file(const QString& path, const Bytes& bytes) {
  std::ofstream out(path.toStdString(), std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

inline void WindowFixture::choose_file(const QString& path) {
  std::string p = path.toStdString();
  set_open_file_dialog([p] { return std::optional<std::string>(p); });
  QTest::mouseClick(app_->button_browse, Qt::LeftButton);
}

inline void WindowFixture::click_row(int row) {
  TableView* t = app_->table_slots;
  QRect r = t->visualRect(t->model()->index(row, 1));
  QTest::mouseClick(t->viewport(), Qt::LeftButton, {}, r.center());
}

// Presses "Upload" and waits until its end function has run.
inline void WindowFixture::run_upload() {
  QCOMPARE(app_->button_upload->isEnabled(), true);
  QTest::mouseClick(app_->button_upload, Qt::LeftButton);
  QCOMPARE(app_->button_upload->caption(), std::string("Abort"));
  QVERIFY(wait_until([&] { return app_->button_upload->caption() == "Upload"; }));
  QCOMPARE(tasks::pending(), 0);
}

// Starts with one default board and uploads the 112-byte preset "Warm Pad" into its
// first preset slot (row 2), which stays selected.
inline void WindowFixture::start_with_warm_pad(int* board) {
  *board = rack_->plug(vboard::DefaultConfig());
  start();
  QString path = dir_.filePath("Warm Pad.qvp");
  write_file(path, preset_file(112));
  choose_file(path);
  click_row(2);
  run_upload();
  QCOMPARE(cell_text(app_, 2, 4), QString("Warm Pad"));
}

}  // namespace window_testing
