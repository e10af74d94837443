#include "TKnob.h"

#include "KnobMath.h"

#include <QContextMenuEvent>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QShortcut>
#include <QSignalSpy>
#include <QTest>

#include <memory>
#include <vector>

// A shown, active window holding a knob and a second focusable control, so that focus, keys and
// synchronous resizes behave as on a desktop.
class KnobWindow {
 public:
  KnobWindow() {
    window.resize(200, 200);
    knob = new TKnob(&window);
    knob->move(10, 10);
    other = new QLineEdit(&window);
    other->move(10, 120);
    label = new QLabel(&window);
    label->move(100, 10);
    window.show();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    knob->setFocus();
  }

  QWidget window;
  TKnob* knob;
  QLineEdit* other;
  QLabel* label;
};

// Counts the key presses that reach a widget.
class KeyCounter : public QObject {
 public:
  explicit KeyCounter(int& count) : count_(count) {}
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::KeyPress) {
      ++count_;
    }
    return false;
  }

 private:
  int& count_;
};

// Compared as plain RGB: palette colours may carry another colour model.
QRgb Pixel(const QImage& image, QPoint p) {
  return image.pixel(p) & RGB_MASK;
}
QRgb Rgb(const QColor& c) {
  return c.rgb() & RGB_MASK;
}

void Hover(TKnob& knob, QPoint at, Qt::MouseButtons buttons = Qt::NoButton) {
  QMouseEvent move(QEvent::MouseMove, at, knob.mapToGlobal(at), Qt::NoButton, buttons,
                   Qt::NoModifier);
  QApplication::sendEvent(&knob, &move);
}

QImage Render(TKnob& knob) {
  QImage image(knob.size(), QImage::Format_RGB32);
  image.fill(Qt::magenta);
  knob.render(&image);
  return image;
}

class TKnobTest : public QObject {
  Q_OBJECT

 private slots:
  void initialState() {
    TKnob knob;
    QCOMPARE(knob.size(), QSize(40, 40));
    QCOMPARE(knob.Radius(), 20);
    QCOMPARE(knob.Min(), 0);
    QCOMPARE(knob.Max(), 127);
    QCOMPARE(knob.Position(), 0);
    QCOMPARE(knob.PageSize, uint16_t{10});
    QVERIFY(!knob.SpringLoaded());
    QCOMPARE(knob.LineColor(), knob.palette().color(QPalette::Active, QPalette::Highlight));
    QCOMPARE(knob.focusPolicy(), Qt::TabFocus);
    QVERIFY(knob.testAttribute(Qt::WA_OpaquePaintEvent));
    QVERIFY(knob.PositionLabel() == nullptr);
    // No step until the window exists, so the angle stays at Min's whatever the position.
    QCOMPARE(knob.AnglePerStep(), 0.0f);
    QCOMPARE(knob.Angle(), 240);
    knob.ensurePolished();
    QCOMPARE(knob.AnglePerStep(), 2.3622047901153564f);
  }

  void positionBeforeTheWindowExists() {
    TKnob knob;
    knob.SetPosition(64);
    QCOMPARE(knob.Position(), 64);
    QCOMPARE(knob.Angle(), 240);
    knob.ensurePolished();
    QCOMPARE(knob.Angle(), 89);
  }

  void clearedKeyStaysWithTheKnob() {
    KnobWindow w;
    TKnob& knob = *w.knob;
    knob.SetPosition(50);
    int seenByWindow = 0;
    KeyCounter counter(seenByWindow);
    w.window.installEventFilter(&counter);
    // A key the knob does not use goes on to the window; one its handler cleared does not.
    QTest::keyClick(&knob, Qt::Key_F5);
    QCOMPARE(seenByWindow, 1);
    knob.OnKeyDown = [](TKnob*, int& key, Qt::KeyboardModifiers) { key = 0; };
    QTest::keyClick(&knob, Qt::Key_F5);
    QTest::keyClick(&knob, Qt::Key_Up);
    QCOMPARE(seenByWindow, 1);
    QCOMPARE(knob.Position(), 50);
  }

  void popupMenuOpensAtThePointer() {
    KnobWindow w;
    QMenu menu;
    menu.addAction("Reset");
    w.knob->PopupMenu = &menu;
    const QPoint at(20, 20);
    QContextMenuEvent request(QContextMenuEvent::Mouse, at, w.knob->mapToGlobal(at));
    QApplication::sendEvent(w.knob, &request);
    QTRY_VERIFY(menu.isVisible());
    menu.close();
  }

  void arrowsReachTheKnob() {
    KnobWindow w;
    TKnob& knob = *w.knob;
    knob.SetPosition(50);
    // Arrow-key shortcuts in the window must not take the arrows from the focused knob.
    int shortcuts = 0;
    std::vector<std::unique_ptr<QShortcut>> keep;
    for (Qt::Key key : {Qt::Key_Left, Qt::Key_Right, Qt::Key_Up, Qt::Key_Down}) {
      keep.push_back(std::make_unique<QShortcut>(QKeySequence(key), &w.window));
      QObject::connect(keep.back().get(), &QShortcut::activated, [&] { ++shortcuts; });
    }
    QTest::keyClick(&knob, Qt::Key_Right);
    QTest::keyClick(&knob, Qt::Key_Up);
    QTest::keyClick(&knob, Qt::Key_Up);
    QTest::keyClick(&knob, Qt::Key_Left);
    QTest::keyClick(&knob, Qt::Key_Down);
    QCOMPARE(knob.Position(), 51);
    QCOMPARE(shortcuts, 0);
    QVERIFY(knob.hasFocus());
  }

  void sizedBeforeShown() {
    // How the editor lays its knobs out: geometry first, shown with the form later.
    QWidget window;
    TKnob* knob = new TKnob(&window);
    knob->setGeometry(16, 272, 65, 49);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(knob->geometry(), QRect(16, 272, 65, 65));
    QCOMPARE(knob->Radius(), 32);
  }

  void lineColor() {
    TKnob knob;
    const QColor initial = knob.LineColor();
    knob.SetLineColor(knob.palette().color(QPalette::Button));
    QCOMPARE(knob.LineColor(), initial);
    knob.SetLineColor(Qt::red);
    QCOMPARE(knob.LineColor(), QColor(Qt::red));
  }

  void positionLabel() {
    KnobWindow w;
    TKnob& knob = *w.knob;
    knob.SetCaption("dB");
    knob.SetPosition(5);
    QCOMPARE(w.label->text(), QString());
    knob.SetPositionLabel(w.label);
    QCOMPARE(w.label->text(), QString("5 dB"));
    knob.SetCaption("Hz");
    QCOMPARE(w.label->text(), QString("5 Hz"));
    knob.SetPosition(200);
    QCOMPARE(w.label->text(), QString("127 Hz"));

    knob.setEnabled(false);
    QVERIFY(!w.label->isEnabled());
    knob.setEnabled(true);
    QVERIFY(w.label->isEnabled());
    knob.hide();
    QVERIFY(w.label->isHidden());
    knob.show();
    QVERIFY(w.label->isVisible());

    delete w.label;
    QVERIFY(knob.PositionLabel() == nullptr);
    knob.SetPosition(3);
    QCOMPARE(knob.Position(), 3);
  }

  void indicatorDrawnAtItsEnds_data() {
    QTest::addColumn<int>("position");
    QTest::addColumn<int>("side");
    for (int p : {0, 63, 64, 127}) {
      QTest::addRow("%d on 40", p) << p << 40;
      QTest::addRow("%d on 49", p) << p << 49;
    }
  }
  void indicatorDrawnAtItsEnds() {
    QFETCH(int, position);
    QFETCH(int, side);
    KnobWindow w;
    TKnob& knob = *w.knob;
    knob.resize(side, side);
    knob.SetLineColor(Qt::red);
    knob.SetPosition(position);
    const QImage image = Render(knob);
    const ::knob::Line expected = ::knob::IndicatorLine(knob.Angle(), side / 2);
    QCOMPARE(knob.LineStart(), QPoint(expected.start.x, expected.start.y));
    QCOMPARE(knob.LineEnd(), QPoint(expected.end.x, expected.end.y));
    QCOMPARE(Pixel(image, knob.LineEnd()), Rgb(QColor(Qt::red)));
    QCOMPARE(Pixel(image, knob.LineStart()), Rgb(QColor(Qt::red)));
    // The relief edge one pixel down and right, where the line itself does not cover it.
    const QRgb relief = Pixel(image, knob.LineEnd() + QPoint(1, 1));
    QVERIFY(relief == Rgb(knob.palette().color(QPalette::Light)) || relief == Rgb(Qt::red));
  }

  void oldIndicatorIsErased() {
    KnobWindow w;
    TKnob& knob = *w.knob;
    knob.SetLineColor(Qt::red);
    knob.SetPosition(0);
    Render(knob);
    const QPoint old = knob.LineEnd();
    knob.SetPosition(127);
    const QImage image = Render(knob);
    QVERIFY(knob.LineEnd() != old);
    QCOMPARE(Pixel(image, old), Rgb(knob.palette().color(QPalette::Button)));
    QCOMPARE(Pixel(image, knob.LineEnd()), Rgb(QColor(Qt::red)));
  }

  void outlineShowsFocusAndEnabled() {
    KnobWindow w;
    TKnob& knob = *w.knob;
    const QColor shadow = knob.palette().color(QPalette::Active, QPalette::Dark);
    // Top of the outline is in the upper-left half, bottom in the lower-right half.
    const QPoint top(20, 0);
    const QPoint bottom(20, 39);
    QVERIFY(knob.hasFocus());
    QImage image = Render(knob);
    QCOMPARE(Pixel(image, top), Rgb(QColor(Qt::black)));
    QCOMPARE(Pixel(image, bottom), Rgb(QColor(Qt::black)));
    w.other->setFocus();
    image = Render(knob);
    QCOMPARE(Pixel(image, top), Rgb(shadow));
    QCOMPARE(Pixel(image, bottom), Rgb(QColor(Qt::black)));
    knob.setEnabled(false);
    // A disabled knob draws with the palette's disabled colours.
    const QColor disabledShadow = knob.palette().color(QPalette::Disabled, QPalette::Dark);
    image = Render(knob);
    QCOMPARE(Pixel(image, top), Rgb(disabledShadow));
    QCOMPARE(Pixel(image, bottom), Rgb(disabledShadow));
    // Outside the dial the parent's background shows, not whatever was there before.
    QCOMPARE(Pixel(image, QPoint(0, 0)), Rgb(w.window.palette().color(QPalette::Window)));
  }
};

QTEST_MAIN(TKnobTest)
#include "TKnobTest.moc"
