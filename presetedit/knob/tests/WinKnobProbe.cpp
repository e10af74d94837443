// KnobProbe over the Windows knob control, under wine.
#include <set>

#include "KnobProbe.h"
#include "TKnob.h"
#include "WinTestSupport.h"

namespace knobtest {
namespace {

class WinKnobProbe : public KnobProbe {
 public:
  // The parent window comes first, as the knob, the edit and the label are created inside it. The
  // handlers are attached after SetFocus, so that the focus given here is not counted.
  WinKnobProbe() {
    window_ = wintest::CreateTestWindow(200, 200);
    knob_.SetCaption(L"dB");
    knob_.Create(window_, 10, 10, 40, 40);
    other_ = CreateWindowExW(0, L"EDIT", L"", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 10, 120, 80, 20,
                             window_, nullptr, GetModuleHandleW(nullptr), nullptr);
    label_ = CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE, 100, 10, 80, 13, window_,
                             nullptr, GetModuleHandleW(nullptr), nullptr);
    knob_.SetPositionLabel(label_);
    SetFocus(knob_.Handle());
    knob_.OnChange = [this](TKnob*) { ++events_.change; };
    knob_.OnClick = [this](TKnob*) { ++events_.click; };
    knob_.OnEnter = [this](TKnob*) { ++events_.enter; };
    knob_.OnExit = [this](TKnob*) { ++events_.exit; };
    knob_.OnMouseDown = [this](TKnob*, int, WPARAM, int, int) { ++events_.mouseDown; };
    knob_.OnKeyDown = [this](TKnob*, WORD& key) {
      ++events_.keyDown;
      if (cleared_.count(key)) {
        key = 0;
      }
    };
    knob_.OnKeyPress = [this](TKnob*, wchar_t&) { ++events_.keyPress; };
    knob_.OnKeyUp = [this](TKnob*, WORD&) { ++events_.keyUp; };
  }
  // Destroying the parent takes its child windows with it. Done in the destructor's body, this
  // happens while knob_, events_ and cleared_ still exist, as members are destroyed only
  // afterwards.
  ~WinKnobProbe() override { DestroyWindow(window_); }

  int Position() override { return knob_.Position(); }
  void SetPosition(int value) override { knob_.SetPosition(value); }
  // The current position goes along and is clamped into the new range, so this counts as a change
  // too.
  void SetRange(int min, int max) override { knob_.SetParams(knob_.Position(), min, max); }
  void SetSpringLoaded(bool value) override { knob_.SetSpringLoaded(value); }
  int AngleOfPosition() override { return knob_.Angle(); }
  bool Dragging() override { return knob_.Dragging(); }

  void Press(Button button, int x, int y) override {
    SendMessageW(knob_.Handle(), button == Button::Left ? WM_LBUTTONDOWN : WM_RBUTTONDOWN,
                 button == Button::Left ? MK_LBUTTON : MK_RBUTTON, MAKELPARAM(x, y));
    wintest::Pump(window_);
  }
  void Move(int x, int y, bool leftHeld) override {
    SendMessageW(knob_.Handle(), WM_MOUSEMOVE, leftHeld ? MK_LBUTTON : 0, MAKELPARAM(x, y));
  }
  void Release(Button button, int x, int y) override {
    // The key state is 0, since the button is already up when this message arrives.
    SendMessageW(knob_.Handle(), button == Button::Left ? WM_LBUTTONUP : WM_RBUTTONUP, 0,
                 MAKELPARAM(x, y));
    wintest::Pump(window_);
  }
  // Sent by hand, as Windows posts it only when tracking was asked for and the real pointer has
  // left.
  void Leave() override { SendMessageW(knob_.Handle(), WM_MOUSELEAVE, 0, 0); }
  void Wheel(int delta, bool shift) override {
    // Unlike the other mouse messages here, the wheel carries screen coordinates, so the point is
    // converted first. The delta travels as a signed 16-bit high word: -240 goes out as 0xFF10.
    POINT at{20, 20};
    ClientToScreen(knob_.Handle(), &at);
    SendMessageW(knob_.Handle(), WM_MOUSEWHEEL,
                 MAKEWPARAM(shift ? MK_SHIFT : 0, static_cast<WORD>(static_cast<short>(delta))),
                 MAKELPARAM(at.x, at.y));
  }
  void Type(Key key) override { wintest::TypeKey(window_, wintest::VirtualKey(key)); }
  void TypeCharacter(char c) override { wintest::TypeCharacter(window_, static_cast<wchar_t>(c)); }

  bool HasFocus() override { return GetFocus() == knob_.Handle(); }
  void FocusOther() override { SetFocus(other_); }
  void FocusKnob() override { SetFocus(knob_.Handle()); }

  void Resize(int width, int height) override {
    // SWP_NOMOVE makes Windows ignore the two zeros, so the knob stays at 10, 10 as the resizing
    // test expects; SWP_NOZORDER does the same for the null handle.
    SetWindowPos(knob_.Handle(), nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER);
  }
  int Width() override { return Client().right; }
  int Height() override { return Client().bottom; }
  int Left() override { return wintest::BoundsInParent(knob_.Handle()).left; }
  int Top() override { return wintest::BoundsInParent(knob_.Handle()).top; }
  int Radius() override { return knob_.Radius(); }

  std::string LabelText() override { return wintest::Text(label_); }
  const Events& Counted() override { return events_; }
  void ClearInKeyDown(Key key) override { cleared_.insert(wintest::VirtualKey(key)); }

 private:
  // A client rectangle starts at 0, 0, so its right and bottom are the width and height.
  RECT Client() {
    RECT r{};
    GetClientRect(knob_.Handle(), &r);
    return r;
  }

  HWND window_;
  TKnob knob_;
  HWND other_;
  HWND label_;
  Events events_;
  std::set<WORD> cleared_;
};

}  // namespace

std::unique_ptr<KnobProbe> MakeKnobProbe() {
  // The handlers capture this, so the probe must keep its address; a heap object behind a pointer
  // does.
  return std::make_unique<WinKnobProbe>();
}

}  // namespace knobtest
