// What is particular to the Windows knob control: its window, its painting and its label.
#include <gtest/gtest.h>

#include <algorithm>

#include "KnobMath.h"
#include "TKnob.h"
#include "WinTestSupport.h"

namespace {

// Knobs are locals of the test bodies, so they are destroyed before TearDown destroys the parent
// window.
class WinKnobTest : public ::testing::Test {
 protected:
  void SetUp() override { window_ = wintest::CreateTestWindow(200, 200); }
  void TearDown() override { DestroyWindow(window_); }
  HWND Create(TKnob& knob, int side = 40) {
    HWND h = knob.Create(window_, 10, 10, side, side);
    SetFocus(h);
    return h;
  }
  HWND window_;
};

// A position set early is kept, but with a step of 0 the angle stays at 240. Creating the window
// works the step out as 300 / 127, and position 64 then stands at 240 - 151.18, rounded to 89.
TEST_F(WinKnobTest, HasNoStepUntilItsWindowExists) {
  TKnob knob;
  EXPECT_EQ(knob.Min(), 0);
  EXPECT_EQ(knob.Max(), 127);
  EXPECT_EQ(knob.PageSize, 10);
  EXPECT_EQ(knob.Radius(), 20);
  EXPECT_EQ(knob.LineColor(), GetSysColor(COLOR_ACTIVECAPTION));
  knob.SetPosition(64);
  EXPECT_EQ(knob.AnglePerStep(), 0.0f);
  EXPECT_EQ(knob.Angle(), 240);
  HWND h = Create(knob);
  EXPECT_EQ(knob.AnglePerStep(), 2.3622047901153564f);
  EXPECT_EQ(knob.Angle(), 89);
  EXPECT_EQ(TKnob::FromHandle(h), &knob);
  EXPECT_EQ(TKnob::FromHandle(window_), nullptr);
  EXPECT_TRUE(GetWindowLongPtrW(h, GWL_STYLE) & WS_TABSTOP);
  // The arrow keys are the knob's, not the dialog's.
  EXPECT_EQ(SendMessageW(h, WM_GETDLGCODE, 0, 0), DLGC_WANTARROWS);
}

// The old indicator is erased in this colour, so a line drawn in it could not be seen.
TEST_F(WinKnobTest, LineColorRefusesTheButtonFace) {
  TKnob knob;
  const COLORREF initial = knob.LineColor();
  knob.SetLineColor(GetSysColor(COLOR_BTNFACE));
  EXPECT_EQ(knob.LineColor(), initial);
  knob.SetLineColor(RGB(255, 0, 0));
  EXPECT_EQ(knob.LineColor(), RGB(255, 0, 0));
}

TEST_F(WinKnobTest, IndicatorIsPaintedAtItsEnds) {
  for (int side : {40, 49}) {
    // Both ends of the range, and the two positions either side of vertical at 91 and 89 degrees.
    // The side of 49 adds a half that is rounded down, to 24.
    for (int position : {0, 63, 64, 127}) {
      SCOPED_TRACE(std::to_string(position) + " on " + std::to_string(side));
      TKnob knob;
      Create(knob, side);
      knob.SetLineColor(RGB(255, 0, 0));
      knob.SetPosition(position);
      const wintest::Snapshot shot(knob.Handle());
      const knob::Line expected = knob::IndicatorLine(knob.Angle(), side / 2);
      EXPECT_EQ(knob.LineStart().x, expected.start.x);
      EXPECT_EQ(knob.LineStart().y, expected.start.y);
      EXPECT_EQ(knob.LineEnd().x, expected.end.x);
      EXPECT_EQ(knob.LineEnd().y, expected.end.y);
      // The line from its start towards its end (a GDI line stops short of its last point),
      // and nowhere else.
      EXPECT_EQ(shot.Pixel(knob.LineStart()), RGB(255, 0, 0));
      int red = 0;
      // The line leans one way at 240 degrees and the other way at -60, so its ends have to be
      // sorted to get the box around it.
      const LONG left = std::min(knob.LineStart().x, knob.LineEnd().x);
      const LONG right = std::max(knob.LineStart().x, knob.LineEnd().x);
      const LONG top = std::min(knob.LineStart().y, knob.LineEnd().y);
      const LONG bottom = std::max(knob.LineStart().y, knob.LineEnd().y);
      for (LONG y = 0; y < side; ++y) {
        for (LONG x = 0; x < side; ++x) {
          if (shot.Pixel(POINT{x, y}) == RGB(255, 0, 0)) {
            ++red;
            EXPECT_TRUE(x >= left && x <= right && y >= top && y <= bottom) << x << "," << y;
          }
        }
      }
      // A single red dot at the start would pass the checks above; the count asks for a line.
      EXPECT_GE(red, 5);
      // Outside the dial: the parent's colour, not whatever was there.
      EXPECT_EQ(shot.Pixel(POINT{0, 0}), GetSysColor(COLOR_BTNFACE));
    }
  }
}

TEST_F(WinKnobTest, AChangeRedrawsOnlyTheIndicator) {
  TKnob knob;
  Create(knob);
  knob.SetLineColor(RGB(255, 0, 0));
  // Carries out the paint still due from creation, so that an update region found later can only
  // come from the changes below.
  UpdateWindow(knob.Handle());
  knob.SetPosition(0);
  const POINT old = knob.LineStart();
  // Drawn straight onto the window: no paint is pending afterwards.
  knob.SetPosition(127);
  EXPECT_FALSE(GetUpdateRect(knob.Handle(), nullptr, FALSE));
  HDC dc = GetDC(knob.Handle());
  EXPECT_EQ(GetPixel(dc, old.x, old.y), GetSysColor(COLOR_BTNFACE));
  EXPECT_EQ(GetPixel(dc, knob.LineStart().x, knob.LineStart().y), RGB(255, 0, 0));
  ReleaseDC(knob.Handle(), dc);
}

// The two points lie in the upper-left and lower-right halves of the outline, which are coloured
// separately: both black with the focus, shadow and black without it, both shadow when disabled.
TEST_F(WinKnobTest, OutlineShowsFocusAndEnabled) {
  TKnob knob;
  HWND h = Create(knob);
  HWND other = CreateWindowExW(0, L"EDIT", L"", WS_CHILD | WS_VISIBLE, 10, 120, 80, 20, window_,
                               nullptr, GetModuleHandleW(nullptr), nullptr);
  const POINT top{20, 0};
  const POINT bottom{20, 39};
  const COLORREF black = RGB(0, 0, 0);
  const COLORREF shadow = GetSysColor(COLOR_BTNSHADOW);
  ASSERT_EQ(GetFocus(), h);
  {
    const wintest::Snapshot shot(h);
    EXPECT_EQ(shot.Pixel(top), black);
    EXPECT_EQ(shot.Pixel(bottom), black);
  }
  SetFocus(other);
  {
    const wintest::Snapshot shot(h);
    EXPECT_EQ(shot.Pixel(top), shadow);
    EXPECT_EQ(shot.Pixel(bottom), black);
  }
  EnableWindow(h, FALSE);
  const wintest::Snapshot shot(h);
  EXPECT_EQ(shot.Pixel(top), shadow);
  EXPECT_EQ(shot.Pixel(bottom), shadow);
}

TEST_F(WinKnobTest, PositionLabelFollowsTheKnobAndIsForgottenWhenDestroyed) {
  TKnob knob;
  HWND h = Create(knob);
  HWND label = CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE, 100, 10, 80, 13, window_,
                               nullptr, GetModuleHandleW(nullptr), nullptr);
  knob.SetCaption(L"dB");
  knob.SetPosition(5);
  EXPECT_EQ(wintest::Text(label), "");
  // Attaching the label writes the text at once, with the position that was set before.
  knob.SetPositionLabel(label);
  EXPECT_EQ(wintest::Text(label), "5 dB");
  knob.SetCaption(L"Hz");
  EXPECT_EQ(wintest::Text(label), "5 Hz");
  knob.SetPosition(200);
  EXPECT_EQ(wintest::Text(label), "127 Hz");

  EnableWindow(h, FALSE);
  EXPECT_FALSE(IsWindowEnabled(label));
  EnableWindow(h, TRUE);
  EXPECT_TRUE(IsWindowEnabled(label));
  ShowWindow(h, SW_HIDE);
  EXPECT_FALSE(IsWindowVisible(label));
  ShowWindow(h, SW_SHOW);
  // IsWindowVisible also asks whether the parents are visible, so this relies on the test window
  // being shown.
  EXPECT_TRUE(IsWindowVisible(label));

  // The knob must drop the handle when the label goes, or the SetPosition below would write to a
  // window that no longer exists.
  DestroyWindow(label);
  EXPECT_EQ(knob.PositionLabel(), nullptr);
  knob.SetPosition(3);
  EXPECT_EQ(knob.Position(), 3);
}

TEST_F(WinKnobTest, PopupMenuOpensOnARightClick) {
  TKnob knob;
  HWND h = Create(knob);
  HMENU menu = CreatePopupMenu();
  AppendMenuW(menu, MF_STRING, 1, L"Reset");
  knob.PopupMenu = menu;
  POINT at{20, 20};
  ClientToScreen(h, &at);
  // This message carries screen coordinates, hence the conversion above.
  SendMessageW(h, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(h), MAKELPARAM(at.x, at.y));
  // A property that was never set reads as null, so a menu that did not open shows up as 0.
  EXPECT_EQ(reinterpret_cast<INT_PTR>(GetPropW(window_, L"MenusOpened")), 1);
  RemovePropW(window_, L"MenusOpened");
  // The menu is not assigned to a window as its menu bar, so no window frees it.
  DestroyMenu(menu);
}

}  // namespace
