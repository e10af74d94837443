/*
 * Converts between a knob's position, its indicator angle and the pointer's place, and holds the
 * state that ties them together. KnobState derives the degrees per step from the range, then
 * clamps the position, then computes the angle, each stage using the one before. For input,
 * PointerAngle gives an angle that CalcPosition turns into a position. With a range of 0 to 127,
 * position 64 lies at 240 - 151 = 89 degrees, and 89 leads back to 64.
 */
#include "KnobMath.h"

#include <cmath>
#include <limits>
#include <numbers>

namespace knob {
namespace {

using Extended = long double;
static_assert(std::numeric_limits<Extended>::digits >= 64,
              "knob arithmetic needs the 80-bit extended format");

// Round to nearest, ties to even: the default rounding mode, which nothing in the editor changes.
Extended RoundEven(Extended x) {
  return std::nearbyint(x);
}

// Converting a floating value outside the int range is undefined in C++, so both ends are tested
// before the cast.
int Saturate(Extended x) {
  if (x >= static_cast<Extended>(std::numeric_limits<int>::max())) {
    return std::numeric_limits<int>::max();
  }
  if (x <= static_cast<Extended>(std::numeric_limits<int>::min())) {
    return std::numeric_limits<int>::min();
  }
  return static_cast<int>(x);
}

}  // namespace

float AnglePerStep(int min, int max) {
  // 64-bit difference: a range spanning most of the int range must not wrap to a small one.
  const std::int64_t d = static_cast<std::int64_t>(max) - min;
  if (d == 0) {
    return 0.0f;
  }
  return static_cast<float>(Extended{300} / static_cast<Extended>(d));
}

int AngleOf(int position, int min, float anglePerStep) {
  const std::int64_t steps = static_cast<std::int64_t>(position) - min;
  return Saturate(Extended{kMinAngle} -
                  RoundEven(static_cast<Extended>(steps) * static_cast<Extended>(anglePerStep)));
}

int PositionOf(int angle, int min, float anglePerStep) {
  if (anglePerStep == 0.0f) {
    return min;
  }
  const std::int64_t span = std::int64_t{kMinAngle} - angle;
  return Saturate(static_cast<Extended>(min) +
                  RoundEven(static_cast<Extended>(span) / static_cast<Extended>(anglePerStep)));
}

int ClampPosition(int value, int min, int max, float anglePerStep) {
  if (anglePerStep >= 0.0f) {
    if (value < min) {
      value = min;
    }
    if (value > max) {
      value = max;
    }
  } else {
    // With min 10 and max 0, a value of 12 becomes 0 and -3 becomes 10. The first result equals
    // max, so the second test leaves it alone.
    if (value > min) {
      value = max;
    }
    if (value < max) {
      value = min;
    }
  }
  return value;
}

int PointerAngle(int x, int y, int width, int height) {
  const std::int64_t cx = width / 2;
  const std::int64_t cy = height / 2;
  int angle;
  // Straight above or below the centre the quotient would divide by zero. The centre itself counts
  // as above and gives 90.
  if (x == cx) {
    angle = y > cy ? kMinAngle : 90;
  } else {
    const Extended q = static_cast<Extended>(cy - y) / static_cast<Extended>(x - cx);
    angle = static_cast<int>(RoundEven(std::atan(q) * 180 / std::numbers::pi_v<Extended>));
    if (x < cx) {
      // The arctangent covers only the right half, -90 to 90. This adds half a turn and keeps the
      // result positive: -45 becomes 135, upper left.
      angle = (angle + 540) % 360;
    }
  }
  if (angle > kMinAngle && angle <= 270) {
    angle = kMinAngle;
  }
  if (angle < kMaxAngle) {
    angle = kMaxAngle;
  }
  return angle;
}

bool InsideDial(int x, int y, int width, int height) {
  if (width <= 0 || height <= 0) {
    return false;
  }
  // Pixel centre against the ellipse, ((2x + 1 - w) / w)^2 + ((2y + 1 - h) / h)^2 <= 1, multiplied
  // out to avoid the divisions, in extended precision so that no product overflows.
  const Extended w = width;
  const Extended h = height;
  // Twice the pixel centre's distance from the middle, scaled by the other side. In a 4 x 4
  // control the corner (0, 0) gives 144 + 144 > 256, outside; (1, 0) gives 16 + 144, inside.
  const Extended dx = (Extended{2} * x + 1 - w) * h;
  const Extended dy = (Extended{2} * y + 1 - h) * w;
  return dx * dx + dy * dy <= w * w * h * h;
}

Line IndicatorLine(int angle, int radius) {
  const float r =
      static_cast<float>(static_cast<Extended>(angle) * std::numbers::pi_v<Extended> / 180);
  const float u = static_cast<float>(std::cos(static_cast<Extended>(r)));
  const float v = static_cast<float>(std::sin(static_cast<Extended>(r)));
  const auto at = [&](int length) {
    const Extended len = length;
    // Window y grows downward, so the sine part is subtracted. Radius 20 at 90 degrees gives a
    // line from (20, 11) to (20, 5).
    return Point{radius + Saturate(RoundEven(len * u)), radius - Saturate(RoundEven(len * v))};
  };
  return Line{at(radius - 11), at(radius - 5)};
}

int SquareSide(int width, int height, int size) {
  // Growth is tested first and wins when the sides disagree: from 40, a resize to 50 x 30 gives
  // 50, while 40 x 30 gives 30.
  if (height > size || width > size) {
    return width > height ? width : height;
  }
  if (height < size || width < size) {
    return width < height ? width : height;
  }
  return size;
}

int KeyTarget(TurnKey key, int position, int min, int max, std::uint16_t pageSize) {
  switch (key) {
    case TurnKey::PageUp:
      return Step(position, pageSize);
    case TurnKey::PageDown:
      return Step(position, -std::int64_t{pageSize});
    case TurnKey::End:
      return max;
    case TurnKey::Home:
      return min;
    case TurnKey::StepDown:
      return Step(position, -1);
    case TurnKey::StepUp:
      return Step(position, 1);
  }
  return position;
}

int WheelNotches(int delta, int& rest) {
  constexpr int kNotch = 120;
  const std::int64_t total = std::int64_t{rest} + delta;
  // Two turns of -100 and -50 give 0 notches with rest -100, then -1 with rest -30.
  const std::int64_t notches = total / kNotch;  // toward zero: a rest keeps the turn's sign
  rest = static_cast<int>(total - notches * kNotch);
  return static_cast<int>(notches);
}

int Step(int position, std::int64_t delta) {
  return Saturate(static_cast<Extended>(position) + static_cast<Extended>(delta));
}

void KnobState::SetParams(int value, int newMin, int newMax) {
  if (newMin != min) {
    min = newMin;
    SetSteps();
  }
  if (newMax != max) {
    max = newMax;
    SetSteps();
  }
  // The steps must be current here, because their sign selects the clamping rule. An unchanged
  // range skips SetSteps, so a fresh knob stays at 240 degrees until it is called.
  position = ClampPosition(value, newMin, newMax, anglePerStep);
  CalcAngle();
}

void KnobState::SetSteps() {
  anglePerStep = AnglePerStep(min, max);
}

void KnobState::CalcAngle() {
  angle = AngleOf(position, min, anglePerStep);
}

int KnobState::CalcPosition(int pointerAngle) const {
  return PositionOf(pointerAngle, min, anglePerStep);
}

}  // namespace knob
