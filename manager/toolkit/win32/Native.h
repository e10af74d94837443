// The Windows backend's side of the neutral handles. Every control is one child window;
// a layout has no window of its own and places the windows of its cells. Controls are
// made at once under a hidden parking window and moved under the main window when the
// panel is given to it. WM_COMMAND and WM_NOTIFY are routed by the control's own window
// handle to its native object, whichever window receives them. Sizes held here are the
// toolkit's logical pixels; `scale` turns them into the window's device pixels.
#pragma once

#include <windows.h>

#include <string>

#include "Control.h"
#include "Window.h"

namespace win32 {

struct Size {
  int width = 0;
  int height = 0;
};

std::wstring wide(const char* utf8);
std::string utf8(const wchar_t* text, int length = -1);
std::string window_text(HWND hwnd);

// The hidden window that holds controls not yet placed in a window.
HWND parking_window();
// Registers the window classes and the common controls, once.
void ensure_started();

// The message font at `scale` (1 at 96 dots per inch); kept for the program's life.
HFONT font_for(double scale);

// The routing of a window's WM_COMMAND and WM_NOTIFY to the controls' natives. True
// when handled, with *result set.
bool route(UINT message, WPARAM wparam, LPARAM lparam, LRESULT* result);

inline int px(int logical, double scale) {
  return static_cast<int>(logical * scale + 0.5);
}

}  // namespace win32

struct Control::Native {
  explicit Native(HWND hwnd = nullptr);
  virtual ~Native();
  Native(const Native&) = delete;
  Native& operator=(const Native&) = delete;

  // Natural size, in logical pixels.
  virtual win32::Size natural() const = 0;
  // Puts the control at (x, y, width, height) of the window's client area, logical.
  virtual void place(int x, int y, int width, int height);
  // Moves it under `parent` at the parent's scale.
  virtual void attach(HWND parent, double scale);
  // Applies the enabled state: its own and every enclosing layout cell's.
  virtual void apply_enabled(bool enclosing);

  virtual bool command(WORD /*code*/) { return false; }
  virtual bool notify(NMHDR* /*header*/, LRESULT* /*result*/) { return false; }

  bool effective_enabled() const { return own_enabled && enclosing_enabled; }

  HWND hwnd;
  HWND parent = nullptr;
  double scale = 1.0;
  bool own_enabled = true;                  // the layout cell's state, set by enable_cell
  bool enclosing_enabled = true;            // every enclosing cell's
  int x = 0, y = 0, width = 0, height = 0;  // where it was placed, logical
  // As given to set_accessible_name and set_tooltip.
  std::string accessible_name;
  std::string tooltip;
};

struct Window::Native {
  explicit Native(Window* owner);
  ~Native();
  // The panel's natural size becomes the client size; the panel is placed in it.
  void fit_to_panel();

  Window* owner;
  HWND hwnd = nullptr;
  double scale = 1.0;
  HDEVNOTIFY devices = nullptr;  // the device-change registration, if any
};

namespace win32 {
// The native object of a control window (null for another window).
Control::Native* native_of(HWND hwnd);
// Creates a child control window under the parking window, with the message font.
HWND create_control(const wchar_t* window_class, const wchar_t* text, DWORD style,
                    DWORD ex_style = 0);
// Ties the control window to its native object for the routing.
void bind(HWND hwnd, Control::Native* native);
// The one tooltip window of the program; every control's hint is a tool of it, by the
// control's window handle.
HWND tooltip_window();
}  // namespace win32
