// FormProbe over the Windows form, under wine.
#include "FormProbe.h"
#include "PresetFileDialog.h"
#include "TForm1.h"
#include "WinTestSupport.h"

#include <commctrl.h>
#include <shlobj.h>

#include <gtest/gtest.h>

namespace formtest {
namespace {

// Answers with a fixed file name, or cancels, and remembers the name it was started with.
class ScriptedDialog : public PresetFileDialog {
 public:
  explicit ScriptedDialog(std::optional<std::wstring> answer) : answer_(std::move(answer)) {}
  bool Execute(HWND) override {
    ++calls;
    // Taken before the answer overwrites FileName, so a test can see what name the form proposed.
    // On a cancel FileName stays as the form left it.
    startName = FileName;
    if (!answer_) {
      return false;
    }
    FileName = *answer_;
    return true;
  }
  int calls = 0;
  std::wstring startName;

 private:
  std::optional<std::wstring> answer_;
};

// No file stays no file, which ScriptedDialog takes as a cancel; an empty string would instead
// count as a chosen name.
std::optional<std::wstring> Wide(const std::optional<std::string>& file) {
  return file ? std::optional(wintest::Widen(*file)) : std::nullopt;
}

bool IsList(HWND window) {
  wchar_t name[32] = {};
  GetClassNameW(window, name, 32);
  return std::wstring(name) == WC_COMBOBOXW;
}

// Keeps what the form would have shown in message boxes, and answers its questions.
class RecordedMessages : public UserMessages {
 public:
  // Holds references, not copies: what is recorded lands in the probe's own lists, and a later
  // change of the probe's answer applies to the next question without a new object. The three
  // referents must outlive this one.
  RecordedMessages(std::vector<std::string>& said, std::vector<std::string>& asked,
                   const qvp::SaveAnswer& answer)
      : said_(said), asked_(asked), answer_(answer) {}
  void Error(HWND, const std::wstring& text) override { said_.push_back(wintest::Narrow(text)); }
  qvp::SaveAnswer AskToSave(HWND, const std::wstring& text) override {
    asked_.push_back(wintest::Narrow(text));
    return answer_;
  }

 private:
  std::vector<std::string>& said_;
  std::vector<std::string>& asked_;
  const qvp::SaveAnswer& answer_;
};

// Drives a real TForm1 through window messages and its public methods, so its handlers run as they
// would for a user. Controls are looked up by form name at each call, and no handles are kept.
class WinFormProbe : public FormProbe {
 public:
  WinFormProbe() {
    ShowWindow(form_.Handle(), SW_SHOW);
    SetForegroundWindow(form_.Handle());
    wintest::Pump(form_.Handle());
    // Until a test says otherwise both dialogs cancel and questions get No, so no modal window can
    // stop a test run.
    AnswerOpen(std::nullopt);
    AnswerSave(std::nullopt);
    form_.SetMessages(std::make_unique<RecordedMessages>(said_, asked_, answer_));
  }

  std::string Text(const std::string& name) override {
    HWND w = Find(name);
    if (IsList(w)) {
      const LRESULT index = SendMessageW(w, CB_GETCURSEL, 0, 0);
      if (index == CB_ERR) {
        return "";
      }
      // CB_GETLBTEXTLEN leaves out the terminating null that CB_GETLBTEXT writes, hence one
      // character more here and one less after the copy: a 4-letter entry needs a buffer of 5,
      // then is cut back to 4.
      std::wstring text(static_cast<size_t>(SendMessageW(w, CB_GETLBTEXTLEN, index, 0)) + 1, L'\0');
      SendMessageW(w, CB_GETLBTEXT, index, reinterpret_cast<LPARAM>(text.data()));
      text.resize(text.size() - 1);
      return wintest::Narrow(text);
    }
    return wintest::Text(w);
  }
  void SetText(const std::string& name, const std::string& text) override {
    SetWindowTextW(Find(name), wintest::Widen(text).c_str());
  }
  // Gives CB_ERR, which is -1, when nothing is selected.
  int ListIndex(const std::string& name) override {
    return static_cast<int>(SendMessageW(Find(name), CB_GETCURSEL, 0, 0));
  }
  void SetListIndex(const std::string& name, int index) override {
    // As a pick by the user: the list tells its parent.
    HWND list = Find(name);
    // CB_SETCURSEL alone sends no CBN_SELCHANGE, so without the WM_COMMAND that follows the form
    // would not learn of the new selection.
    SendMessageW(list, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
    SendMessageW(GetParent(list), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(list), CBN_SELCHANGE),
                 reinterpret_cast<LPARAM>(list));
  }
  bool Checked(const std::string& name) override {
    return SendMessageW(Find(name), BM_GETCHECK, 0, 0) == BST_CHECKED;
  }
  void SetChecked(const std::string& name, bool checked) override {
    // As a click: the box toggles and tells its parent.
    if (Checked(name) != checked) {
      // BM_CLICK can only toggle, so it is sent just when the state differs; clicking a box
      // already in the wanted state would turn it the other way.
      SendMessageW(Find(name), BM_CLICK, 0, 0);
    }
  }
  int KnobPosition(const std::string& name) override { return Knob(name)->Position(); }
  void SetKnobPosition(const std::string& name, int position) override {
    Knob(name)->SetPosition(position);
  }
  void Type(const std::string& name, knobtest::Key key) override {
    // The key is not addressed to the named control, so Focus has to come first. A wrong focus is
    // recorded as a failure, but the key is still typed.
    EXPECT_EQ(GetFocus(), Find(name));
    wintest::TypeKey(form_.Handle(), wintest::VirtualKey(key));
  }
  void Focus(const std::string& name) override {
    SetFocus(Find(name));
    wintest::Pump(form_.Handle());
  }
  void Click(const std::string& name) override {
    HWND button = Find(name);
    // A message-level click reaches even a disabled button under wine.
    ASSERT_TRUE(IsWindowEnabled(button));
    SendMessageW(button, BM_CLICK, 0, 0);
    wintest::Pump(form_.Handle());
  }

  void Shortcut(char letter, bool shift) override {
    // Ctrl (and Shift) held as far as this thread's keyboard state goes, which is what the
    // shortcut table looks at.
    BYTE keys[256] = {};
    // The whole table is read and written back, with only the Ctrl and Shift entries changed;
    // their old values are kept to be restored below.
    GetKeyboardState(keys);
    const BYTE control = keys[VK_CONTROL];
    const BYTE shifted = keys[VK_SHIFT];
    // The high bit of an entry marks the key as down.
    keys[VK_CONTROL] = 0x80;
    keys[VK_SHIFT] = shift ? 0x80 : 0;
    SetKeyboardState(keys);
    MSG msg{};
    msg.hwnd = GetFocus() ? GetFocus() : form_.Handle();
    msg.message = WM_KEYDOWN;
    // Letter keys have their capital's character code as virtual key, so the letter must be upper
    // case: 'Z' is 0x5A, while 'z' would be 0x7A, the code of F11.
    msg.wParam = static_cast<WPARAM>(letter);
    msg.lParam = 1;
    const bool taken = form_.TranslateShortcut(&msg);
    // Restored before pumping, or messages handled there would still see Ctrl held.
    keys[VK_CONTROL] = control;
    keys[VK_SHIFT] = shifted;
    SetKeyboardState(keys);
    EXPECT_TRUE(taken);
    wintest::Pump(form_.Handle());
  }
  bool Close() override {
    // Copied first, so that the check below is on the window that was sent WM_CLOSE, whatever the
    // form's handle is by then. The result is false when the window survived, as after a cancelled
    // question.
    HWND window = form_.Handle();
    SendMessageW(window, WM_CLOSE, 0, 0);
    return !IsWindow(window);
  }
  void Drop(const std::string& path) override {
    // A drop as the shell hands it over: a DROPFILES block with the wide names after it.
    const std::wstring name = wintest::Widen(path);
    // Two extra characters end the name and then the list of names; GHND zeroes the block, so they
    // need no writing. A 10-character name takes 24 bytes after the header.
    const SIZE_T size = sizeof(DROPFILES) + (name.size() + 2) * sizeof(wchar_t);
    HGLOBAL block = GlobalAlloc(GHND, size);
    auto* files = static_cast<DROPFILES*>(GlobalLock(block));
    // The offset of the names from the start of the block, here right behind the header.
    files->pFiles = sizeof(DROPFILES);
    files->fWide = TRUE;
    name.copy(reinterpret_cast<wchar_t*>(files + 1), name.size());
    GlobalUnlock(block);
    // The block is not freed here: by the rule of WM_DROPFILES the receiver releases it with
    // DragFinish.
    SendMessageW(form_.Handle(), WM_DROPFILES, reinterpret_cast<WPARAM>(block), 0);
  }

  std::string Hint(const std::string& name) override {
    return wintest::Narrow(form_.Hint(Find(name)));
  }
  // Wine has no annotation service: the names the form gave, else the caption.
  std::string AccessibleName(const std::string& name) override {
    const std::wstring given = form_.AccessibleName(Find(name));
    return given.empty() ? wintest::Text(Find(name)) : wintest::Narrow(given);
  }
  std::string AccessibleValue(const std::string& name) override {
    return wintest::Text(Find(name));
  }
  int Tag(const std::string& name) override {
    // The number itself is stored in the property's handle value, not a pointer to it. A missing
    // property reads as 0, the same as a tag of 0.
    return static_cast<int>(reinterpret_cast<INT_PTR>(GetPropW(Find(name), L"Tag")));
  }
  int KnobTag(const std::string& name) override { return Knob(name)->Tag; }
  std::string ParentName(const std::string& name) override {
    HWND parent = GetParent(Find(name));
    for (const std::string& other : form_.ControlNames()) {
      if (form_.Control(other) == parent) {
        return other;
      }
    }
    // The window itself is not among the control names, so it is matched separately; an unknown
    // parent gives an empty name.
    return parent == form_.Handle() ? "Form1" : "";
  }
  Bounds Geometry(const std::string& name) override {
    const RECT r = wintest::BoundsInParent(Find(name));
    const int dpi = form_.Dpi();
    // Scales pixels back to the 96 DPI of the design, so expectations hold at any setting: at 144
    // DPI a width of 150 becomes 100. MulDiv rounds to the nearest whole number.
    return {MulDiv(r.left, 96, dpi), MulDiv(r.top, 96, dpi), MulDiv(r.right - r.left, 96, dpi),
            MulDiv(r.bottom - r.top, 96, dpi)};
  }
  // Screen pixels, not scaled back to 96 DPI as Geometry does.
  Bounds WindowPlace() override {
    RECT r{};
    GetWindowRect(form_.Handle(), &r);
    return {r.left, r.top, r.right - r.left, r.bottom - r.top};
  }
  std::vector<std::string> TabOrder() override {
    std::vector<std::string> chain;
    HWND first = Find("CheckGeneralOutputLevel");
    HWND w = first;
    do {
      chain.push_back(NameOf(w));
      // The search wraps round, so coming back to the first control ends the chain; the limit of
      // 100 stops a cycle that never passes it again.
      w = GetNextDlgTabItem(form_.Handle(), w, FALSE);
    } while (w && w != first && chain.size() < 100);
    return chain;
  }

  void AnswerOpen(std::optional<std::string> file) override {
    // The form owns the dialog and open_ only looks into it, so both are replaced together. Each
    // new answer also starts the call count and start name afresh.
    open_ = new ScriptedDialog(Wide(file));
    form_.SetOpenDialog(std::unique_ptr<PresetFileDialog>(open_));
  }
  void AnswerSave(std::optional<std::string> file) override {
    save_ = new ScriptedDialog(Wide(file));
    form_.SetSaveDialog(std::unique_ptr<PresetFileDialog>(save_));
  }
  int DialogCalls(bool save) override { return (save ? save_ : open_)->calls; }
  std::string DialogStartName(bool save) override {
    return wintest::Narrow((save ? save_ : open_)->startName);
  }

  std::vector<std::string> Messages() override { return said_; }
  void AnswerQuestions(qvp::SaveAnswer answer) override { answer_ = answer; }
  std::vector<std::string> Questions() override { return asked_; }

  // The result is dropped here and in WritePreset; a failure shows in Messages instead.
  void ReadPreset(const std::string& path) override { form_.ReadPreset(wintest::Widen(path)); }
  void WritePreset(const std::string& path) override { form_.WritePreset(wintest::Widen(path)); }
  bool OpenFile(const std::string& path) override { return form_.OpenFile(wintest::Widen(path)); }

 private:
  HWND Find(const std::string& name) {
    HWND w = form_.Control(name);
    // A wrong name fails the test but does not stop it, and the caller goes on with a null window.
    EXPECT_TRUE(w) << name;
    return w;
  }
  std::string NameOf(HWND w) {
    for (const std::string& name : form_.ControlNames()) {
      if (form_.Control(name) == w) {
        return name;
      }
    }
    return "?";
  }
  TKnob* Knob(const std::string& name) { return TKnob::FromHandle(Find(name)); }

  std::vector<std::string> said_;
  std::vector<std::string> asked_;
  qvp::SaveAnswer answer_ = qvp::SaveAnswer::No;
  // Declared after the lists and the answer, so it is destroyed before them: the RecordedMessages
  // it owns refers to all three.
  TForm1 form_;
  ScriptedDialog* open_ = nullptr;
  ScriptedDialog* save_ = nullptr;
};

}  // namespace

std::unique_ptr<FormProbe> MakeFormProbe() {
  return std::make_unique<WinFormProbe>();
}

}  // namespace formtest
