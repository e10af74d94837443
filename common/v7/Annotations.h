// Active Accessibility's annotations: names and values a screen reader reads for controls
// that have no caption of their own. Where the system has no annotation service, nothing is
// annotated and the caller keeps what it would have said.
#pragma once

#ifdef _WIN32
#include <windows.h>

#include <initguid.h>
#include <oleacc.h>

#include <string>

namespace v7 {

// One service for the whole program, created on first use.
inline IAccPropServices* AccessibilityAnnotations() {
  static IAccPropServices* services = [] {
    IAccPropServices* s = nullptr;
    // Apartment-threaded, as a window thread is; a caller that set up COM otherwise keeps
    // its choice.
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (FAILED(CoCreateInstance(CLSID_AccPropServices, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IAccPropServices, reinterpret_cast<void**>(&s)))) {
      s = nullptr;
    }
    return s;
  }();
  return services;
}

// Sets property (PROPID_ACC_NAME, PROPID_ACC_VALUE, ...) of the control's client object.
inline void Annotate(HWND control, MSAAPROPID property, const std::wstring& text) {
  if (IAccPropServices* services = AccessibilityAnnotations()) {
    services->SetHwndPropStr(control, static_cast<DWORD>(OBJID_CLIENT), CHILDID_SELF, property,
                             text.c_str());
  }
}

}  // namespace v7
#endif
