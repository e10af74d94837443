/*
 * Holds what the Windows controls share: text conversion, start-up registration, fonts by scale,
 * and the link from a window handle to its native object. That link is a window property set when
 * a Control::Native is constructed; route() reads it to hand a message to the virtual command or
 * notify handler. The base place, attach and apply_enabled record the new state first and then act
 * on the window if there is one.
 */
#include "Native.h"

#include <windows.h>

#include <commctrl.h>

#include <cmath>
#include <map>

namespace win32 {
namespace {

// The destructor of Control::Native spells this name out again, so the two must change together.
constexpr const wchar_t* kNativeProp = L"v7.toolkit.native";
constexpr const wchar_t* kParkingClass = L"v7.toolkit.parking";

// Controls send their notifications to their parent while parked too, so this window routes them
// like any other.
LRESULT CALLBACK parking_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  LRESULT result = 0;
  if (route(message, wparam, lparam, &result)) {
    return result;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

}  // namespace

std::wstring wide(const char* utf8) {
  if (utf8 == nullptr || *utf8 == '\0') {
    return {};
  }
  // With length -1 the count includes the terminator: "abc" gives n = 4, and the resize after the
  // conversion cuts the string back to 3.
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, nullptr, 0);
  if (n <= 0) {
    return {};
  }
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8, -1, out.data(), n);
  out.resize(static_cast<size_t>(n - 1));
  return out;
}

std::string utf8(const wchar_t* text, int length) {
  if (text == nullptr || length == 0 || (length < 0 && *text == L'\0')) {
    return {};
  }
  // A negative length means terminated text and counts the terminator, which is cut off below. An
  // explicit length counts only the characters given, so nothing is cut then.
  int n = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
  if (n <= 0) {
    return {};
  }
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), n, nullptr, nullptr);
  if (length < 0) {
    out.resize(static_cast<size_t>(n - 1));  // the terminator
  }
  return out;
}

std::string window_text(HWND hwnd) {
  int n = GetWindowTextLengthW(hwnd);
  std::wstring text(static_cast<size_t>(n) + 1, L'\0');
  // The first length may be larger than the text, so the number really copied replaces it.
  n = GetWindowTextW(hwnd, text.data(), n + 1);
  return utf8(text.c_str(), n);
}

// Repeated calls return at once, so parking_window() can call this without knowing whether
// start-up has run.
void ensure_started() {
  static bool started = false;
  if (started) {
    return;
  }
  started = true;
  INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_STANDARD_CLASSES | ICC_LISTVIEW_CLASSES |
                                                        ICC_PROGRESS_CLASS | ICC_WIN95_CLASSES};
  InitCommonControlsEx(&controls);
  WNDCLASSEXW parking = {};
  parking.cbSize = sizeof parking;
  parking.lpfnWndProc = parking_proc;
  parking.hInstance = GetModuleHandleW(nullptr);
  parking.lpszClassName = kParkingClass;
  RegisterClassExW(&parking);
}

HWND parking_window() {
  static HWND hwnd = nullptr;
  if (hwnd == nullptr) {
    ensure_started();
    // Without WS_VISIBLE the popup never shows, and neither do its children, although they are
    // created visible.
    hwnd = CreateWindowExW(0, kParkingClass, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                           GetModuleHandleW(nullptr), nullptr);
  }
  return hwnd;
}

HFONT font_for(double scale) {
  static std::map<int, HFONT> fonts;
  // Fonts are kept by whole dots per inch: scale 1.25 gives key 120, and scales that round to the
  // same key share one font.
  const int key = static_cast<int>(std::lround(scale * 96));
  auto it = fonts.find(key);
  if (it != fonts.end()) {
    return it->second;
  }
  // The system's message font, at the window's dots per inch rather than the screen's.
  NONCLIENTMETRICSW metrics = {};
  metrics.cbSize = sizeof metrics;
  LOGFONTW face = {};
  HDC screen = GetDC(nullptr);
  const int screen_dpi = GetDeviceCaps(screen, LOGPIXELSY);
  ReleaseDC(nullptr, screen);
  if (SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0) &&
      screen_dpi > 0) {
    face = metrics.lfMessageFont;
    // The system gives the height in pixels for the screen's resolution: -12 at 96 becomes -18 for
    // key 144.
    face.lfHeight = MulDiv(face.lfHeight, key, screen_dpi);
  } else {
    lstrcpynW(face.lfFaceName, L"MS Shell Dlg 2", LF_FACESIZE);
    // This is 8 points in pixels, negative to mean character height: key 96 gives -11.
    face.lfHeight = -MulDiv(8, key, 72);
  }
  face.lfWidth = 0;
  HFONT font = CreateFontIndirectW(&face);
  fonts[key] = font;
  return font;
}

Control::Native* native_of(HWND hwnd) {
  return hwnd == nullptr ? nullptr : static_cast<Control::Native*>(GetPropW(hwnd, kNativeProp));
}

void bind(HWND hwnd, Control::Native* native) {
  SetPropW(hwnd, kNativeProp, native);
}

// Size and font are provisional: attach() sets the font for the real scale and place() sets the
// rectangle.
HWND create_control(const wchar_t* window_class, const wchar_t* text, DWORD style, DWORD ex_style) {
  HWND hwnd = CreateWindowExW(ex_style, window_class, text, WS_CHILD | WS_VISIBLE | style, 0, 0, 10,
                              10, parking_window(), nullptr, GetModuleHandleW(nullptr), nullptr);
  SendMessageW(hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(font_for(1.0)), FALSE);
  return hwnd;
}

// A WM_COMMAND with a zero lparam comes from a menu or an accelerator and has no control to go to.
// The handler's own answer is returned, so a control may still leave the message to the default
// handling.
bool route(UINT message, WPARAM wparam, LPARAM lparam, LRESULT* result) {
  if (message == WM_COMMAND && lparam != 0) {
    if (Control::Native* n = native_of(reinterpret_cast<HWND>(lparam))) {
      *result = 0;
      return n->command(HIWORD(wparam));
    }
  } else if (message == WM_NOTIFY) {
    auto* header = reinterpret_cast<NMHDR*>(lparam);
    if (Control::Native* n = native_of(header->hwndFrom)) {
      *result = 0;
      return n->notify(header, result);
    }
  }
  return false;
}

}  // namespace win32

Control::Native::Native(HWND h) : hwnd(h) {
  if (hwnd != nullptr) {
    win32::bind(hwnd, this);
  }
}

Control::Native::~Native() {
  if (hwnd != nullptr) {
    // The property goes first, so that a notification sent while the window is being destroyed
    // does not reach an object already half destroyed.
    RemovePropW(hwnd, L"v7.toolkit.native");
    DestroyWindow(hwnd);
  }
}

void Control::Native::place(int left, int top, int w, int h) {
  x = left;
  y = top;
  width = w;
  height = h;
  if (hwnd != nullptr) {
    MoveWindow(hwnd, win32::px(x, scale), win32::px(y, scale), win32::px(width, scale),
               win32::px(height, scale), TRUE);
  }
}

// Only parent and font change here. The window keeps its old device rectangle until place() is
// called with the new scale in force.
void Control::Native::attach(HWND new_parent, double new_scale) {
  parent = new_parent;
  scale = new_scale;
  if (hwnd != nullptr) {
    SetParent(hwnd, new_parent);
    SendMessageW(hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(win32::font_for(scale)), TRUE);
  }
}

void Control::Native::apply_enabled(bool enclosing) {
  enclosing_enabled = enclosing;
  if (hwnd != nullptr) {
    // A disabled parent window does not disable its children: each control is switched.
    EnableWindow(hwnd, effective_enabled());
  }
}

Control::Control(std::unique_ptr<Native> native) : native_(std::move(native)) {}
Control::~Control() = default;
