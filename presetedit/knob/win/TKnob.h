// TKnob on the Windows API: a round, focusable custom control of its own window class,
// painted with GDI, showing an integer position between Min and Max as the angle of a short
// indicator line. Dragged with the mouse or turned with the keyboard; can drive a label that
// shows the position, and can be spring-loaded (back to 0 on release and on focus loss).
// All arithmetic comes from KnobMath, shared with the Qt knob.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>

#include "KnobMath.h"

class TKnob {
 public:
  // The object exists before its window, as a component does: until Create, the angle per step
  // stays 0 and the angle at Min's.
  TKnob();
  ~TKnob();
  TKnob(const TKnob&) = delete;
  TKnob& operator=(const TKnob&) = delete;

  // Creates the window as a child of parent at the given bounds (a tab stop).
  HWND Create(HWND parent, int left, int top, int width, int height);
  HWND Handle() const { return FHandle; }
  // The knob of a window of this class, or nullptr.
  static TKnob* FromHandle(HWND window);

  int Position() const { return FState.position; }
  void SetPosition(int value);
  int Min() const { return FState.min; }
  void SetMin(int value);
  int Max() const { return FState.max; }
  void SetMax(int value);
  // The one place where the range and the position change. Always redraws the indicator,
  // refreshes the position label and fires OnChange, also when nothing changed.
  void SetParams(int value, int min, int max);

  uint16_t PageSize = 10;  // step of Page Up and Page Down

  bool SpringLoaded() const { return FSpringLoaded; }
  void SetSpringLoaded(bool value);

  // A static control; the knob forgets it when it is destroyed.
  HWND PositionLabel() const { return FPositionLabel; }
  void SetPositionLabel(HWND label);

  // Used only in the position label text; the window text of the knob.
  std::wstring Caption() const;
  void SetCaption(const std::wstring& caption);

  COLORREF LineColor() const { return FLineColor; }
  // Refuses the button-face colour, which is the colour that erases the indicator.
  void SetLineColor(COLORREF color);

  // Shown on a right click (or the menu key) at the pointer; its commands go to the knob's
  // top-level window as WM_COMMAND. Not owned.
  HMENU PopupMenu = nullptr;

  int Tag = 0;

  std::function<void(TKnob* sender)> OnChange;
  std::function<void(TKnob* sender)> OnClick;
  std::function<void(TKnob* sender)> OnEnter;
  std::function<void(TKnob* sender)> OnExit;
  // Button (VK_LBUTTON, VK_RBUTTON, VK_MBUTTON), modifier keys (MK_*) and client point.
  std::function<void(TKnob* sender, int button, WPARAM keys, int x, int y)> OnMouseDown;
  std::function<void(TKnob* sender, WPARAM keys, int x, int y)> OnMouseMove;
  std::function<void(TKnob* sender, int button, WPARAM keys, int x, int y)> OnMouseUp;
  // Virtual-key code; setting it to 0 keeps the knob from handling the key at all.
  std::function<void(TKnob* sender, WORD& key)> OnKeyDown;
  std::function<void(TKnob* sender, wchar_t& key)> OnKeyPress;
  std::function<void(TKnob* sender, WORD& key)> OnKeyUp;

  void SetSteps();
  void CalcAngle();
  int CalcPosition(int angle) const;
  void ShowPosition(int value);

  // The three drawing layers, in the order Paint runs them.
  void Paint(HDC dc);
  void PaintKnob(HDC dc);
  void PaintState(HDC dc);
  void PaintIndicator(HDC dc);

  // Internal state, readable for inspection.
  int KnobSize() const { return FSize; }
  int Radius() const { return FRadius; }
  float AnglePerStep() const { return FState.anglePerStep; }
  int Angle() const { return FState.angle; }
  int MouseAngle() const { return FMouseAngle; }
  bool Dragging() const { return FDragging; }
  POINT LineStart() const { return FLineStart; }
  POINT LineEnd() const { return FLineEnd; }

 private:
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  static LRESULT CALLBACK LabelProc(HWND label, UINT message, WPARAM wParam, LPARAM lParam,
                                    UINT_PTR id, DWORD_PTR data);
  LRESULT Handle(UINT message, WPARAM wParam, LPARAM lParam);

  void MouseDown(int button, WPARAM keys, int x, int y);
  void MouseMove(WPARAM keys, int x, int y);
  void MouseUp(int button, WPARAM keys, int x, int y);
  bool KeyDown(WORD key);
  void Resized(int width, int height);
  void FocusGained(HWND from);
  void FocusLost(HWND to);
  void PaintLayer(void (TKnob::*layer)(HDC));
  void ForgetLabel();
  int Width() const;
  int Height() const;
  bool Focused() const;

  HWND FHandle = nullptr;
  knob::KnobState FState;
  bool FSpringLoaded = false;
  HWND FPositionLabel = nullptr;
  std::wstring FCaption;
  COLORREF FLineColor;

  int FSize = 0;
  int FRadius = 20;
  int FMouseAngle = 0;
  bool FDragging = false;
  POINT FLineStart{};
  POINT FLineEnd{};
  bool FPressed = false;        // left button went down on the knob: its release is a click
  bool FEntered = false;        // OnEnter fired and OnExit not yet
  bool FTrackingLeave = false;  // WM_MOUSELEAVE asked for
  int FWheelRest = 0;           // part of a wheel notch not yet turned
};
