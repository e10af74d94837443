// How the knob's events map to window messages:
//
//   WM_CREATE          SetSteps, CalcAngle: the real angle once the window exists
//   WM_SIZE            keep the control square
//   WM_SETFOCUS        PaintState; OnEnter when the focus comes from outside the knob
//   WM_KILLFOCUS       end a drag, spring back, PaintState; OnExit when the focus moves to
//                      another control of the same window (not when the program is left)
//   WM_GETDLGCODE      the arrow keys reach WM_KEYDOWN instead of moving the focus
//   WM_MOUSELEAVE      end the label preview
//   WM_ENABLE          PaintState, the label follows
//   WM_SHOWWINDOW      the label follows
//   WM_SETTEXT         the caption: refresh the position label
//   WM_CONTEXTMENU     PopupMenu at the pointer
//   WM_MOUSEWHEEL      a position a notch, PageSize with Shift
//   WM_PAINT           Paint; WM_PRINTCLIENT paints into the given surface
//   WM_xBUTTONDOWN/UP, WM_MOUSEMOVE   MouseDown, MouseMove, MouseUp; OnClick on a left
//                      release over the knob after a left press on it
//   WM_KEYDOWN, WM_CHAR, WM_KEYUP     OnKeyDown and the key table, OnKeyPress, OnKeyUp
//
// The indicator is drawn incrementally: a position change erases the line last drawn and
// draws the new one straight onto the window, without repainting the dial.

#include "TKnob.h"

#include <commctrl.h>
#include <windowsx.h>

#include <cwchar>

#include "KnobMath.h"

namespace {

constexpr wchar_t kClassName[] = L"TKnob";

// Pens and brushes selected for one drawing step, restored and freed after it.
class Pen {
 public:
  Pen(HDC dc, COLORREF color, int width) : dc_(dc), pen_(CreatePen(PS_SOLID, width, color)) {
    old_ = SelectObject(dc_, pen_);
  }
  ~Pen() {
    SelectObject(dc_, old_);
    DeleteObject(pen_);
  }
  Pen(const Pen&) = delete;
  Pen& operator=(const Pen&) = delete;

 private:
  HDC dc_;
  HPEN pen_;
  HGDIOBJ old_;
};

class Brush {
 public:
  Brush(HDC dc, HBRUSH brush) : dc_(dc), old_(SelectObject(dc, brush)) {}
  ~Brush() { SelectObject(dc_, old_); }
  Brush(const Brush&) = delete;
  Brush& operator=(const Brush&) = delete;

 private:
  HDC dc_;
  HGDIOBJ old_;
};

void Line(HDC dc, POINT from, POINT to) {
  const POINT points[2] = {from, to};
  Polyline(dc, points, 2);
}

POINT Offset(POINT p) {
  return POINT{p.x + 1, p.y + 1};
}

POINT ToPoint(knob::Point p) {
  return POINT{p.x, p.y};
}

}  // namespace

TKnob::TKnob() : FLineColor(GetSysColor(COLOR_ACTIVECAPTION)) {
  static const bool registered = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    // No CS_HREDRAW/CS_VREDRAW: a resize invalidates what it must itself.
    wc.lpfnWndProc = &TKnob::WindowProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.lpszClassName = kClassName;
    return RegisterClassExW(&wc) != 0;
  }();
  (void)registered;
}

TKnob::~TKnob() {
  if (FHandle) {
    DestroyWindow(FHandle);
  }
  ForgetLabel();
}

HWND TKnob::Create(HWND parent, int left, int top, int width, int height) {
  return CreateWindowExW(0, kClassName, FCaption.c_str(),
                         WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_CLIPSIBLINGS, left, top, width,
                         height, parent, nullptr, GetModuleHandleW(nullptr), this);
}

TKnob* TKnob::FromHandle(HWND window) {
  wchar_t name[16] = {};
  if (!window || GetClassNameW(window, name, 16) == 0 || std::wcscmp(name, kClassName) != 0) {
    return nullptr;
  }
  return reinterpret_cast<TKnob*>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

void TKnob::SetPosition(int value) {
  SetParams(value, FState.min, FState.max);
}

void TKnob::SetMin(int value) {
  SetParams(FState.position, value, FState.max);
}

void TKnob::SetMax(int value) {
  SetParams(FState.position, FState.min, value);
}

void TKnob::SetParams(int value, int min, int max) {
  FState.SetParams(value, min, max);
  PaintLayer(&TKnob::PaintIndicator);
  ShowPosition(FState.position);
  if (OnChange) {
    OnChange(this);
  }
}

void TKnob::SetSteps() {
  FState.SetSteps();
}

void TKnob::CalcAngle() {
  FState.CalcAngle();
}

int TKnob::CalcPosition(int angle) const {
  return FState.CalcPosition(angle);
}

void TKnob::ShowPosition(int value) {
  if (FPositionLabel) {
    const std::wstring text = std::to_wstring(value) + L' ' + FCaption;
    SetWindowTextW(FPositionLabel, text.c_str());
  }
}

void TKnob::SetSpringLoaded(bool value) {
  FSpringLoaded = value;
  if (value) {
    SetPosition(0);
  }
}

void TKnob::SetPositionLabel(HWND label) {
  if (label != FPositionLabel) {
    ForgetLabel();
    FPositionLabel = label;
    if (label) {
      SetWindowSubclass(label, &TKnob::LabelProc, 0, reinterpret_cast<DWORD_PTR>(this));
    }
  }
  if (FPositionLabel) {
    if (FHandle) {
      EnableWindow(FPositionLabel, IsWindowEnabled(FHandle));
    }
    ShowPosition(FState.position);
  }
}

void TKnob::ForgetLabel() {
  if (FPositionLabel) {
    RemoveWindowSubclass(FPositionLabel, &TKnob::LabelProc, 0);
    FPositionLabel = nullptr;
  }
}

LRESULT CALLBACK TKnob::LabelProc(HWND label, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                                  DWORD_PTR data) {
  if (message == WM_NCDESTROY) {
    reinterpret_cast<TKnob*>(data)->ForgetLabel();
  }
  return DefSubclassProc(label, message, wParam, lParam);
}

std::wstring TKnob::Caption() const {
  return FCaption;
}

void TKnob::SetCaption(const std::wstring& caption) {
  if (FHandle) {
    SetWindowTextW(FHandle, caption.c_str());  // WM_SETTEXT keeps it and refreshes the label
  } else {
    FCaption = caption;
  }
}

void TKnob::SetLineColor(COLORREF color) {
  if (color == FLineColor || color == GetSysColor(COLOR_BTNFACE)) {
    return;
  }
  FLineColor = color;
  if (FHandle) {
    InvalidateRect(FHandle, nullptr, FALSE);
  }
}

int TKnob::Width() const {
  RECT r{};
  GetClientRect(FHandle, &r);
  return r.right;
}

int TKnob::Height() const {
  RECT r{};
  GetClientRect(FHandle, &r);
  return r.bottom;
}

bool TKnob::Focused() const {
  return FHandle && GetFocus() == FHandle;
}

void TKnob::Paint(HDC dc) {
  PaintKnob(dc);
  PaintState(dc);
  PaintIndicator(dc);
}

void TKnob::PaintKnob(HDC dc) {
  const int w = Width();
  const int h = Height();
  {
    Pen pen(dc, GetSysColor(COLOR_BTNFACE), 1);
    Brush brush(dc, GetSysColorBrush(COLOR_BTNFACE));
    Ellipse(dc, 2, 2, w - 2, h - 2);
  }
  SetArcDirection(dc, AD_COUNTERCLOCKWISE);
  {
    Pen pen(dc, GetSysColor(COLOR_BTNHIGHLIGHT), 2);
    Arc(dc, 2, 2, w, h, w, 2, 2, h);
  }
  Pen pen(dc, GetSysColor(COLOR_BTNSHADOW), 2);
  Arc(dc, 1, 1, w - 1, h - 1, 1, h - 1, w - 1, 1);
}

void TKnob::PaintState(HDC dc) {
  const int w = Width();
  const int h = Height();
  const bool enabled = IsWindowEnabled(FHandle);
  const COLORREF black = RGB(0, 0, 0);
  const COLORREF shadow = GetSysColor(COLOR_BTNSHADOW);
  Brush hollow(dc, static_cast<HBRUSH>(GetStockObject(HOLLOW_BRUSH)));
  {
    Pen pen(dc, enabled ? black : shadow, 1);
    Ellipse(dc, 0, 0, w, h);
  }
  SetArcDirection(dc, AD_COUNTERCLOCKWISE);
  {
    Pen pen(dc, Focused() ? black : shadow, 1);
    Arc(dc, 0, 0, w, h, w, 0, 0, h);
  }
  if (FPositionLabel) {
    EnableWindow(FPositionLabel, enabled);
  }
}

void TKnob::PaintIndicator(HDC dc) {
  {
    Pen erase(dc, GetSysColor(COLOR_BTNFACE), 1);
    Line(dc, Offset(FLineStart), Offset(FLineEnd));
    Line(dc, FLineStart, FLineEnd);
  }
  const knob::Line line = knob::IndicatorLine(FState.angle, FRadius);
  FLineStart = ToPoint(line.start);
  FLineEnd = ToPoint(line.end);
  {
    Pen relief(dc, GetSysColor(COLOR_BTNHIGHLIGHT), 1);
    Line(dc, Offset(FLineStart), Offset(FLineEnd));
  }
  Pen pen(dc, FLineColor, 1);
  Line(dc, FLineStart, FLineEnd);
}

void TKnob::PaintLayer(void (TKnob::*layer)(HDC)) {
  // Straight onto the window, between paints; nothing to draw before the window exists.
  if (!FHandle || !IsWindowVisible(FHandle)) {
    return;
  }
  HDC dc = GetDC(FHandle);
  (this->*layer)(dc);
  ReleaseDC(FHandle, dc);
}

void TKnob::Resized(int width, int height) {
  const int n = knob::SquareSide(width, height, FSize);
  FSize = n;
  FRadius = n / 2;
  if (width != n || height != n) {
    SetWindowPos(FHandle, nullptr, 0, 0, n, n, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  InvalidateRect(FHandle, nullptr, FALSE);
}

void TKnob::MouseDown(int button, WPARAM keys, int x, int y) {
  if (button == VK_LBUTTON) {
    FPressed = true;
    SetCapture(FHandle);
    if (knob::InsideDial(x, y, Width(), Height())) {
      SetFocus(FHandle);
      FDragging = true;
      // No move need come before a press (a touch, a message sent by a program), so the angle
      // is taken from the press itself: the knob jumps to the position under the pointer.
      FMouseAngle = knob::PointerAngle(x, y, Width(), Height());
      SetPosition(CalcPosition(FMouseAngle));
      PaintLayer(&TKnob::PaintIndicator);
    }
  }
  if (OnMouseDown) {
    OnMouseDown(this, button, keys, x, y);
  }
}

void TKnob::MouseMove(WPARAM keys, int x, int y) {
  if (!FTrackingLeave) {
    TRACKMOUSEEVENT track{sizeof track, TME_LEAVE, FHandle, 0};
    FTrackingLeave = TrackMouseEvent(&track) != FALSE;
  }
  FMouseAngle = knob::PointerAngle(x, y, Width(), Height());
  const int p = CalcPosition(FMouseAngle);
  if (FDragging && p != FState.position) {
    SetPosition(p);
  }
  ShowPosition(p);
  if (OnMouseMove) {
    OnMouseMove(this, keys, x, y);
  }
}

void TKnob::MouseUp(int button, WPARAM keys, int x, int y) {
  if (FDragging) {
    if (FSpringLoaded) {
      SetPosition(0);
    } else {
      const int p = CalcPosition(FMouseAngle);
      if (p != FState.position) {
        SetPosition(p);
      }
    }
    FDragging = false;
  }
  const bool click =
      button == VK_LBUTTON && FPressed && x >= 0 && y >= 0 && x < Width() && y < Height();
  if (button == VK_LBUTTON) {
    FPressed = false;
    if (GetCapture() == FHandle) {
      ReleaseCapture();
    }
  }
  if (OnMouseUp) {
    OnMouseUp(this, button, keys, x, y);
  }
  if (click && OnClick) {
    OnClick(this);
  }
}

bool TKnob::KeyDown(WORD key) {
  if (OnKeyDown) {
    OnKeyDown(this, key);
  }
  knob::TurnKey turn;
  switch (key) {
    case 0:
      return true;  // cleared by the handler: nothing more happens
    case VK_PRIOR:
      turn = knob::TurnKey::PageUp;
      break;
    case VK_NEXT:
      turn = knob::TurnKey::PageDown;
      break;
    case VK_END:
      turn = knob::TurnKey::End;
      break;
    case VK_HOME:
      turn = knob::TurnKey::Home;
      break;
    case VK_LEFT:
    case VK_DOWN:
      turn = knob::TurnKey::StepDown;
      break;
    case VK_UP:
    case VK_RIGHT:
      turn = knob::TurnKey::StepUp;
      break;
    default:
      return false;
  }
  SetPosition(knob::KeyTarget(turn, FState.position, FState.min, FState.max, PageSize));
  return true;
}

void TKnob::FocusGained(HWND) {
  PaintLayer(&TKnob::PaintState);
  if (!FEntered) {
    FEntered = true;
    if (OnEnter) {
      OnEnter(this);
    }
  }
}

void TKnob::FocusLost(HWND to) {
  FDragging = false;
  if (FSpringLoaded) {
    SetPosition(0);
  }
  PaintLayer(&TKnob::PaintState);
  // Leaving the program is not leaving the knob: the focus comes back to it.
  const bool sameWindow = to && GetAncestor(to, GA_ROOT) == GetAncestor(FHandle, GA_ROOT);
  if (FEntered && sameWindow) {
    FEntered = false;
    if (OnExit) {
      OnExit(this);
    }
  }
}

LRESULT CALLBACK TKnob::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    auto* knob = static_cast<TKnob*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
    knob->FHandle = window;
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(knob));
  }
  auto* self = reinterpret_cast<TKnob*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (!self) {
    return DefWindowProcW(window, message, wParam, lParam);
  }
  return self->Handle(message, wParam, lParam);
}

LRESULT TKnob::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
  HWND window = FHandle;
  const int x = GET_X_LPARAM(lParam);
  const int y = GET_Y_LPARAM(lParam);
  switch (message) {
    case WM_CREATE:
      SetSteps();
      CalcAngle();
      return 0;
    case WM_SIZE:
      Resized(LOWORD(lParam), HIWORD(lParam));
      return 0;
    case WM_ERASEBKGND:
      return 1;  // opaque: WM_PAINT covers every pixel
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(window, &ps);
      RECT r{};
      GetClientRect(window, &r);
      // The corners outside the dial show the parent's colour.
      FillRect(dc, &r, GetSysColorBrush(COLOR_BTNFACE));
      Paint(dc);
      EndPaint(window, &ps);
      return 0;
    }
    case WM_PRINTCLIENT: {
      HDC dc = reinterpret_cast<HDC>(wParam);
      RECT r{};
      GetClientRect(window, &r);
      FillRect(dc, &r, GetSysColorBrush(COLOR_BTNFACE));
      Paint(dc);
      return 0;
    }
    case WM_GETDLGCODE:
      return DLGC_WANTARROWS;
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN:
      MouseDown(message == WM_LBUTTONDOWN   ? VK_LBUTTON
                : message == WM_RBUTTONDOWN ? VK_RBUTTON
                                            : VK_MBUTTON,
                wParam, x, y);
      return 0;
    case WM_LBUTTONUP:
    case WM_RBUTTONUP:
    case WM_MBUTTONUP:
      MouseUp(message == WM_LBUTTONUP   ? VK_LBUTTON
              : message == WM_RBUTTONUP ? VK_RBUTTON
                                        : VK_MBUTTON,
              wParam, x, y);
      // A right release still goes on to WM_CONTEXTMENU.
      return message == WM_RBUTTONUP ? DefWindowProcW(window, message, wParam, lParam) : 0;
    case WM_CAPTURECHANGED:
      FPressed = false;
      return 0;
    case WM_MOUSEMOVE:
      MouseMove(wParam, x, y);
      return 0;
    case WM_MOUSELEAVE:
      FTrackingLeave = false;
      ShowPosition(FState.position);
      return 0;
    case WM_KEYDOWN:
      if (KeyDown(static_cast<WORD>(wParam))) {
        return 0;
      }
      break;
    case WM_CHAR:
      if (OnKeyPress) {
        auto key = static_cast<wchar_t>(wParam);
        OnKeyPress(this, key);
        if (key == 0) {
          return 0;
        }
        wParam = key;
      }
      break;
    case WM_KEYUP:
      if (OnKeyUp) {
        auto key = static_cast<WORD>(wParam);
        OnKeyUp(this, key);
        if (key == 0) {
          return 0;
        }
        wParam = key;
      }
      break;
    case WM_SETFOCUS:
      FocusGained(reinterpret_cast<HWND>(wParam));
      return 0;
    case WM_KILLFOCUS:
      FocusLost(reinterpret_cast<HWND>(wParam));
      return 0;
    case WM_ENABLE:
      PaintLayer(&TKnob::PaintState);
      return 0;
    case WM_SHOWWINDOW:
      if (FPositionLabel) {
        ShowWindow(FPositionLabel, wParam ? SW_SHOWNA : SW_HIDE);
      }
      break;
    case WM_SETTEXT: {
      const LRESULT result = DefWindowProcW(window, message, wParam, lParam);
      FCaption = lParam ? reinterpret_cast<const wchar_t*>(lParam) : L"";
      ShowPosition(FState.position);
      return result;
    }
    case WM_MOUSEWHEEL: {
      const int notches = knob::WheelNotches(GET_WHEEL_DELTA_WPARAM(wParam), FWheelRest);
      if (notches != 0) {
        const std::int64_t step = GET_KEYSTATE_WPARAM(wParam) & MK_SHIFT ? PageSize : 1;
        SetPosition(knob::Step(FState.position, notches * step));
      }
      return 0;
    }
    case WM_CONTEXTMENU:
      if (PopupMenu) {
        POINT at{x, y};
        if (lParam == -1) {  // from the keyboard: at the knob's centre
          at = POINT{Width() / 2, Height() / 2};
          ClientToScreen(window, &at);
        }
        TrackPopupMenu(PopupMenu, TPM_RIGHTBUTTON, at.x, at.y, 0, GetAncestor(window, GA_ROOT),
                       nullptr);
        return 0;
      }
      break;
    case WM_NCDESTROY:
      SetWindowLongPtrW(window, GWLP_USERDATA, 0);
      FHandle = nullptr;
      FDragging = false;
      return DefWindowProcW(window, message, wParam, lParam);
    default:
      break;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}
