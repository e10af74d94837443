/*
 * Puts the toolkit's buttons, boxes, popups, labels and bars on top of Win32 system controls. Each
 * control's constructor creates a native struct that holds the window, gives its natural size in
 * unscaled units and, where the user can act on it, turns notification codes into the owner's
 * handlers through command. Text, selection and bar position live in the windows themselves, so
 * the public methods set and read them there by messages. Heights come from one measured popup per
 * scale, which the other controls share.
 */
#include "Controls.h"

#include <windows.h>

#include <commctrl.h>

#include <algorithm>
#include <map>

#include "Native.h"

namespace {

// The height of a button, an edit box and a popup: that of a popup's field, which the
// system sets from the font, so that a row of them lines up. The bar is thinner, by an
// even number of pixels so that it centres on the same line.
int line_height(double scale) {
  // Measuring creates and destroys a window, so the result is kept. Scales for which px gives the
  // same integer share one entry.
  static std::map<int, int> heights;
  const int key = win32::px(96, scale);
  auto it = heights.find(key);
  if (it != heights.end()) {
    return it->second;
  }
  HWND probe = win32::create_control(WC_COMBOBOXW, L"", CBS_DROPDOWNLIST);
  SendMessageW(probe, WM_SETFONT, reinterpret_cast<WPARAM>(win32::font_for(scale)), FALSE);
  // The font must be set before measuring, as it decides the field's height. The 200 is room for
  // the list; a closed popup's window rectangle covers just the field.
  MoveWindow(probe, 0, 0, 100, 200, FALSE);
  RECT r;
  GetWindowRect(probe, &r);
  DestroyWindow(probe);
  // Back to unscaled units, rounded, and at least 16: a field of 36 pixels at scale 1.5 gives 24.
  const int height = std::max(static_cast<int>((r.bottom - r.top) / scale + 0.5), 16);
  heights[key] = height;
  return height;
}

int text_width(HWND hwnd, const std::wstring& text, double scale) {
  HDC dc = GetDC(hwnd);
  // A fresh device context has the system font, so the control's font is selected for measuring
  // and the old one put back before the release.
  HGDIOBJ old = SelectObject(dc, win32::font_for(scale));
  SIZE size = {};
  GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
  SelectObject(dc, old);
  ReleaseDC(hwnd, dc);
  // Unscaled again: 90 pixels at scale 1.5 give 60.
  return static_cast<int>(size.cx / scale + 0.5);
}

struct ButtonNative : Control::Native {
  ButtonNative(PushButton* o, const char* caption)
      : Native(win32::create_control(WC_BUTTONW, win32::wide(caption).c_str(),
                                     WS_TABSTOP | BS_PUSHBUTTON)),
        owner(o) {}
  win32::Size natural() const override {
    // The caption is read from the window, so a new one counts at the next measuring. A text 60
    // wide asks for a button 80 wide.
    int w = text_width(hwnd, win32::wide(win32::window_text(hwnd).c_str()), scale);
    return {w + 20, line_height(scale)};
  }
  bool command(WORD code) override {
    if (code == BN_CLICKED && owner->on_click) {
      owner->on_click();
    }
    // The result tells whether the code was one this control deals with, even when no handler is
    // set.
    return code == BN_CLICKED;
  }
  PushButton* owner;
};

// Enter in a single-line box: the box itself only beeps.
LRESULT CALLBACK edit_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR,
                           DWORD_PTR data) {
  // The data is the EditBox that the EditNative constructor passed along with the subclass.
  if (message == WM_CHAR && wparam == VK_RETURN) {
    auto* owner = reinterpret_cast<EditBox*>(data);
    if (IsWindowEnabled(hwnd) && owner->on_enter) {
      owner->on_enter();
    }
    // The key ends here, handler or not; passing it on would bring the beep.
    return 0;
  }
  return DefSubclassProc(hwnd, message, wparam, lparam);
}

struct EditNative : Control::Native {
  explicit EditNative(EditBox* o)
      : Native(win32::create_control(WC_EDITW, L"", WS_TABSTOP | ES_AUTOHSCROLL | ES_LEFT,
                                     WS_EX_CLIENTEDGE)),
        owner(o) {
    SetWindowSubclass(hwnd, edit_proc, 1, reinterpret_cast<DWORD_PTR>(o));
  }
  // Procedure and id together name the subclass, so both must match the constructor's. Afterwards
  // edit_proc can no longer be reached with the owner's pointer.
  ~EditNative() override { RemoveWindowSubclass(hwnd, edit_proc, 1); }
  win32::Size natural() const override { return {80, line_height(scale)}; }
  // An edit is reported when the focus leaves the box, not at each key, and also when the text is
  // unchanged.
  bool command(WORD code) override {
    // Disabling a box that holds the focus also takes the focus away, with the box
    // already disabled: that commits nothing, the window is busy.
    if (code == EN_KILLFOCUS && IsWindowEnabled(hwnd) && owner->on_change) {
      owner->on_change();
    }
    return code == EN_KILLFOCUS;
  }
  EditBox* owner;
};

struct PopupNative : Control::Native {
  explicit PopupNative(Popup* o)
      : Native(
            win32::create_control(WC_COMBOBOXW, L"", WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWNLIST)),
        owner(o) {}
  win32::Size natural() const override { return {80, line_height(scale)}; }
  // The window's height is that of the field and its open list together.
  void place(int left, int top, int w, int h) override {
    // The base call comes first because the move below reads the members x, y, width and height
    // rather than the arguments. A height of 24 becomes 224 before scaling, which leaves 200 for
    // the list.
    Native::place(left, top, w, h);
    MoveWindow(hwnd, win32::px(x, scale), win32::px(y, scale), win32::px(width, scale),
               win32::px(height + 200, scale), TRUE);
  }
  bool command(WORD code) override {
    // Sent for the user's picks only; CB_SETCURSEL sends nothing.
    if (code == CBN_SELCHANGE && owner->on_select) {
      owner->on_select();
    }
    return code == CBN_SELCHANGE;
  }
  Popup* owner;
};

// A text cut with an ellipsis at its end; it asks for no width of its own.
struct LabelNative : Control::Native {
  LabelNative()
      : Native(win32::create_control(WC_STATICW, L"", SS_LEFT | SS_NOPREFIX | SS_ENDELLIPSIS)) {}
  win32::Size natural() const override { return {0, line_height(scale)}; }
};

struct BarNative : Control::Native {
  BarNative() : Native(win32::create_control(PROGRESS_CLASSW, L"", 0)) {
    SendMessageW(hwnd, PBM_SETRANGE32, 0, ProgressBar::kSteps);
    SendMessageW(hwnd, PBM_SETPOS, 0, 0);
  }
  // A line of 24 gives a bar of 18, with 3 left above and below. As a line is at least 16, the bar
  // is at least 10.
  win32::Size natural() const override { return {100, line_height(scale) - 6}; }
  bool indeterminate = false;
};

// The cast is unchecked: N must be the type that the control's own constructor created.
template <class N>
N* as(const Control* c) {
  return static_cast<N*>(c->native());
}

}  // namespace

// The native struct is built before the Control base, so it may store this pointer but not use it
// yet.
PushButton::PushButton(const char* caption)
    : Control(std::make_unique<ButtonNative>(this, caption)) {}

void PushButton::set_caption(const char* caption) {
  SetWindowTextW(native()->hwnd, win32::wide(caption).c_str());
}

std::string PushButton::caption() const {
  return win32::window_text(native()->hwnd);
}

EditBox::EditBox() : Control(std::make_unique<EditNative>(this)) {}

// Setting the text does not move the focus, so on_change is not called for it.
void EditBox::set_text(const char* text) {
  SetWindowTextW(native()->hwnd, win32::wide(text).c_str());
}

std::string EditBox::text_utf8() const {
  return win32::window_text(native()->hwnd);
}

void EditBox::set_read_only(bool read_only) {
  SendMessageW(native()->hwnd, EM_SETREADONLY, read_only ? TRUE : FALSE, 0);
}

void EditBox::set_centered(bool centered) {
  HWND hwnd = native()->hwnd;
  LONG_PTR style = GetWindowLongPtrW(hwnd, GWL_STYLE);
  // ES_LEFT is zero, so left alignment is the absence of the other two bits; both are cleared
  // before one may be set.
  style = (style & ~static_cast<LONG_PTR>(ES_CENTER | ES_RIGHT)) | (centered ? ES_CENTER : ES_LEFT);
  SetWindowLongPtrW(hwnd, GWL_STYLE, style);
  // A style change alone does not redraw the text.
  InvalidateRect(hwnd, nullptr, TRUE);
}

Label::Label() : Control(std::make_unique<LabelNative>()) {}

void Label::set_text(const char* text) {
  SetWindowTextW(native()->hwnd, win32::wide(text).c_str());
}

std::string Label::text_utf8() const {
  return win32::window_text(native()->hwnd);
}

Popup::Popup() : Control(std::make_unique<PopupNative>(this)) {}

void Popup::append(const char* text) {
  HWND hwnd = native()->hwnd;
  // The converted string lives until the end of this statement, which is long enough because the
  // box copies it.
  SendMessageW(hwnd, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(win32::wide(text).c_str()));
  // The first entry is selected at once, also after remove_all, so that a filled popup does not
  // show an empty field. on_select is not called for it.
  if (SendMessageW(hwnd, CB_GETCOUNT, 0, 0) == 1) {
    SendMessageW(hwnd, CB_SETCURSEL, 0, 0);
  }
}

void Popup::remove_all() {
  SendMessageW(native()->hwnd, CB_RESETCONTENT, 0, 0);
}

void Popup::select(int index) {
  // The test matters for -1 in particular, which CB_SETCURSEL takes as an order to clear the
  // selection. A bad index leaves the selection as it was.
  if (index >= 0 && index < count()) {
    SendMessageW(native()->hwnd, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
  }
}

int Popup::selected() const {
  auto r = SendMessageW(native()->hwnd, CB_GETCURSEL, 0, 0);
  // -1 means that nothing is selected, as in an empty popup.
  return r == CB_ERR ? -1 : static_cast<int>(r);
}

int Popup::count() const {
  return static_cast<int>(SendMessageW(native()->hwnd, CB_GETCOUNT, 0, 0));
}

std::string Popup::entry_text(int index) const {
  HWND hwnd = native()->hwnd;
  auto n = SendMessageW(hwnd, CB_GETLBTEXTLEN, static_cast<WPARAM>(index), 0);
  // An index outside the list ends here with an empty string.
  if (n == CB_ERR) {
    return {};
  }
  // The length leaves out the terminating null that CB_GETLBTEXT also writes, hence one more
  // character. The second call returns the length really copied, and that one is used for the
  // conversion.
  std::wstring text(static_cast<size_t>(n) + 1, L'\0');
  n = SendMessageW(hwnd, CB_GETLBTEXT, static_cast<WPARAM>(index),
                   reinterpret_cast<LPARAM>(text.data()));
  return win32::utf8(text.c_str(), static_cast<int>(n));
}

ProgressBar::ProgressBar() : Control(std::make_unique<BarNative>()) {}

void ProgressBar::set_value(float value) {
  float v = value >= 0.0f ? std::min(value, 1.0f) : 0.0f;  // NaN counts as 0
  // Adding a half rounds to the nearest step instead of down; 1.0 gives exactly kSteps.
  SendMessageW(native()->hwnd, PBM_SETPOS, static_cast<WPARAM>(v * kSteps + 0.5f), 0);
}

float ProgressBar::value_fraction() const {
  // While the marquee runs the position says nothing about progress, so 0 is reported.
  if (as<BarNative>(this)->indeterminate) {
    return 0.0f;
  }
  return static_cast<float>(SendMessageW(native()->hwnd, PBM_GETPOS, 0, 0)) / kSteps;
}

void ProgressBar::set_indeterminate(bool on) {
  auto* bar = as<BarNative>(this);
  // Repeated calls with the same state must not restart the animation or, when off, reset the
  // position to 0.
  if (on == bar->indeterminate) {
    return;
  }
  bar->indeterminate = on;
  HWND hwnd = bar->hwnd;
  LONG_PTR style = GetWindowLongPtrW(hwnd, GWL_STYLE);
  if (on) {
    // The bar heeds PBM_SETMARQUEE only with the style in place, so the style goes on before the
    // start and comes off after the stop. The 30 is the time between steps in milliseconds.
    SetWindowLongPtrW(hwnd, GWL_STYLE, style | PBS_MARQUEE);
    SendMessageW(hwnd, PBM_SETMARQUEE, TRUE, 30);
  } else {
    SendMessageW(hwnd, PBM_SETMARQUEE, FALSE, 0);
    SetWindowLongPtrW(hwnd, GWL_STYLE, style & ~static_cast<LONG_PTR>(PBS_MARQUEE));
    // The bar starts again from empty; a value shown before the marquee has to be set anew.
    SendMessageW(hwnd, PBM_SETPOS, 0, 0);
  }
}

bool ProgressBar::indeterminate() const {
  return as<BarNative>(this)->indeterminate;
}
