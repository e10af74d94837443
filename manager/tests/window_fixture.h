// The fixture of the window tests: the real window, with virtual boards reached through
// the real device link, seen and driven through the toolkit's probe. The same tests run
// on every toolkit backend.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Controls.h"
#include "FileDialog.h"
#include "Heap.h"
#include "Layout.h"
#include "MainLoop.h"
#include "Probe.h"
#include "TableView.h"
#include "TaskService.h"
#include "Window.h"
#include "board_rack.h"
#include "manager.h"

namespace window_testing {

using Bytes = std::vector<uint8_t>;

// How long a test waits for something that must happen before it takes it for a hang.
// Only a guard: no test relies on a step taking less, so a loaded machine (a
// sanitizer pass on two cores) just takes longer.
inline constexpr int kHangGuardMs = 180000;

// Holds the board's answer to one request until the test lets it go: a way to act at
// a chosen point of an upload without racing it.
class Gate {
 public:
  // Called on the thread that carries the board's exchanges.
  void hold() {
    std::unique_lock<std::mutex> lock(m_);
    held_ = true;
    cv_.notify_all();
    cv_.wait_for(lock, std::chrono::milliseconds(kHangGuardMs), [this] { return open_; });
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

inline bool wait_until(const std::function<bool()>& done, int timeout_ms = kHangGuardMs) {
  return probe::wait_until(done, timeout_ms);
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

// The name as its source path (cut to the base name without extension on inspection).
inline Bytes soundbank_file(size_t size, const char* source, const char* version) {
  Bytes b(size, 0);
  b[0] = 'B';
  b[1] = 'a';
  for (size_t i = 0; source[i] != 0; ++i) {
    b[18 + i] = static_cast<uint8_t>(source[i]);
  }
  for (size_t i = 0; version[i] != 0; ++i) {
    b[136 + i] = static_cast<uint8_t>(version[i]);
  }
  for (size_t i = 256; i < size; ++i) {
    b[i] = static_cast<uint8_t>(i * 13 + 1);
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

// A UTF-8 path as the file system takes it, and back.
inline std::filesystem::path fs_path(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}
inline std::string utf8_path(const std::filesystem::path& path) {
  std::u8string s = path.u8string();
  return std::string(s.begin(), s.end());
}

// A scratch folder, removed with everything in it.
class ScratchDir {
 public:
  ScratchDir() {
    std::random_device random;
    path_ = std::filesystem::temp_directory_path() /
            ("v7window-" + std::to_string(random()) + "-" + std::to_string(random()));
    std::filesystem::create_directories(path_);
  }
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  // UTF-8.
  std::string path(const std::string& name) const { return utf8_path(path_ / fs_path(name)); }

 private:
  std::filesystem::path path_;
};

// The boards, the window and a scratch folder of one test, and the steps tests share.
class WindowFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    choice_reset();
    reset_finish_request();
    set_board_factory({});
    set_open_file_dialog([] { return std::optional<std::string>(); });
    rack_ = std::make_unique<BoardRack>();
  }

  void TearDown() override {
    app_destroy(&app_);
    EXPECT_EQ(heap_live("App"), size_t{0});
    EXPECT_EQ(tasks::pending(), 0);
    rack_.reset();
  }

  void start() { app_ = app_create(); }

  static void write_file(const std::string& path, const Bytes& bytes) {
    std::ofstream out(fs_path(path), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
  }

  // "Browse", answered with `path`.
  void choose_file(const std::string& path) {
    set_open_file_dialog([path] { return std::optional<std::string>(path); });
    probe::click(app_->button_browse);
  }

  void click_row(int row) { probe::click_row(app_->table_slots, row); }
  std::string cell(int row, int column) { return probe::cell_text(app_->table_slots, row, column); }
  std::string caption(PushButton* button) { return probe::text(button); }

  // Presses "Upload" and waits until its end function has run.
  void run_upload() {
    ASSERT_TRUE(probe::enabled(app_->button_upload));
    probe::click(app_->button_upload);
    ASSERT_EQ(caption(app_->button_upload), "Abort");
    ASSERT_TRUE(wait_until([&] { return caption(app_->button_upload) == "Upload"; }));
    ASSERT_EQ(tasks::pending(), 0);
  }

  // Starts with one default board and uploads the 112-byte preset "Warm Pad" into its
  // first preset slot (row 2), which stays selected.
  void start_with_warm_pad(int* board) {
    *board = rack_->plug(vboard::DefaultConfig());
    start();
    std::string path = dir_.path("Warm Pad.qvp");
    write_file(path, preset_file(112));
    choose_file(path);
    click_row(2);
    ASSERT_NO_FATAL_FAILURE(run_upload());
    ASSERT_EQ(cell(2, 4), "Warm Pad");
  }

  // The enabled state of every control group, as letters: b boards, r refresh, t table,
  // f file, a action row, u upload. A group whose controls disagree shows as "?".
  std::string groups() {
    auto all = [](std::initializer_list<const Control*> cs) {
      int on = 0;
      for (const Control* c : cs) {
        on += probe::enabled(c) ? 1 : 0;
      }
      return on == 0 ? 0 : on == static_cast<int>(cs.size()) ? 1 : -1;
    };
    App* a = app_;
    struct Group {
      char letter;
      int state;
    } list[] = {
        {'b', all({a->popup_boards, a->edit_fw_name, a->edit_fw_version})},
        {'r', all({a->button_refresh})},
        {'t', all({a->table_slots})},
        {'f', all({a->edit_path, a->button_browse, a->edit_file_type, a->edit_file_size,
                   a->edit_file_name, a->edit_file_version})},
        {'a', all({a->button_verify, a->button_remove, a->progress})},
        {'u', all({a->button_upload})},
    };
    std::string s;
    for (const Group& g : list) {
      if (g.state < 0) {
        s += '?';
      } else if (g.state > 0) {
        s += g.letter;
      }
    }
    return s;
  }

  std::vector<std::string> popup_entries() {
    std::vector<std::string> out;
    for (int i = 0; i < app_->popup_boards->count(); ++i) {
      out.push_back(app_->popup_boards->entry_text(i));
    }
    return out;
  }

  std::unique_ptr<BoardRack> rack_;
  App* app_ = nullptr;
  ScratchDir dir_;
};

}  // namespace window_testing
