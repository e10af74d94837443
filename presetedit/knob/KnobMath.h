// Arithmetic of the rotary knob, free of any window so that it can be checked on its own.
//
// Angles are degrees, counterclockwise from the positive x axis with y growing upward: Min sits
// at 240 (lower left), Max at -60 (lower right), and the 60-degree gap at the bottom holds no
// position. Products and quotients are evaluated in long double, which is the 80-bit extended
// format on x86-64, and rounded to nearest with ties to even: the precision and the rounding
// decide which angle a position gets and which position the pointer selects near a step boundary,
// so they are part of the control's behaviour.
#pragma once

#include <cstdint>

namespace knob {

inline constexpr int kMinAngle = 240;
inline constexpr int kMaxAngle = -60;

struct Point {
  int x = 0;
  int y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

// Inner and outer end points of the indicator line.
struct Line {
  Point start;
  Point end;
};

// Degrees per position step, 300 / (max - min) rounded to single precision; 0 for an empty range
// and negative for a reversed one.
float AnglePerStep(int min, int max);

// Indicator angle of a position: 240 - round((position - min) * anglePerStep).
int AngleOf(int position, int min, float anglePerStep);

// Position under an angle: min + round((240 - angle) / anglePerStep), or min when anglePerStep is
// 0. Saturates at the int range rather than wrapping.
int PositionOf(int angle, int min, float anglePerStep);

// Position after clamping value into min..max. A reversed range (anglePerStep < 0) sends a value
// beyond either end to the opposite end, which is how presets written with such knobs behave.
int ClampPosition(int value, int min, int max, float anglePerStep);

// Angle of the pointer at (x, y) in client coordinates of a width x height control, folded into
// -60..240: the bottom gap splits at the vertical, its left part going to Min and its right part
// to Max.
int PointerAngle(int x, int y, int width, int height);

// Whether (x, y) lies within the ellipse inscribed in the width x height client rectangle.
bool InsideDial(int x, int y, int width, int height);

// Indicator line of an angle around a centre at (radius, radius): from radius - 11 to radius - 5.
Line IndicatorLine(int angle, int radius);

// Side of the square a control becomes when resized to width x height from a side of size:
// the larger of the two when it grew in either direction, the smaller when it shrank.
int SquareSide(int width, int height, int size);

// The keys that turn a knob, whatever the system calls them.
enum class TurnKey { PageUp, PageDown, End, Home, StepDown, StepUp };

// Position a key asks for, before SetPosition clamps it: a page (pageSize) or one step up or
// down, Max or Min.
int KeyTarget(TurnKey key, int position, int min, int max, std::uint16_t pageSize);

// Whole notches in a turn of the mouse wheel of `delta` (120 a notch, as both systems count
// it; positive away from the user), with what is left of a notch kept in `rest` for the
// next turn, so that fine-grained wheels add up to whole notches.
int WheelNotches(int delta, int& rest);

// Position moved by delta, saturating at the int range so that stepping past a far end clamps
// instead of wrapping round to the other end.
int Step(int position, std::int64_t delta);

// Range, position and angle of a knob, and how they change together; each system's knob holds
// one and adds the drawing and the input.
struct KnobState {
  int min = 0;
  int max = 127;
  int position = 0;
  // 0 until SetSteps first runs, as a knob has no steps before its window exists.
  float anglePerStep = 0;
  int angle = kMinAngle;

  // Takes the new range (the steps follow an end that moved) and the clamped position, and
  // the angle of that position.
  void SetParams(int value, int newMin, int newMax);
  void SetSteps();
  void CalcAngle();
  int CalcPosition(int pointerAngle) const;
};

}  // namespace knob
