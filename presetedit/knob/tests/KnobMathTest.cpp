#include "KnobMath.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

using knob::AngleOf;
using knob::AnglePerStep;
using knob::PositionOf;

constexpr int kIntMax = std::numeric_limits<int>::max();
constexpr int kIntMin = std::numeric_limits<int>::min();

TEST(KnobStep, SinglePrecisionDegreesPerStep) {
  EXPECT_EQ(AnglePerStep(0, 127), 2.3622047901153564f);
  EXPECT_GT(static_cast<double>(AnglePerStep(0, 127)), 300.0 / 127);
  EXPECT_EQ(AnglePerStep(5, 5), 0.0f);
  EXPECT_EQ(AnglePerStep(10, 0), -30.0f);
  // The difference must not wrap: this range is wide and upright, not one step reversed.
  EXPECT_GT(AnglePerStep(kIntMin, kIntMax), 0.0f);
}

TEST(KnobAngle, EditorRange) {
  const float step = AnglePerStep(0, 127);
  const std::pair<int, int> cases[] = {{0, 240}, {1, 238},   {2, 235},  {63, 91},
                                       {64, 89}, {126, -58}, {127, -60}};
  for (auto [position, angle] : cases) {
    EXPECT_EQ(AngleOf(position, 0, step), angle) << "position " << position;
  }
}

TEST(KnobAngle, PositionOfEditorRange) {
  const float step = AnglePerStep(0, 127);
  const std::pair<int, int> cases[] = {{240, 0}, {180, 25}, {90, 63}, {0, 102}, {-60, 127}};
  for (auto [angle, position] : cases) {
    EXPECT_EQ(PositionOf(angle, 0, step), position) << "angle " << angle;
  }
}

TEST(KnobAngle, RoundTripsEveryPosition) {
  const float step = AnglePerStep(0, 127);
  for (int p = 0; p <= 127; ++p) {
    EXPECT_EQ(PositionOf(AngleOf(p, 0, step), 0, step), p);
  }
  // An offset range behaves the same relative to its Min.
  const float offset = AnglePerStep(-20, 107);
  for (int p = -20; p <= 107; ++p) {
    EXPECT_EQ(PositionOf(AngleOf(p, -20, offset), -20, offset), p);
  }
}

TEST(KnobAngle, HalvesRoundToEven) {
  // 0..120 gives exactly 2.5 degrees a step: 2.5 rounds to 2, 7.5 to 8.
  const float step = AnglePerStep(0, 120);
  EXPECT_EQ(AngleOf(1, 0, step), 238);
  EXPECT_EQ(AngleOf(3, 0, step), 232);
  // 0..75 gives 4 degrees a step: 0.5 steps round to 0, 1.5 to 2.
  const float four = AnglePerStep(0, 75);
  EXPECT_EQ(PositionOf(238, 0, four), 0);
  EXPECT_EQ(PositionOf(234, 0, four), 2);
}

TEST(KnobAngle, EmptyRangeSitsAtMin) {
  for (int angle : {-60, 0, 90, 240}) {
    EXPECT_EQ(PositionOf(angle, 5, 0.0f), 5);
  }
  EXPECT_EQ(AngleOf(5, 5, 0.0f), 240);
}

TEST(KnobAngle, WideRangeSaturates) {
  const float step = AnglePerStep(kIntMin, kIntMax);
  EXPECT_EQ(AngleOf(kIntMin, kIntMin, step), 240);
  EXPECT_EQ(AngleOf(kIntMax, kIntMin, step), -60);
  EXPECT_EQ(PositionOf(240, kIntMin, step), kIntMin);
  EXPECT_EQ(PositionOf(-60, kIntMin, step), kIntMax);
}

TEST(KnobClamp, BothWaysAndReversed) {
  struct Case {
    int value, min, max, expected;
  };
  const Case cases[] = {
      {200, 0, 127, 127},
      {-5, 0, 127, 0},
      {64, 0, 127, 64},
      // Reversed: beyond either end lands on the opposite end.
      {11, 10, 0, 0},
      {-1, 10, 0, 10},
      {5, 10, 0, 5},
      {10, 10, 0, 10},
      {0, 10, 0, 0},
      // Empty range.
      {9, 5, 5, 5},
      {-9, 5, 5, 5},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(knob::ClampPosition(c.value, c.min, c.max, AnglePerStep(c.min, c.max)), c.expected)
        << c.value << " in " << c.min << ".." << c.max;
  }
}

TEST(KnobPointer, AnglesAroundTheCentre) {
  struct Case {
    int x, y, angle;
  };
  // 40 x 40: the centre is (20, 20), y grows downward on screen and upward in angles.
  const Case cases[] = {
      {20, 30, 240},  // straight below: Min
      {20, 10, 90},   // straight above
      {20, 20, 90},   // the centre itself counts as above
      {21, 30, -60},  // just right of the vertical, below: the gap's right part, Max
      {30, 20, 0},   {10, 20, 180}, {30, 10, 45},  {10, 10, 135},
      {10, 30, 225}, {5, 30, 214},  {15, 39, 240},  // the gap's left part folds to Min
      {25, 39, -60},                                // and its right part to Max
      {39, 21, -3},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(knob::PointerAngle(c.x, c.y, 40, 40), c.angle) << c.x << "," << c.y;
  }
  // Odd sizes use the integer centre: 49 / 2 = 24.
  EXPECT_EQ(knob::PointerAngle(24, 40, 49, 49), 240);
  EXPECT_EQ(knob::PointerAngle(25, 40, 49, 49), -60);
}

TEST(KnobPointer, InsideTheInscribedEllipse) {
  struct Case {
    int x, y;
    bool inside;
  };
  const Case cases[] = {
      {20, 20, true}, {0, 20, true}, {39, 20, true},  {20, 0, true},
      {20, 39, true}, {0, 0, false}, {39, 39, false}, {39, 0, false},
      {5, 5, false},  {7, 7, true},  {-1, 20, false}, {40, 20, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(knob::InsideDial(c.x, c.y, 40, 40), c.inside) << c.x << "," << c.y;
  }
  EXPECT_FALSE(knob::InsideDial(0, 0, 0, 0));
}

TEST(KnobIndicator, RadialEndPoints) {
  struct Case {
    int angle, radius;
    knob::Point start, end;
  };
  const Case cases[] = {
      {0, 20, {29, 20}, {35, 20}},
      {90, 20, {20, 11}, {20, 5}},
      {180, 20, {11, 20}, {5, 20}},
      // The single-precision cosine of 240 and -60 degrees falls just short of 0.5, so 15 x u is
      // not a tie: these lines end at 13 and 27, not where exact halves would put them.
      {240, 20, {16, 28}, {13, 33}},
      {-60, 20, {24, 28}, {27, 33}},
      {-60, 24, {30, 35}, {33, 40}},
      {91, 32, {32, 11}, {32, 5}},
  };
  for (const Case& c : cases) {
    const knob::Line line = knob::IndicatorLine(c.angle, c.radius);
    EXPECT_EQ(line.start, c.start) << c.angle << " r " << c.radius;
    EXPECT_EQ(line.end, c.end) << c.angle << " r " << c.radius;
  }
}

TEST(KnobResize, StaysSquare) {
  struct Case {
    int width, height, size, side;
  };
  const Case cases[] = {
      {60, 49, 49, 60},  // grew in width
      {40, 49, 49, 40},  // shrank in width
      {49, 70, 49, 70},  // grew in height
      {30, 60, 49, 60},  // grew in one direction, shrank in the other: growing wins
      {49, 49, 49, 49}, {40, 40, 0, 40},  // the first resize
  };
  for (const Case& c : cases) {
    EXPECT_EQ(knob::SquareSide(c.width, c.height, c.size), c.side)
        << c.width << "x" << c.height << " from " << c.size;
  }
}

TEST(KnobStepping, SaturatesInsteadOfWrapping) {
  EXPECT_EQ(knob::Step(5, 10), 15);
  EXPECT_EQ(knob::Step(5, -10), -5);
  EXPECT_EQ(knob::Step(kIntMax, 1), kIntMax);
  EXPECT_EQ(knob::Step(kIntMin, -65535), kIntMin);
}

}  // namespace

namespace {

TEST(KnobKeys, TargetsBeforeClamping) {
  using knob::TurnKey;
  const struct {
    TurnKey key;
    int position, expected;
  } cases[] = {{TurnKey::PageUp, 120, 130},
               {TurnKey::PageDown, 5, -5},
               {TurnKey::End, 50, 127},
               {TurnKey::Home, 50, 0},
               {TurnKey::StepDown, 0, -1},
               {TurnKey::StepUp, 50, 51},
               {TurnKey::PageUp, kIntMax - 3, kIntMax}};
  for (const auto& c : cases) {
    EXPECT_EQ(knob::KeyTarget(c.key, c.position, 0, 127, 10), c.expected) << c.position;
  }
}

TEST(KnobWheel, WholeNotchesAndTheRestKept) {
  int rest = 0;
  EXPECT_EQ(knob::WheelNotches(120, rest), 1);
  EXPECT_EQ(rest, 0);
  EXPECT_EQ(knob::WheelNotches(-360, rest), -3);
  // A fine wheel: eight turns of 30 make two notches.
  int turned = 0;
  for (int i = 0; i < 8; ++i) {
    turned += knob::WheelNotches(30, rest);
  }
  EXPECT_EQ(turned, 2);
  EXPECT_EQ(rest, 0);
  EXPECT_EQ(knob::WheelNotches(90, rest), 0);
  EXPECT_EQ(knob::WheelNotches(-100, rest), 0);
  EXPECT_EQ(rest, -10);
}

// A knob has no steps until its window exists: the position is kept but the angle stays at
// Min's until SetSteps runs; once it has, a moved end recomputes the steps by itself.
TEST(KnobState, StepsFollowTheRangeAndTheAngleThePosition) {
  knob::KnobState state;
  state.SetParams(64, 0, 127);
  EXPECT_EQ(state.position, 64);
  EXPECT_EQ(state.anglePerStep, 0.0f);
  EXPECT_EQ(state.angle, 240);
  state.SetSteps();
  state.CalcAngle();
  EXPECT_EQ(state.angle, 89);
  EXPECT_EQ(state.CalcPosition(89), 64);

  state.SetParams(200, 0, 10);
  EXPECT_EQ(state.anglePerStep, 30.0f);
  EXPECT_EQ(state.position, 10);
  EXPECT_EQ(state.angle, -60);
  EXPECT_EQ(state.CalcPosition(240), 0);
}

}  // namespace
