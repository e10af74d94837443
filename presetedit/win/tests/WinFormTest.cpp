// What is particular to the Windows form: its window, font and DPI, the spin edit's edit box
// and buttons, and the common file dialogs.
#include <gtest/gtest.h>
#include <windows.h>

#include <commctrl.h>
#include <commdlg.h>
#include <dlgs.h>

#include <atomic>
#include <thread>

#include "PresetFileDialog.h"
#include "TForm1.h"
#include "WinTestSupport.h"

namespace {

class WinFormTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ShowWindow(form_.Handle(), SW_SHOW);
    SetForegroundWindow(form_.Handle());
    wintest::Pump(form_.Handle());
  }
  TForm1 form_;
};

TEST_F(WinFormTest, WindowFontAndDpi) {
  ASSERT_EQ(form_.Dpi(), 96);
  RECT r{};
  GetWindowRect(form_.Handle(), &r);
  EXPECT_EQ(r.right - r.left, 681);
  EXPECT_EQ(r.bottom - r.top, 584);
  LOGFONTW font{};
  GetObjectW(form_.Font(), sizeof font, &font);
  EXPECT_EQ(font.lfHeight, -11);
  EXPECT_STREQ(font.lfFaceName, L"MS Sans Serif");
  EXPECT_EQ(reinterpret_cast<HFONT>(SendMessageW(form_.ButtonLoadPreset, WM_GETFONT, 0, 0)),
            form_.Font());

  // A move to a 144 DPI monitor scales the window, every control and the font by half.
  RECT suggested{30, 30, 30 + 1022, 30 + 876};
  SendMessageW(form_.Handle(), WM_DPICHANGED, MAKEWPARAM(144, 144),
               reinterpret_cast<LPARAM>(&suggested));
  EXPECT_EQ(form_.Dpi(), 144);
  GetObjectW(form_.Font(), sizeof font, &font);
  EXPECT_EQ(font.lfHeight, -16);
  const RECT button = wintest::BoundsInParent(form_.ButtonLoadPreset);
  EXPECT_EQ(button.left, 36);
  EXPECT_EQ(button.top, 768);
  EXPECT_EQ(button.right - button.left, 113);
  EXPECT_EQ(button.bottom - button.top, 38);
  const RECT knob = wintest::BoundsInParent(form_.GeneralOutputLevel.Handle());
  EXPECT_EQ(knob.right - knob.left, 98);
  EXPECT_EQ(form_.GeneralOutputLevel.Radius(), 49);
}

TEST_F(WinFormTest, SpinEditTakesDigitsAndSignsAndStepsWithItsButtonsAndKeys) {
  TCSpinEdit& edit = form_.ChorusRate;
  SetFocus(edit.Handle());
  SendMessageW(edit.Handle(), EM_SETSEL, 0, -1);
  for (wchar_t c : std::wstring(L"1x2")) {
    SendMessageW(edit.Handle(), WM_CHAR, c, 1);
  }
  EXPECT_EQ(wintest::Text(edit.Handle()), "12");
  EXPECT_EQ(edit.Value(), 12);

  // The upper half of the buttons steps up, the lower half down.
  RECT buttons{};
  GetClientRect(edit.Buttons(), &buttons);
  const LPARAM upper = MAKELPARAM(buttons.right / 2, 2);
  const LPARAM lower = MAKELPARAM(buttons.right / 2, buttons.bottom - 2);
  SendMessageW(edit.Buttons(), WM_LBUTTONDOWN, MK_LBUTTON, upper);
  SendMessageW(edit.Buttons(), WM_LBUTTONUP, 0, upper);
  wintest::Pump(form_.Handle());
  EXPECT_EQ(edit.Value(), 13);
  SendMessageW(edit.Buttons(), WM_LBUTTONDOWN, MK_LBUTTON, lower);
  SendMessageW(edit.Buttons(), WM_LBUTTONUP, 0, lower);
  wintest::Pump(form_.Handle());
  EXPECT_EQ(edit.Value(), 12);

  wintest::TypeKey(form_.Handle(), VK_UP);
  EXPECT_EQ(edit.Value(), 13);
  edit.SetValue(127);
  wintest::TypeKey(form_.Handle(), VK_UP);
  EXPECT_EQ(wintest::Text(edit.Handle()), "127");
  wintest::TypeKey(form_.Handle(), VK_DOWN);
  EXPECT_EQ(edit.Value(), 126);
  // The hint shows over the buttons too.
  EXPECT_EQ(form_.Hint(edit.Buttons()), L"Range: 0 to 127");
}

TEST(ParseNumberTest, WholeNumbersWithASignAndBlanksAround) {
  EXPECT_EQ(TCSpinEdit::ParseNumber(L" -12 "), -12);
  EXPECT_EQ(TCSpinEdit::ParseNumber(L"+7"), 7);
  EXPECT_EQ(TCSpinEdit::ParseNumber(L"2147483647"), 2147483647);
  for (const wchar_t* text : {L"", L"-", L"1-2", L"1 2", L"2147483648", L"99999999999999999999"}) {
    EXPECT_FALSE(TCSpinEdit::ParseNumber(text)) << wintest::Narrow(text);
  }
}

// Answers the next common file dialog of this process from another thread, as a user would:
// types a name and confirms, or cancels; and answers "Yes" to a question that follows.
class DialogAnswer {
 public:
  explicit DialogAnswer(const wchar_t* name) : name_(name) {
    worker_ = std::thread([this] {
      HWND answered = nullptr;
      for (int i = 0; i < 400 && !done_; ++i, Sleep(25)) {
        HWND dialog = FindWindowW(L"#32770", nullptr);
        if (!dialog || dialog == answered || !IsWindowVisible(dialog)) {
          continue;
        }
        const bool fileDialog = GetDlgItem(dialog, cmb13) || GetDlgItem(dialog, edt1);
        if (!fileDialog) {
          asked = true;  // a message box over the dialog
          PostMessageW(dialog, WM_COMMAND, IDYES, 0);
          answered = dialog;
          continue;
        }
        if (answered) {
          continue;
        }
        answered = dialog;
        if (name_) {
          // The file name box: a combo box in the Explorer-style dialog, an edit otherwise.
          const int box = GetDlgItem(dialog, cmb13) ? cmb13 : edt1;
          SendMessageW(dialog, CDM_SETCONTROLTEXT, box, reinterpret_cast<LPARAM>(name_));
          PostMessageW(dialog, WM_COMMAND, IDOK, 0);
        } else {
          PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
        }
      }
    });
  }
  ~DialogAnswer() {
    done_ = true;
    worker_.join();
  }
  std::atomic<bool> asked{false};

 private:
  const wchar_t* name_;
  std::atomic<bool> done_{false};
  std::thread worker_;
};

TEST_F(WinFormTest, SaveDialogAddsTheDefaultExtensionAndCancelKeepsTheName) {
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  const std::wstring typed = std::wstring(temp) + L"answered";
  {
    WinPresetFileDialog dialog(WinPresetFileDialog::Mode::Save);
    DialogAnswer answer(typed.c_str());
    ASSERT_TRUE(dialog.Execute(form_.Handle()));
    // The extension's case is the dialog's business (wine writes it in lower case).
    EXPECT_EQ(_wcsicmp(dialog.FileName.c_str(), (typed + L".QVP").c_str()), 0)
        << wintest::Narrow(dialog.FileName);
    EXPECT_FALSE(answer.asked);
  }
  {
    // Now that the file exists, replacing it is asked first.
    const std::wstring existing = typed + L".QVP";
    CloseHandle(
        CreateFileW(existing.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    WinPresetFileDialog dialog(WinPresetFileDialog::Mode::Save);
    DialogAnswer answer(existing.c_str());
    ASSERT_TRUE(dialog.Execute(form_.Handle()));
    EXPECT_TRUE(answer.asked);
    DeleteFileW(existing.c_str());
  }
  {
    WinPresetFileDialog dialog(WinPresetFileDialog::Mode::Open);
    dialog.FileName = L"kept.QVP";
    DialogAnswer answer(nullptr);
    EXPECT_FALSE(dialog.Execute(form_.Handle()));
    EXPECT_EQ(dialog.FileName, L"kept.QVP");
  }
}

}  // namespace
