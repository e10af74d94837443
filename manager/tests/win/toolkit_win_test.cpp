// What only the Windows backend does: the system's open dialog as the program asks for
// it, and the progress bar's marquee.
#include <windows.h>

#include <commctrl.h>
#include <commdlg.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "Controls.h"
#include "FileDialog.h"
#include "Layout.h"
#include "MainLoop.h"
#include "Native.h"
#include "Probe.h"
#include "TableView.h"
#include "Window.h"

namespace {

struct Found {
  HWND dialog = nullptr;
};

BOOL CALLBACK find_dialog(HWND hwnd, LPARAM param) {
  wchar_t name[16] = {};
  GetClassNameW(hwnd, name, 16);
  if (std::wstring(name) == L"#32770" && IsWindowVisible(hwnd)) {
    reinterpret_cast<Found*>(param)->dialog = hwnd;
    return FALSE;
  }
  return TRUE;
}

std::wstring combo_entry(HWND combo, int index) {
  wchar_t text[256] = {};
  SendMessageW(combo, CB_GETLBTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text));
  return text;
}

// The dialog is answered from another thread, as a user would: the file name typed and
// "Open" pressed. What the dialog showed is kept for the test.
TEST(OpenDialog, ShowsTheOneFilterAndReturnsTheChosenPathInUtf8) {
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / L"v7dialog \u00e9 \u4e2d";
  std::filesystem::create_directories(folder);
  const std::filesystem::path file = folder / L"Warm Pad.qvp";
  std::ofstream(file) << "x";

  std::atomic<bool> answered{false};
  std::wstring filter_name;
  int filters = 0;
  HWND owner = reinterpret_cast<HWND>(1);
  std::thread user([&] {
    Found found;
    for (int i = 0; i < 500 && found.dialog == nullptr; ++i) {
      EnumThreadWindows(GetWindowThreadProcessId(GetForegroundWindow(), nullptr), find_dialog,
                        reinterpret_cast<LPARAM>(&found));
      if (found.dialog == nullptr) {
        EnumWindows(find_dialog, reinterpret_cast<LPARAM>(&found));
      }
      Sleep(10);
    }
    if (found.dialog == nullptr) {
      return;
    }
    owner = GetWindow(found.dialog, GW_OWNER);
    HWND types = GetDlgItem(found.dialog, 0x470);  // the file type list
    filters = static_cast<int>(SendMessageW(types, CB_GETCOUNT, 0, 0));
    filter_name = combo_entry(types, 0);
    const std::wstring path = file.wstring();
    SendMessageW(found.dialog, CDM_SETCONTROLTEXT, 0x47c, reinterpret_cast<LPARAM>(path.c_str()));
    SendMessageW(found.dialog, CDM_SETCONTROLTEXT, 0x480, reinterpret_cast<LPARAM>(path.c_str()));
    PostMessageW(found.dialog, WM_COMMAND, IDOK, 0);
    answered = true;
  });
  set_open_file_dialog({});
  std::optional<std::string> chosen = open_file_dialog();
  user.join();
  ASSERT_TRUE(answered.load());
  EXPECT_EQ(filters, 1);
  EXPECT_EQ(filter_name, L"Quavera Files");
  EXPECT_EQ(owner, nullptr);
  ASSERT_TRUE(chosen.has_value());
  const std::u8string expected = file.u8string();
  EXPECT_EQ(*chosen, std::string(expected.begin(), expected.end()));
  // The dialog leaves the process in the chosen file's folder.
  std::filesystem::current_path(std::filesystem::temp_directory_path());
  std::filesystem::remove_all(folder);
}

TEST(ProgressBar, IndeterminateIsTheMarqueeStyle) {
  ProgressBar bar;
  HWND hwnd = bar.native()->hwnd;
  bar.set_value(0.5f);
  EXPECT_EQ(SendMessageW(hwnd, PBM_GETPOS, 0, 0), 500);
  bar.set_indeterminate(true);
  EXPECT_NE(GetWindowLongPtrW(hwnd, GWL_STYLE) & PBS_MARQUEE, 0);
  EXPECT_EQ(bar.value_fraction(), 0.0f);
  bar.set_indeterminate(false);
  EXPECT_EQ(GetWindowLongPtrW(hwnd, GWL_STYLE) & PBS_MARQUEE, 0);
  EXPECT_EQ(bar.value_fraction(), 0.0f);  // switched off: empty and still
  bar.set_value(2.0f);
  EXPECT_EQ(bar.value_fraction(), 1.0f);
}

// Two boxes in a shown window; the first reports its changes.
struct TwoBoxes {
  TwoBoxes() {
    auto* layout = new Layout(1, 2);
    a = new EditBox;
    b = new EditBox;
    layout->set_control(0, 0, a);
    layout->set_control(0, 1, b);
    window.set_panel(layout);
    window.show_window();
    a->on_change = [this] { ++changes; };
    panel = layout;
  }
  Window window;
  Layout* panel;
  EditBox* a;
  EditBox* b;
  int changes = 0;
};

TEST(EditBox, ChangeOnFocusLossOnlyWhileEnabled) {
  TwoBoxes w;
  probe::focus(w.a);
  probe::focus(w.b);  // left without a change
  EXPECT_EQ(w.changes, 1);
  probe::focus(w.a);
  probe::type(w.a, "x.qvp");
  probe::focus(w.b);
  EXPECT_EQ(w.changes, 2);
  EXPECT_EQ(w.a->text_utf8(), "x.qvp");
  // Disabled while it holds the focus: the focus goes, and no change is reported.
  probe::focus(w.a);
  ASSERT_TRUE(probe::has_focus(w.a));
  w.panel->enable_cell(0, 0, false);
  probe::run_events(20);
  EXPECT_FALSE(probe::enabled(w.a));
  EXPECT_EQ(w.changes, 2);
}

TEST(TableView, SelectionEventOnlyForTheUser) {
  Window window;
  auto* layout = new Layout(1, 1);
  auto* t = new TableView;
  t->set_preferred_size(200, 200);
  t->add_column("A", 40, Align::right);
  t->add_column("B", 60, Align::center);
  uint32_t rows = 5;
  t->on_data = [&](TableEvent* e) {
    if (e->kind == TableEvent::RowCount) {
      e->rows = rows;
    } else {
      e->text = e->column == 0 ? "x" : "y";
    }
  };
  int events = 0;
  t->on_select = [&] { ++events; };
  layout->set_filling(0, 0, t);
  window.set_panel(layout);
  window.show_window();
  t->refresh();
  EXPECT_EQ(events, 0);
  probe::click_row(t, 2);
  EXPECT_EQ(events, 1);
  EXPECT_EQ(t->selected_rows(), std::vector<uint32_t>{2});
  EXPECT_EQ(probe::cell_text(t, 2, 0), "x");
  EXPECT_EQ(probe::cell_align(t, 2, 0), Align::right);  // column 0 right-aligned after all
  t->refresh();                                         // below the count: kept, and no event
  EXPECT_EQ(t->selected_rows(), std::vector<uint32_t>{2});
  rows = 2;
  t->refresh();  // past the count: dropped
  EXPECT_TRUE(t->selected_rows().empty());
  probe::click_row(t, 1);
  t->clear_selection();
  EXPECT_TRUE(t->selected_rows().empty());
  EXPECT_EQ(events, 2);
}

// The real loop: create once, a close request ends it, destroy gets the record, 0.
TEST(MainLoop, RunsUntilTheCloseRequestAndReturnsZero) {
  reset_finish_request();
  struct Record {
    Window* window = nullptr;
  };
  int created = 0;
  int destroyed = 0;
  const int result = run_main_loop(
      0, nullptr,
      [&]() -> void* {
        ++created;
        auto* r = new Record;
        r->window = new Window;
        r->window->set_panel(new Layout(1, 1));
        r->window->on_close = [] { finish_main_loop(); };
        r->window->show_window();
        PostMessageW(r->window->native()->hwnd, WM_CLOSE, 0, 0);
        return r;
      },
      [&](void* record) {
        ++destroyed;
        auto* r = static_cast<Record*>(record);
        delete r->window;
        delete r;
      });
  EXPECT_EQ(result, 0);
  EXPECT_EQ(created, 1);
  EXPECT_EQ(destroyed, 1);
  EXPECT_TRUE(main_loop_finish_requested());
  reset_finish_request();
}

}  // namespace
