// What the knob tests need of a knob control, implemented once for each system's knob, so
// that one suite with one table of cases checks both.
#pragma once

#include <memory>
#include <string>

namespace knobtest {

enum class Key { PageUp, PageDown, Home, End, Left, Right, Up, Down, Other };
enum class Button { Left, Right };

// Counts of the knob's events since the probe was made.
struct Events {
  int change = 0;
  int click = 0;
  int enter = 0;
  int exit = 0;
  int mouseDown = 0;
  int keyDown = 0;
  int keyPress = 0;
  int keyUp = 0;
};

// A knob shown at (10, 10) in an active window, 40 x 40 on the editor's range 0..127, with
// a second focusable control beside it and a position label with the caption "dB"; the
// knob has the focus. Points are in the knob's client coordinates.
class KnobProbe {
 public:
  virtual ~KnobProbe() = default;

  virtual int Position() = 0;
  virtual void SetPosition(int value) = 0;
  virtual void SetRange(int min, int max) = 0;
  virtual void SetSpringLoaded(bool value) = 0;
  virtual int AngleOfPosition() = 0;
  virtual bool Dragging() = 0;

  virtual void Press(Button button, int x, int y) = 0;
  // A pointer move, with the left button held or not.
  virtual void Move(int x, int y, bool leftHeld) = 0;
  virtual void Release(Button button, int x, int y) = 0;
  // The pointer leaves the knob.
  virtual void Leave() = 0;
  // Pressed and released while the knob has the focus, as the window delivers keys (the
  // arrow keys through the window's focus navigation).
  virtual void Type(Key key) = 0;
  // A turn of the mouse wheel over the knob (120 a notch, positive away from the user).
  virtual void Wheel(int delta, bool shift) = 0;
  // A character typed on the knob.
  virtual void TypeCharacter(char c) = 0;

  virtual bool HasFocus() = 0;
  virtual void FocusOther() = 0;
  virtual void FocusKnob() = 0;

  virtual void Resize(int width, int height) = 0;
  virtual int Width() = 0;
  virtual int Height() = 0;
  virtual int Left() = 0;
  virtual int Top() = 0;
  virtual int Radius() = 0;

  virtual std::string LabelText() = 0;

  virtual const Events& Counted() = 0;
  // OnKeyDown clears this key from now on.
  virtual void ClearInKeyDown(Key key) = 0;
};

std::unique_ptr<KnobProbe> MakeKnobProbe();

}  // namespace knobtest
