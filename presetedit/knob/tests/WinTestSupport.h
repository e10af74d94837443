// Helpers for tests of Windows controls under wine: delivering input as the message loop
// would, and reading back what a control painted.
#pragma once

#include <windows.h>

#include <string>

#include "KnobProbe.h"

namespace wintest {

inline WORD VirtualKey(knobtest::Key key) {
  switch (key) {
    case knobtest::Key::PageUp:
      return VK_PRIOR;
    case knobtest::Key::PageDown:
      return VK_NEXT;
    case knobtest::Key::Home:
      return VK_HOME;
    case knobtest::Key::End:
      return VK_END;
    case knobtest::Key::Left:
      return VK_LEFT;
    case knobtest::Key::Right:
      return VK_RIGHT;
    case knobtest::Key::Up:
      return VK_UP;
    case knobtest::Key::Down:
      return VK_DOWN;
    case knobtest::Key::Other:
      break;
  }
  return VK_F5;  // a key no control here uses
}

// Runs every message waiting for this thread, through the dialog manager of `dialog`.
inline void Pump(HWND dialog = nullptr) {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (dialog && IsDialogMessageW(dialog, &msg)) {
      continue;
    }
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

// One key message to the focused control, handled as the editor's message loop handles it.
inline void Deliver(HWND dialog, UINT message, WPARAM key) {
  MSG msg{};
  msg.hwnd = GetFocus();
  msg.message = message;
  msg.wParam = key;
  msg.lParam = message == WM_KEYUP ? static_cast<LPARAM>(0xC0000001) : 1;
  if (!IsDialogMessageW(dialog, &msg)) {
    DispatchMessageW(&msg);
  }
  Pump(dialog);
}

inline void TypeKey(HWND dialog, WORD key) {
  Deliver(dialog, WM_KEYDOWN, key);
  Deliver(dialog, WM_KEYUP, key);
}

// The dialog manager translates the key into its character, as TranslateMessage does.
inline void TypeCharacter(HWND dialog, wchar_t c) {
  const WORD key = static_cast<WORD>(VkKeyScanW(c) & 0xFF);
  Deliver(dialog, WM_KEYDOWN, key);
  Deliver(dialog, WM_KEYUP, key);
}

inline std::string Narrow(const std::wstring& wide) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr,
                                    0, nullptr, nullptr);
  std::string utf8(static_cast<size_t>(n > 0 ? n : 0), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), n,
                      nullptr, nullptr);
  return utf8;
}

inline std::wstring Widen(const std::string& utf8) {
  const int n =
      MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(n > 0 ? n : 0), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), n);
  return wide;
}

inline std::string Text(HWND window) {
  std::wstring text(static_cast<size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
  text.resize(
      static_cast<size_t>(GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
  return Narrow(text);
}

// Bounds of a child window in its parent's client coordinates.
inline RECT BoundsInParent(HWND window) {
  RECT r{};
  GetWindowRect(window, &r);
  MapWindowPoints(HWND_DESKTOP, GetParent(window), reinterpret_cast<POINT*>(&r), 2);
  return r;
}

// What a control paints, asked for with WM_PRINTCLIENT into a bitmap of its client size.
class Snapshot {
 public:
  explicit Snapshot(HWND window) {
    RECT r{};
    GetClientRect(window, &r);
    HDC screen = GetDC(nullptr);
    dc_ = CreateCompatibleDC(screen);
    bitmap_ = CreateCompatibleBitmap(screen, r.right, r.bottom);
    ReleaseDC(nullptr, screen);
    old_ = SelectObject(dc_, bitmap_);
    HBRUSH magenta = CreateSolidBrush(RGB(255, 0, 255));
    FillRect(dc_, &r, magenta);
    DeleteObject(magenta);
    SendMessageW(window, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(dc_), PRF_CLIENT);
  }
  ~Snapshot() {
    SelectObject(dc_, old_);
    DeleteObject(bitmap_);
    DeleteDC(dc_);
  }
  Snapshot(const Snapshot&) = delete;
  Snapshot& operator=(const Snapshot&) = delete;
  COLORREF Pixel(POINT p) const { return GetPixel(dc_, p.x, p.y); }

 private:
  HDC dc_;
  HBITMAP bitmap_;
  HGDIOBJ old_;
};

// A plain top-level window to hold controls under test, shown and active.
HWND CreateTestWindow(int width, int height);

}  // namespace wintest
