// KnobProbe over the Qt knob, and the main of the shared knob suite on Qt.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QWheelEvent>

#include <set>

#include "KnobProbe.h"
#include "QtKeys.h"
#include "TKnob.h"

namespace knobtest {
namespace {

Qt::MouseButton ToQt(Button button) {
  return button == Button::Left ? Qt::LeftButton : Qt::RightButton;
}

class QtKnobProbe : public KnobProbe {
 public:
  // The window must be shown and active before the knob can hold the focus. The handlers are
  // attached last, so that the focus and label changes made here are not counted.
  QtKnobProbe() {
    window_.resize(200, 200);
    knob_ = new TKnob(&window_);
    knob_->move(10, 10);
    other_ = new QLineEdit(&window_);
    other_->move(10, 120);
    label_ = new QLabel(&window_);
    label_->move(100, 10);
    knob_->SetCaption("dB");
    knob_->SetPositionLabel(label_);
    window_.show();
    window_.activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(&window_));
    knob_->setFocus();
    knob_->OnChange = [this](TKnob*) { ++events_.change; };
    knob_->OnClick = [this](TKnob*) { ++events_.click; };
    knob_->OnEnter = [this](TKnob*) { ++events_.enter; };
    knob_->OnExit = [this](TKnob*) { ++events_.exit; };
    knob_->OnMouseDown = [this](TKnob*, QMouseEvent*) { ++events_.mouseDown; };
    knob_->OnKeyDown = [this](TKnob*, int& key, Qt::KeyboardModifiers) {
      ++events_.keyDown;
      if (cleared_.count(key)) {
        // Zero written through the reference makes the knob ignore the key.
        key = 0;
      }
    };
    knob_->OnKeyPress = [this](TKnob*, QChar&) { ++events_.keyPress; };
    knob_->OnKeyUp = [this](TKnob*, int&, Qt::KeyboardModifiers) { ++events_.keyUp; };
  }

  int Position() override { return knob_->Position(); }
  void SetPosition(int value) override { knob_->SetPosition(value); }
  void SetRange(int min, int max) override { knob_->SetParams(knob_->Position(), min, max); }
  void SetSpringLoaded(bool value) override { knob_->SetSpringLoaded(value); }
  int AngleOfPosition() override { return knob_->Angle(); }
  bool Dragging() override { return knob_->Dragging(); }

  void Press(Button button, int x, int y) override {
    QTest::mousePress(knob_, ToQt(button), {}, QPoint(x, y));
  }
  void Move(int x, int y, bool leftHeld) override {
    const QPoint at(x, y);
    // The event's own button is none, since a move changes no button; the held buttons alone tell
    // a drag from a hover.
    QMouseEvent move(QEvent::MouseMove, at, knob_->mapToGlobal(at), Qt::NoButton,
                     leftHeld ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(knob_, &move);
  }
  void Release(Button button, int x, int y) override {
    QTest::mouseRelease(knob_, ToQt(button), {}, QPoint(x, y));
  }
  void Leave() override {
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(knob_, &leave);
  }
  void Wheel(int delta, bool shift) override {
    const QPointF at(20, 20);
    // Only the angle delta is filled in, in Qt's unit of 120 to a notch; the pixel delta stays
    // null.
    QWheelEvent wheel(at, knob_->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton,
                      shift ? Qt::ShiftModifier : Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(knob_, &wheel);
  }
  // A key click is a press and a release, so one call counts in both keyDown and keyUp.
  void Type(Key key) override { QTest::keyClick(knob_, QtKey(key)); }
  void TypeCharacter(char c) override { QTest::keyClick(knob_, c); }

  bool HasFocus() override { return knob_->hasFocus(); }
  // The tab reason stands for a move within the window, as opposed to the window losing
  // activation.
  void FocusOther() override { other_->setFocus(Qt::TabFocusReason); }
  void FocusKnob() override { knob_->setFocus(Qt::TabFocusReason); }

  void Resize(int width, int height) override { knob_->resize(width, height); }
  int Width() override { return knob_->width(); }
  int Height() override { return knob_->height(); }
  int Left() override { return knob_->x(); }
  int Top() override { return knob_->y(); }
  int Radius() override { return knob_->Radius(); }

  std::string LabelText() override { return label_->text().toStdString(); }
  const Events& Counted() override { return events_; }
  // Stored as Qt's key code, the form in which OnKeyDown gets it. Nothing takes it out again, so
  // it holds for the probe's lifetime.
  void ClearInKeyDown(Key key) override { cleared_.insert(QtKey(key)); }

 private:
  QWidget window_;
  // The knob, the edit and the label are children of window_, which deletes them; the probe must
  // not.
  TKnob* knob_;
  QLineEdit* other_;
  QLabel* label_;
  Events events_;
  std::set<int> cleared_;
};

}  // namespace

// The suite calls this without knowing the system. WinKnobProbe.cpp defines the same function, so
// a program can link just one of the two.
std::unique_ptr<KnobProbe> MakeKnobProbe() {
  return std::make_unique<QtKnobProbe>();
}

}  // namespace knobtest

int main(int argc, char** argv) {
  // Must exist before any widget, and the probes build theirs inside RUN_ALL_TESTS. It also takes
  // Qt's own options out of argv before GoogleTest reads the rest.
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
