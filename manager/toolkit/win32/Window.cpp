/*
 * Runs a top-level window whose client area takes the natural size of the one panel it holds.
 * Window::Native owns the HWND and keeps its own address in the window's user data, where
 * window_proc finds it again to turn messages into the owner's callbacks. Panel sizes are in units
 * of 96 dpi, and scale converts between them and pixels. set_panel attaches the panel and then
 * fits the frame round it, and a change of dpi repeats both steps with the new scale.
 */
#include "Window.h"

#include <windows.h>

#include <dbt.h>
#include <shellapi.h>

#include <cstdio>

#include "Layout.h"
#include "Native.h"

namespace {

constexpr const wchar_t* kWindowClass = L"v7.toolkit.window";
// No sizing border and no maximize box: the size comes from the panel. fit_to_panel must compute
// the frame with this same style.
constexpr DWORD kStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;

// The window's dots per inch: GetDpiForWindow where the system has it (Windows 10),
// else the screen's.
UINT dpi_of(HWND hwnd) {
  using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
  // Looked up at run time, once, because a direct import would keep the program from starting
  // where user32 lacks the function.
  static auto get = reinterpret_cast<GetDpiForWindowFn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
  if (get != nullptr) {
    if (UINT dpi = get(hwnd)) {
      return dpi;
    }
  }
  HDC dc = GetDC(nullptr);
  int dpi = GetDeviceCaps(dc, LOGPIXELSY);
  ReleaseDC(nullptr, dc);
  return dpi > 0 ? static_cast<UINT>(dpi) : 96;
}

LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  // Null while CreateWindowExW is still sending its first messages and again during destruction;
  // those go to the default handling.
  auto* self = reinterpret_cast<Window::Native*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  LRESULT result = 0;
  if (win32::route(message, wparam, lparam, &result)) {
    return result;
  }
  if (self != nullptr) {
    switch (message) {
      case WM_CLOSE:
        // Never vetoed, and never destroyed here: the program destroys the window.
        if (self->owner->on_close) {
          self->owner->on_close();
        }
        return 0;
      case WM_SIZE:
        // Minimizing reports a client area of 0 x 0, which is not passed on. Otherwise pixels
        // become panel units: 600 pixels at scale 1.5 give 400.
        if (self->owner->on_resize && wparam != SIZE_MINIMIZED) {
          self->owner->on_resize(static_cast<float>(LOWORD(lparam) / self->scale),
                                 static_cast<float>(HIWORD(lparam) / self->scale));
        }
        return 0;
      case WM_DROPFILES: {
        auto drop = reinterpret_cast<HDROP>(wparam);
        // Only the first dropped file is taken. n leaves out the terminating null, hence the
        // buffer of n + 1 and the resize back to n.
        const UINT n = DragQueryFileW(drop, 0, nullptr, 0);
        if (n > 0 && self->owner->on_file_dropped) {
          std::wstring path(n + 1, L'\0');
          DragQueryFileW(drop, 0, path.data(), n + 1);
          path.resize(n);
          // The path is copied by now, so the drop handle is released before the callback, however
          // long that runs.
          DragFinish(drop);
          self->owner->on_file_dropped(win32::utf8(path.c_str()).c_str());
        } else {
          DragFinish(drop);
        }
        return 0;
      }
      case WM_DEVICECHANGE:
        // A device of the watched class came or went.
        if ((wparam == DBT_DEVICEARRIVAL || wparam == DBT_DEVICEREMOVECOMPLETE) && lparam != 0 &&
            reinterpret_cast<DEV_BROADCAST_HDR*>(lparam)->dbch_devicetype ==
                DBT_DEVTYP_DEVICEINTERFACE &&
            self->owner->on_devices_changed) {
          self->owner->on_devices_changed();
        }
        return TRUE;
      case WM_DPICHANGED: {
        // The new dpi: 144 gives a scale of 1.5. It is set before attach and fit_to_panel, which
        // both use it.
        self->scale = HIWORD(wparam) / 96.0;
        if (Layout* panel = self->owner->panel()) {
          panel->native()->attach(hwnd, self->scale);
        }
        const RECT* suggested = reinterpret_cast<const RECT*>(lparam);
        // Only the suggested position is used; the size follows from the panel just below.
        SetWindowPos(hwnd, nullptr, suggested->left, suggested->top, 0, 0,
                     SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOSIZE);
        self->fit_to_panel();
        return 0;
      }
      default:
        break;
    }
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

}  // namespace

Window::Native::Native(Window* o) : owner(o) {
  win32::ensure_started();
  static bool registered = false;
  if (!registered) {
    registered = true;
    WNDCLASSEXW c = {};
    c.cbSize = sizeof c;
    c.lpfnWndProc = window_proc;
    c.hInstance = GetModuleHandleW(nullptr);
    c.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    // A system colour is passed as a class brush by its index plus one.
    c.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    c.hIcon = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1));
    c.lpszClassName = kWindowClass;
    RegisterClassExW(&c);
  }
  // The 100 x 100 size holds until a panel is set, and without WS_VISIBLE the window stays hidden
  // until show_window.
  hwnd = CreateWindowExW(0, kWindowClass, L"", kStyle, CW_USEDEFAULT, CW_USEDEFAULT, 100, 100,
                         nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  scale = dpi_of(hwnd) / 96.0;
  // From here on messages reach the owner. scale is set first because WM_SIZE divides by it.
  SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  // A file dropped on any control of the window comes here.
  DragAcceptFiles(hwnd, TRUE);
}

Window::Native::~Native() {
  if (devices != nullptr) {
    UnregisterDeviceNotification(devices);
  }
  // Cleared first, so the messages DestroyWindow sends no longer reach the owner's callbacks.
  SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
  DestroyWindow(hwnd);
}

void Window::Native::fit_to_panel() {
  Layout* panel = owner->panel();
  if (panel == nullptr) {
    return;
  }
  win32::Size size = panel->native()->natural();
  // Starts as the client area in pixels and grows outwards, so left and top may turn negative.
  // With left at -3 and right at 603 the outer width is 606.
  RECT frame = {0, 0, win32::px(size.width, scale), win32::px(size.height, scale)};
  AdjustWindowRectEx(&frame, kStyle, FALSE, 0);
  SetWindowPos(hwnd, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  panel->native()->place(0, 0, size.width, size.height);
}

Window::Window() : native_(std::make_unique<Native>(this)) {}

Window::~Window() {
  // The controls go before the window that holds them.
  delete panel_;
  // native_ is destroyed after this body, so a message arriving until then must find no panel.
  panel_ = nullptr;
}

// The window owns the panel from here on, as its destructor deletes it. The panel must not be
// null.
void Window::set_panel(Layout* panel) {
  panel_ = panel;
  panel->native()->attach(native_->hwnd, native_->scale);
  native_->fit_to_panel();
}

void Window::set_title(const char* title) {
  SetWindowTextW(native_->hwnd, win32::wide(title).c_str());
}

void Window::set_origin(int x, int y) {
  SetWindowPos(native_->hwnd, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void Window::show_window() {
  ShowWindow(native_->hwnd, SW_SHOW);
  UpdateWindow(native_->hwnd);
}

void Window::watch_devices(const char* interface_class) {
  if (native_->devices != nullptr) {
    return;
  }
  DEV_BROADCAST_DEVICEINTERFACE_W filter = {};
  filter.dbcc_size = sizeof filter;
  filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  unsigned long data1 = 0;
  unsigned int data2 = 0;
  unsigned int data3 = 0;
  unsigned int b[8] = {};
  // All 11 fields must parse. "{00112233-4455-6677-8899-aabbccddeeff}" gives data1 0x00112233 and
  // b[0] 0x88, b[1] 0x99. On a mismatch devices stays null, so a later call can still register.
  if (std::sscanf(interface_class, "{%8lx-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x}", &data1, &data2,
                  &data3, &b[0], &b[1], &b[2], &b[3], &b[4], &b[5], &b[6], &b[7]) != 11) {
    return;
  }
  filter.dbcc_classguid.Data1 = static_cast<DWORD>(data1);
  filter.dbcc_classguid.Data2 = static_cast<WORD>(data2);
  filter.dbcc_classguid.Data3 = static_cast<WORD>(data3);
  for (int i = 0; i < 8; ++i) {
    filter.dbcc_classguid.Data4[i] = static_cast<BYTE>(b[i]);
  }
  native_->devices =
      RegisterDeviceNotificationW(native_->hwnd, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
}
