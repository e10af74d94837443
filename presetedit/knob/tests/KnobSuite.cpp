// The knob's behaviour, the same for every system's knob control, through KnobProbe.
#include <gtest/gtest.h>

#include "KnobProbe.h"

namespace knobtest {
namespace {

// Each test starts on a fresh probe. Loops over cases may replace knob_, so they go through k()
// every time instead of keeping a reference.
class KnobSuite : public ::testing::Test {
 protected:
  void SetUp() override { knob_ = MakeKnobProbe(); }
  KnobProbe& k() { return *knob_; }
  std::unique_ptr<KnobProbe> knob_;
};

// The 300 degrees from 240 down to -60 are shared among 127 steps of about 2.362, and the angle is
// rounded: position 1 gives 237.64, so 238, and position 63 gives 91.18, so 91.
TEST_F(KnobSuite, AnglesOfTheEditorRange) {
  const std::pair<int, int> cases[] = {{0, 240}, {1, 238},   {2, 235},  {63, 91},
                                       {64, 89}, {126, -58}, {127, -60}};
  for (auto [position, angle] : cases) {
    k().SetPosition(position);
    EXPECT_EQ(k().AngleOfPosition(), angle) << position;
  }
}

// With min above max, a value past one end lands on the other: in 10..0, 11 goes to 0 and -1 goes
// to 10, while 4 lies between them and stays.
TEST_F(KnobSuite, PositionsAreClampedIntoTheRange) {
  const struct {
    const char* name;
    int min, max, value, expected;
  } cases[] = {
      {"above max", 0, 127, 200, 127},      {"below min", 0, 127, -5, 0},
      {"reversed, past min", 10, 0, 11, 0}, {"reversed, past max", 10, 0, -1, 10},
      {"reversed, inside", 10, 0, 4, 4},    {"empty range", 5, 5, 100, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    knob_ = MakeKnobProbe();
    k().SetRange(c.min, c.max);
    k().SetPosition(c.value);
    EXPECT_EQ(k().Position(), c.expected);
  }
}

// Setting 5 a second time still fires, and so does a range change. Clamping 500 to 127 adds one
// event, not two.
TEST_F(KnobSuite, EverySetPositionFiresOnChange) {
  const int start = k().Counted().change;
  k().SetPosition(5);
  k().SetPosition(5);
  k().SetRange(0, 127);
  EXPECT_EQ(k().Counted().change, start + 3);
  k().SetPosition(500);
  EXPECT_EQ(k().Counted().change, start + 4);
  EXPECT_EQ(k().Position(), 127);
}

struct PressCase {
  const char* name;
  int x, y;
  bool inside;
  int expected;
};

// On a 40 x 40 knob at position 50 whose focus is elsewhere: the press alone (no move first)
// selects the position under the pointer inside the dial; a corner is outside it.
const PressCase kPresses[] = {
    {"right of centre", 30, 20, true, 102},     {"left of centre", 10, 20, true, 25},
    {"above centre", 20, 5, true, 63},          {"straight below", 20, 30, true, 0},
    {"just right of below", 21, 30, true, 127}, {"upper left corner", 1, 1, false, 50},
    {"lower right corner", 38, 38, false, 50},
};

// The pointer's angle from the centre at 20, 20 is turned back into a position: due right is 0
// degrees, and 240 / 2.362 is 101.6, so 102. The gap at the bottom splits straight below the
// centre: that point itself counts as 0, and one pixel to its right already clamps to 127. The
// corner 1, 1 is about 27 pixels from the centre, beyond the radius of 20.
TEST_F(KnobSuite, PressInsideTheDialJumpsAndTakesTheFocus) {
  for (const PressCase& c : kPresses) {
    SCOPED_TRACE(c.name);
    knob_ = MakeKnobProbe();
    k().SetPosition(50);
    k().FocusOther();
    // A copy, because Counted returns a reference to counts that go on changing.
    const Events before = k().Counted();
    k().Press(Button::Left, c.x, c.y);
    EXPECT_EQ(k().Position(), c.expected);
    EXPECT_EQ(k().Dragging(), c.inside);
    EXPECT_EQ(k().HasFocus(), c.inside);
    EXPECT_EQ(k().Counted().mouseDown, before.mouseDown + 1);
    k().Release(Button::Left, c.x, c.y);
    EXPECT_FALSE(k().Dragging());
    EXPECT_EQ(k().Position(), c.expected);
    // A left press and release over the control is a click, in the corners too.
    EXPECT_EQ(k().Counted().click, before.click + 1);
  }
}

TEST_F(KnobSuite, OtherButtonsDoNotTurnOrClick) {
  k().SetPosition(50);
  k().Press(Button::Right, 30, 20);
  EXPECT_EQ(k().Position(), 50);
  EXPECT_FALSE(k().Dragging());
  EXPECT_EQ(k().Counted().mouseDown, 1);
  k().Release(Button::Right, 30, 20);
  EXPECT_EQ(k().Counted().click, 0);
}

TEST_F(KnobSuite, ReleaseOutsideIsNoClick) {
  k().Press(Button::Left, 30, 20);
  k().Move(80, 20, true);
  k().Release(Button::Left, 80, 20);
  EXPECT_EQ(k().Counted().click, 0);
}

// Without a button a move changes the label alone, and leaving puts the real position back there.
// With the left button held it sets the position as well.
TEST_F(KnobSuite, HoverPreviewsAndDragTurns) {
  k().SetPosition(50);
  k().Move(30, 20, false);
  EXPECT_EQ(k().Position(), 50);
  EXPECT_EQ(k().LabelText(), "102 dB");
  k().Leave();
  EXPECT_EQ(k().LabelText(), "50 dB");

  k().Press(Button::Left, 10, 20);
  EXPECT_EQ(k().Position(), 25);
  k().Move(20, 5, true);
  EXPECT_EQ(k().Position(), 63);
  EXPECT_EQ(k().LabelText(), "63 dB");
  k().Release(Button::Left, 20, 5);
  EXPECT_EQ(k().Position(), 63);
  EXPECT_FALSE(k().Dragging());
}

// Equal ends leave no step to divide an angle by. In the default range these three points would
// give 102, 63 and 127.
TEST_F(KnobSuite, EmptyRangeMapsEveryPointToMin) {
  k().SetRange(7, 7);
  EXPECT_EQ(k().AngleOfPosition(), 240);
  for (auto [x, y] : {std::pair{30, 20}, {20, 5}, {21, 30}}) {
    k().Press(Button::Left, x, y);
    k().Release(Button::Left, x, y);
    EXPECT_EQ(k().Position(), 7);
  }
}

struct KeyCase {
  const char* name;
  int start;
  Key key;
  int expected;
};

const KeyCase kKeys[] = {
    {"page up to max", 120, Key::PageUp, 127},
    {"page up", 50, Key::PageUp, 60},
    {"page down", 50, Key::PageDown, 40},
    {"page down to min", 5, Key::PageDown, 0},
    {"home", 50, Key::Home, 0},
    {"end", 50, Key::End, 127},
    {"left", 50, Key::Left, 49},
    {"down", 50, Key::Down, 49},
    {"up", 50, Key::Up, 51},
    {"right", 50, Key::Right, 51},
    {"right at max", 127, Key::Right, 127},
    {"left at min", 0, Key::Left, 0},
    {"other key", 50, Key::Other, 50},
};

TEST_F(KnobSuite, KeysTurnTheKnobAndKeepTheFocus) {
  for (const KeyCase& c : kKeys) {
    SCOPED_TRACE(c.name);
    k().SetPosition(c.start);
    // Read after SetPosition, whose own event must not count as the key's.
    const int changes = k().Counted().change;
    k().Type(c.key);
    EXPECT_EQ(k().Position(), c.expected);
    EXPECT_TRUE(k().HasFocus());
    // Every handled key goes through SetPosition, which fires OnChange even at an end.
    EXPECT_EQ(k().Counted().change, changes + (c.key == Key::Other ? 0 : 1));
  }
}

TEST_F(KnobSuite, KeyEventsFireAndAClearedKeyDoesNothing) {
  k().SetPosition(50);
  k().Type(Key::Other);
  EXPECT_EQ(k().Counted().keyDown, 1);
  EXPECT_EQ(k().Counted().keyUp, 1);
  EXPECT_EQ(k().Counted().keyPress, 0);
  k().TypeCharacter('a');
  EXPECT_EQ(k().Counted().keyPress, 1);
  EXPECT_EQ(k().Counted().keyDown, 2);
  EXPECT_EQ(k().Counted().keyUp, 2);

  // The probe's handler counts the key before clearing it, so keyDown reaches 3 although the knob
  // stays at 50.
  k().ClearInKeyDown(Key::Up);
  k().Type(Key::Up);
  EXPECT_EQ(k().Position(), 50);
  EXPECT_EQ(k().Counted().keyDown, 3);
  k().Type(Key::Down);
  EXPECT_EQ(k().Position(), 49);
}

// One notch is 120 units, so -240 is two positions down. With Shift a notch is the page of 10, and
// 49 becomes 59.
TEST_F(KnobSuite, TheWheelTurnsANotchAPositionAndAPageWithShift) {
  k().SetPosition(50);
  k().Wheel(120, false);
  EXPECT_EQ(k().Position(), 51);
  k().Wheel(-240, false);
  EXPECT_EQ(k().Position(), 49);
  k().Wheel(120, true);
  EXPECT_EQ(k().Position(), 59);
  // Parts of a notch add up.
  k().Wheel(60, false);
  EXPECT_EQ(k().Position(), 59);
  k().Wheel(60, false);
  EXPECT_EQ(k().Position(), 60);
  // A hundred notches from 60 would reach 160. The delta of 12000 still fits the signed 16 bits of
  // a Windows wheel message.
  k().Wheel(120 * 100, false);
  EXPECT_EQ(k().Position(), 127);
}

TEST_F(KnobSuite, EnterAndExitFollowTheFocusWithinTheWindow) {
  const Events start = k().Counted();
  k().FocusOther();
  EXPECT_EQ(k().Counted().exit, start.exit + 1);
  k().FocusKnob();
  EXPECT_EQ(k().Counted().enter, start.enter + 1);
  k().FocusKnob();
  EXPECT_EQ(k().Counted().enter, start.enter + 1);
}

// The side that changed decides, not the larger or smaller one: from 49 x 49, 40 x 49 becomes 40
// and 49 x 55 becomes 55. The result depends on the size before, so each case first goes back to
// 49.
TEST_F(KnobSuite, ResizingKeepsTheKnobSquare) {
  const struct {
    int width, height, side;
  } cases[] = {{60, 49, 60}, {40, 49, 40}, {49, 55, 55}, {49, 49, 49}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    k().Resize(49, 49);
    ASSERT_EQ(k().Width(), 49);
    k().Resize(c.width, c.height);
    EXPECT_EQ(k().Width(), c.side);
    EXPECT_EQ(k().Height(), c.side);
    EXPECT_EQ(k().Left(), 10);
    EXPECT_EQ(k().Top(), 10);
    EXPECT_EQ(k().Radius(), c.side / 2);
  }
}

// Switching the mode on already brings 50 back to 0. Later the knob holds its value until the
// button is released or, after a key, until the focus goes: the key's own release leaves 127
// standing.
TEST_F(KnobSuite, SpringLoadedKnobReturnsToZero) {
  k().SetPosition(50);
  k().SetSpringLoaded(true);
  EXPECT_EQ(k().Position(), 0);
  k().Press(Button::Left, 30, 20);
  EXPECT_EQ(k().Position(), 102);
  k().Release(Button::Left, 30, 20);
  EXPECT_EQ(k().Position(), 0);

  k().FocusKnob();
  k().Type(Key::End);
  EXPECT_EQ(k().Position(), 127);
  k().FocusOther();
  EXPECT_EQ(k().Position(), 0);
}

// The drag ends without a release. The position it reached stays, as this knob is not
// spring-loaded.
TEST_F(KnobSuite, FocusLossEndsADrag) {
  k().Press(Button::Left, 30, 20);
  EXPECT_TRUE(k().Dragging());
  k().FocusOther();
  EXPECT_FALSE(k().Dragging());
  EXPECT_EQ(k().Position(), 102);
}

}  // namespace
}  // namespace knobtest
