#include "TKnob.h"

#include "KnobMath.h"

#include <QImage>
#include <QLabel>
#include <QLineEdit>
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

  void angles_data() {
    QTest::addColumn<int>("position");
    QTest::addColumn<int>("angle");
    const int table[][2] = {{0, 240}, {1, 238},   {2, 235},  {63, 91},
                            {64, 89}, {126, -58}, {127, -60}};
    for (const auto& row : table) {
      QTest::addRow("%d", row[0]) << row[0] << row[1];
    }
  }
  void angles() {
    QFETCH(int, position);
    QFETCH(int, angle);
    TKnob knob;
    knob.ensurePolished();
    knob.SetPosition(position);
    QCOMPARE(knob.Angle(), angle);
    QCOMPARE(knob.CalcPosition(angle), position);
  }

  void positionsOfAngles() {
    TKnob knob;
    knob.ensurePolished();
    QCOMPARE(knob.CalcPosition(240), 0);
    QCOMPARE(knob.CalcPosition(180), 25);
    QCOMPARE(knob.CalcPosition(90), 63);
    QCOMPARE(knob.CalcPosition(0), 102);
    QCOMPARE(knob.CalcPosition(-60), 127);
  }

  void clamping_data() {
    QTest::addColumn<int>("min");
    QTest::addColumn<int>("max");
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("expected");
    QTest::newRow("above max") << 0 << 127 << 200 << 127;
    QTest::newRow("below min") << 0 << 127 << -5 << 0;
    QTest::newRow("reversed, past min") << 10 << 0 << 11 << 0;
    QTest::newRow("reversed, past max") << 10 << 0 << -1 << 10;
    QTest::newRow("reversed, inside") << 10 << 0 << 4 << 4;
    QTest::newRow("empty range") << 5 << 5 << 100 << 5;
  }
  void clamping() {
    QFETCH(int, min);
    QFETCH(int, max);
    QFETCH(int, value);
    QFETCH(int, expected);
    TKnob knob;
    knob.SetMin(min);
    knob.SetMax(max);
    knob.SetPosition(value);
    QCOMPARE(knob.Position(), expected);
  }

  void emptyRange() {
    KnobWindow w;
    TKnob& knob = *w.knob;
    knob.SetParams(7, 7, 7);
    QCOMPARE(knob.AnglePerStep(), 0.0f);
    QCOMPARE(knob.Angle(), 240);
    for (QPoint at : {QPoint(30, 20), QPoint(20, 5), QPoint(21, 30)}) {
      QTest::mouseClick(&knob, Qt::LeftButton, {}, at);
      QCOMPARE(knob.Position(), 7);
    }
  }

  void onChangeOnEveryCall() {
    TKnob knob;
    int calls = 0;
    knob.OnChange = [&](TKnob* sender) {
      QCOMPARE(sender, &knob);
      ++calls;
    };
    knob.SetPosition(5);
    knob.SetPosition(5);
    knob.SetParams(5, 0, 127);
    knob.SetMin(0);
    QCOMPARE(calls, 4);
    knob.SetPosition(500);
    QCOMPARE(calls, 5);
    QCOMPARE(knob.Position(), 127);
  }

  void press_data() {
    QTest::addColumn<QPoint>("at");
    QTest::addColumn<bool>("inside");
    QTest::addColumn<int>("expected");
    QTest::newRow("right of centre") << QPoint(30, 20) << true << 102;
    QTest::newRow("left of centre") << QPoint(10, 20) << true << 25;
    QTest::newRow("above centre") << QPoint(20, 5) << true << 63;
    QTest::newRow("straight below") << QPoint(20, 30) << true << 0;
    QTest::newRow("just right of below") << QPoint(21, 30) << true << 127;
    QTest::newRow("upper left corner") << QPoint(1, 1) << false << 50;
    QTest::newRow("lower right corner") << QPoint(38, 38) << false << 50;
  }
  void press() {
    QFETCH(QPoint, at);
    QFETCH(bool, inside);
    QFETCH(int, expected);
    KnobWindow w;
    TKnob& knob = *w.knob;
    knob.SetPosition(50);
    w.other->setFocus();
    int downs = 0;
    knob.OnMouseDown = [&](TKnob*, QMouseEvent*) { ++downs; };
    // No move first: the press alone selects the position under the pointer.
    QTest::mousePress(&knob, Qt::LeftButton, {}, at);
    QCOMPARE(knob.Position(), expected);
    QCOMPARE(knob.Dragging(), inside);
    QCOMPARE(knob.hasFocus(), inside);
    QCOMPARE(downs, 1);
    QTest::mouseRelease(&knob, Qt::LeftButton, {}, at);
    QVERIFY(!knob.Dragging());
    QCOMPARE(knob.Position(), expected);
  }

  void otherButtonsDoNotTurn() {
    KnobWindow w;
    TKnob& knob = *w.knob;
    knob.SetPosition(50);
    int downs = 0;
    knob.OnMouseDown = [&](TKnob*, QMouseEvent*) { ++downs; };
    QTest::mousePress(&knob, Qt::RightButton, {}, QPoint(30, 20));
    QCOMPARE(knob.Position(), 50);
    QVERIFY(!knob.Dragging());
    QCOMPARE(downs, 1);
  }

  void dragAndHover() {
    KnobWindow w;
    TKnob& knob = *w.knob;
    knob.SetCaption("dB");
    knob.SetPositionLabel(w.label);
    knob.SetPosition(50);
    Hover(knob, QPoint(30, 20));
    // Hovering previews without turning.
    QCOMPARE(knob.Position(), 50);
    QCOMPARE(w.label->text(), QString("102 dB"));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&knob, &leave);
    QCOMPARE(w.label->text(), QString("50 dB"));

    QTest::mousePress(&knob, Qt::LeftButton, {}, QPoint(10, 20));
    QCOMPARE(knob.Position(), 25);
    Hover(knob, QPoint(20, 5), Qt::LeftButton);
    QCOMPARE(knob.Position(), 63);
    QCOMPARE(knob.MouseAngle(), 90);
    QCOMPARE(w.label->text(), QString("63 dB"));
    QTest::mouseRelease(&knob, Qt::LeftButton, {}, QPoint(20, 5));
    QCOMPARE(knob.Position(), 63);
    QVERIFY(!knob.Dragging());
  }

  void keys_data() {
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("expected");
    QTest::newRow("page up to max") << 120 << int(Qt::Key_PageUp) << 127;
    QTest::newRow("page up") << 50 << int(Qt::Key_PageUp) << 60;
    QTest::newRow("page down") << 50 << int(Qt::Key_PageDown) << 40;
    QTest::newRow("page down to min") << 5 << int(Qt::Key_PageDown) << 0;
    QTest::newRow("home") << 50 << int(Qt::Key_Home) << 0;
    QTest::newRow("end") << 50 << int(Qt::Key_End) << 127;
    QTest::newRow("left") << 50 << int(Qt::Key_Left) << 49;
    QTest::newRow("down") << 50 << int(Qt::Key_Down) << 49;
    QTest::newRow("up") << 50 << int(Qt::Key_Up) << 51;
    QTest::newRow("right") << 50 << int(Qt::Key_Right) << 51;
    QTest::newRow("right at max") << 127 << int(Qt::Key_Right) << 127;
    QTest::newRow("left at min") << 0 << int(Qt::Key_Left) << 0;
    QTest::newRow("other key") << 50 << int(Qt::Key_A) << 50;
  }
  void keys() {
    QFETCH(int, start);
    QFETCH(int, key);
    QFETCH(int, expected);
    KnobWindow w;
    TKnob& knob = *w.knob;
    knob.SetPosition(start);
    QTest::keyClick(&knob, Qt::Key(key));
    QCOMPARE(knob.Position(), expected);
    QVERIFY(knob.hasFocus());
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

  void keyHandlerCanSwallowKeys() {
    KnobWindow w;
    TKnob& knob = *w.knob;
    knob.SetPosition(50);
    knob.OnKeyDown = [](TKnob*, int& key, Qt::KeyboardModifiers) {
      if (key == Qt::Key_Up) {
        key = 0;
      }
    };
    QTest::keyClick(&knob, Qt::Key_Up);
    QCOMPARE(knob.Position(), 50);
    QTest::keyClick(&knob, Qt::Key_Down);
    QCOMPARE(knob.Position(), 49);
  }

  void resizing_data() {
    QTest::addColumn<QSize>("to");
    QTest::addColumn<int>("side");
    QTest::newRow("wider") << QSize(60, 49) << 60;
    QTest::newRow("narrower") << QSize(40, 49) << 40;
    QTest::newRow("taller") << QSize(49, 55) << 55;
    QTest::newRow("same") << QSize(49, 49) << 49;
  }
  void resizing() {
    QFETCH(QSize, to);
    QFETCH(int, side);
    KnobWindow w;
    TKnob& knob = *w.knob;
    knob.resize(49, 49);
    QCOMPARE(knob.size(), QSize(49, 49));
    knob.resize(to);
    QCOMPARE(knob.size(), QSize(side, side));
    QCOMPARE(knob.pos(), QPoint(10, 10));
    QCOMPARE(knob.KnobSize(), side);
    QCOMPARE(knob.Radius(), side / 2);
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

  void springLoaded() {
    KnobWindow w;
    TKnob& knob = *w.knob;
    knob.SetPosition(50);
    knob.SetSpringLoaded(true);
    QCOMPARE(knob.Position(), 0);

    QTest::mousePress(&knob, Qt::LeftButton, {}, QPoint(30, 20));
    QCOMPARE(knob.Position(), 102);
    QTest::mouseRelease(&knob, Qt::LeftButton, {}, QPoint(30, 20));
    QCOMPARE(knob.Position(), 0);

    knob.setFocus();
    QTest::keyClick(&knob, Qt::Key_End);
    QCOMPARE(knob.Position(), 127);
    w.other->setFocus();
    QCOMPARE(knob.Position(), 0);
  }

  void focusLossEndsDrag() {
    KnobWindow w;
    TKnob& knob = *w.knob;
    QTest::mousePress(&knob, Qt::LeftButton, {}, QPoint(30, 20));
    QVERIFY(knob.Dragging());
    w.other->setFocus();
    QVERIFY(!knob.Dragging());
    QCOMPARE(knob.Position(), 102);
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
