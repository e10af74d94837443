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
#include "Native.h"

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

}  // namespace
