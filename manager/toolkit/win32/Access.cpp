// Names for screen readers and hints under the pointer. The name goes to Active
// Accessibility as the control's annotated name, which is what a screen reader reads
// for a box without a caption; where the system has no annotation service the name
// is only kept.
#include <windows.h>

#include <commctrl.h>
#include <initguid.h>
#include <oleacc.h>

#include "Native.h"

namespace {

IAccPropServices* annotations() {
  static IAccPropServices* services = [] {
    IAccPropServices* s = nullptr;
    // Apartment-threaded, as a window thread is; a caller that set up COM otherwise
    // keeps its choice.
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (FAILED(CoCreateInstance(CLSID_AccPropServices, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IAccPropServices, reinterpret_cast<void**>(&s)))) {
      s = nullptr;
    }
    return s;
  }();
  return services;
}

}  // namespace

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
  if (IAccPropServices* services = annotations()) {
    std::wstring text = win32::wide(name);
    services->SetHwndPropStr(hwnd, static_cast<DWORD>(OBJID_CLIENT), CHILDID_SELF, PROPID_ACC_NAME,
                             text.c_str());
  }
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
