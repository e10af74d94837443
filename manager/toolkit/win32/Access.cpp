// Names for screen readers and hints under the pointer. The name goes to Active
// Accessibility as the control's annotated name, which is what a screen reader reads
// for a box without a caption; where the system has no annotation service the name
// is only kept.
#include <windows.h>

#include <commctrl.h>

#include "Native.h"
#include "v7/Annotations.h"

namespace win32 {

HWND tooltip_window() {
  static HWND tips = [] {
    HWND h = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP,
                             CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                             parking_window(), nullptr, GetModuleHandleW(nullptr), nullptr);
    SendMessageW(h, TTM_SETMAXTIPWIDTH, 0, 400);
    return h;
  }();
  return tips;
}

}  // namespace win32

void Control::set_accessible_name(const char* name) {
  native_->accessible_name = name;
  HWND hwnd = native_->hwnd;
  if (hwnd == nullptr) {
    return;
  }
  v7::Annotate(hwnd, PROPID_ACC_NAME, win32::wide(name));
}

void Control::set_tooltip(const char* text) {
  const bool added = !native_->tooltip.empty();
  native_->tooltip = text;
  HWND hwnd = native_->hwnd;
  if (hwnd == nullptr) {
    return;
  }
  std::wstring wide = win32::wide(text);
  TOOLINFOW tool = {};
  tool.cbSize = sizeof tool;
  tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
  tool.hwnd = win32::parking_window();
  tool.uId = reinterpret_cast<UINT_PTR>(hwnd);
  tool.lpszText = wide.data();
  SendMessageW(win32::tooltip_window(), added ? TTM_UPDATETIPTEXTW : TTM_ADDTOOLW, 0,
               reinterpret_cast<LPARAM>(&tool));
}
