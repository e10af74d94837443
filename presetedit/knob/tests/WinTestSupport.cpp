/*
 * Supplies the top-level window that holds controls under test. CreateTestWindow registers the
 * window class, creates and shows a window, then drains the message queue before returning it.
 * TestWindowProc counts popup menus opened on that window in its MenusOpened property, so the
 * count lives and is read per window.
 */
#include "WinTestSupport.h"

#include <commctrl.h>

namespace wintest {
namespace {

LRESULT CALLBACK TestWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // A property not yet set reads as null, so the count starts from 0 without any setup.
  if (message == WM_INITMENUPOPUP) {
    // A popup menu opened on the window: note it and close it again, so no test waits in
    // the menu's loop.
    SetPropW(
        window, L"MenusOpened",
        reinterpret_cast<HANDLE>(reinterpret_cast<INT_PTR>(GetPropW(window, L"MenusOpened")) + 1));
    EndMenu();
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

HWND CreateTestWindow(int width, int height) {
  // The static initializer runs once per process; registering the same class name again would
  // fail.
  static const bool registered = [] {
    const INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX),
                                        ICC_STANDARD_CLASSES | ICC_UPDOWN_CLASS | ICC_BAR_CLASSES};
    InitCommonControlsEx(&controls);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = TestWindowProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = L"V7TestWindow";
    return RegisterClassExW(&wc) != 0;
  }();
  (void)registered;
  HWND window =
      CreateWindowExW(WS_EX_CONTROLPARENT, L"V7TestWindow", L"test", WS_OVERLAPPEDWINDOW, 0, 0,
                      width, height, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  ShowWindow(window, SW_SHOW);
  SetForegroundWindow(window);
  Pump();
  return window;
}

}  // namespace wintest
