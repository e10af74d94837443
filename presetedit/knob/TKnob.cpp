// How the knob's window messages map to Qt:
//
//   window message         Qt event                       handler
//   ---------------------  -----------------------------  -------------------------------------
//   WMCreate               QEvent::Polish (once, before   event(): SetSteps, CalcAngle
//                          the first show or render)
//   WMSize                 QEvent::Resize                 resizeEvent(): keep the control square
//   WMSetFocus             QEvent::FocusIn                focusInEvent(): repaint the state
//   WMKillFocus            QEvent::FocusOut               focusOutEvent(): end a drag, spring
//                                                         back, repaint the state
//   WMGetDlgCode           QEvent::ShortcutOverride       event(): claim the arrow keys so that
//                                                         no shortcut or focus chain takes them
//   CMMouseLeave           QEvent::Leave                  leaveEvent(): end the label preview
//   CMEnabledChanged       QEvent::EnabledChange          changeEvent(): repaint, label follows
//   CMVisibleChanged       QEvent::ShowToParent /         event(): the label follows
//                          HideToParent
//   CM_ParentColorChanged  QEvent::PaletteChange          the base repaints; paintEvent() fills
//                                                         the background with the parent's colour
//   CM_TextChanged         SetCaption()                   refresh the position label
//   Notification           QObject::destroyed of the      forget the label
//                          position label
//   WM_PAINT / Paint       QEvent::Paint                  paintEvent(): Paint
//   MouseDown/Move/Up      QEvent::MouseButtonPress /     mousePressEvent() ... fire OnMouseDown,
//                          MouseMove / MouseButtonRelease OnMouseMove, OnMouseUp
//   KeyDown                QEvent::KeyPress               keyPressEvent(): OnKeyDown, key table,
//                                                         OnKeyPress for the key's character
//   KeyUp                  QEvent::KeyRelease             keyReleaseEvent(): OnKeyUp
//   Click                  MouseButtonRelease             OnClick after a left press and release
//   Enter, Exit            FocusIn / FocusOut             OnEnter, OnExit (not for activation)
//   PopupMenu              QEvent::ContextMenu            contextMenuEvent(): show the menu
//   (mouse wheel)          QEvent::Wheel                  wheelEvent(): a position a notch,
//                                                         PageSize with Shift
//
// Qt keeps no drawing surface between paints, so the indicator is not drawn incrementally: every
// change schedules a full repaint, and PaintIndicator, which runs last in it, still erases the
// line last drawn before drawing the new one and records the new end points.

#include "TKnob.h"

#include "KnobMath.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPalette>
#include <QResizeEvent>
#include <QWheelEvent>

#include <optional>

namespace {

QColor ButtonFace(const QWidget& w) {
  return w.palette().color(QPalette::Button);
}
QColor ButtonHighlight(const QWidget& w) {
  return w.palette().color(QPalette::Light);
}
QColor ButtonShadow(const QWidget& w) {
  return w.palette().color(QPalette::Dark);
}

// The box (left, top) to (right, bottom), right and bottom excluded, as the rectangle whose
// one-pixel outline stays inside it.
QRectF Box(int left, int top, int right, int bottom) {
  return QRectF(left + 0.5, top + 0.5, right - left - 1, bottom - top - 1);
}

QPoint ToQPoint(knob::Point p) {
  return QPoint(p.x, p.y);
}

// Arcs over the upper-left half (from the upper-right corner's direction counterclockwise to the
// lower-left one) and over the lower-right half; the control is square, so these are 45 and 225
// degrees. Qt counts arc angles in sixteenths of a degree, counterclockwise.
constexpr int kUpperLeftStart = 45 * 16;
constexpr int kLowerRightStart = 225 * 16;
constexpr int kHalfTurn = 180 * 16;

}  // namespace

namespace {

// A dial to screen readers, whose value is the knob's value text.
class KnobAccessible : public QAccessibleWidget {
 public:
  explicit KnobAccessible(TKnob* knob) : QAccessibleWidget(knob, QAccessible::Dial) {}
  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Value) {
      return static_cast<TKnob*>(widget())->AccessibleValue();
    }
    return QAccessibleWidget::text(t);
  }
};

QAccessibleInterface* KnobAccessibleFactory(const QString& className, QObject* object) {
  if (className == QLatin1String("TKnob") && object && object->isWidgetType()) {
    return new KnobAccessible(static_cast<TKnob*>(object));
  }
  return nullptr;
}

}  // namespace

QString TKnob::AccessibleValue() const {
  return FAccessibleValue ? *FAccessibleValue : QString::number(FState.position);
}

void TKnob::SetAccessibleValue(const QString& text) {
  FAccessibleValue = text;
  QAccessibleValueChangeEvent event(this, text);
  QAccessible::updateAccessibility(&event);
}

TKnob::TKnob(QWidget* parent) : QWidget(parent) {
  static const bool accessible = [] {
    QAccessible::installFactory(&KnobAccessibleFactory);
    return true;
  }();
  (void)accessible;
  resize(40, 40);
  // The nearest Qt has to the active caption colour is the selection highlight.
  FLineColor = palette().color(QPalette::Active, QPalette::Highlight);
  // Tab focus only: a press takes the focus when it lands inside the dial, not in the corners.
  setFocusPolicy(Qt::TabFocus);
  setAttribute(Qt::WA_OpaquePaintEvent);
  // Hovering previews the position under the pointer in the label.
  setMouseTracking(true);
}

void TKnob::SetPosition(int value) {
  SetParams(value, FState.min, FState.max);
}

void TKnob::SetMin(int value) {
  SetParams(FState.position, value, FState.max);
}

void TKnob::SetMax(int value) {
  SetParams(FState.position, FState.min, value);
}

void TKnob::SetParams(int value, int min, int max) {
  FState.SetParams(value, min, max);
  update();
  ShowPosition(FState.position);
  if (OnChange) {
    OnChange(this);
  }
}

void TKnob::SetSteps() {
  FState.SetSteps();
}

void TKnob::CalcAngle() {
  FState.CalcAngle();
}

int TKnob::CalcPosition(int angle) const {
  return FState.CalcPosition(angle);
}

void TKnob::ShowPosition(int value) {
  if (FPositionLabel) {
    FPositionLabel->setText(QString::number(value) + QLatin1Char(' ') + FCaption);
  }
}

void TKnob::SetSpringLoaded(bool value) {
  FSpringLoaded = value;
  if (value) {
    SetPosition(0);
  }
}

void TKnob::SetPositionLabel(QLabel* label) {
  if (label != FPositionLabel) {
    disconnect(FLabelDestroyed);
    FPositionLabel = label;
    if (label) {
      FLabelDestroyed =
          connect(label, &QObject::destroyed, this, [this] { SetPositionLabel(nullptr); });
    }
  }
  if (FPositionLabel) {
    SyncLabelEnabled();
    ShowPosition(FState.position);
  }
}

void TKnob::SetCaption(const QString& caption) {
  if (caption == FCaption) {
    return;
  }
  FCaption = caption;
  ShowPosition(FState.position);
}

void TKnob::SetLineColor(const QColor& color) {
  if (color == FLineColor || color == ButtonFace(*this)) {
    return;
  }
  FLineColor = color;
  update();
}

void TKnob::Paint(QPainter& painter) {
  PaintKnob(painter);
  PaintState(painter);
  PaintIndicator(painter);
}

void TKnob::PaintKnob(QPainter& painter) {
  const int w = width();
  const int h = height();
  painter.setPen(QPen(ButtonFace(*this), 1));
  painter.setBrush(ButtonFace(*this));
  painter.drawEllipse(Box(2, 2, w - 2, h - 2));
  painter.setBrush(Qt::NoBrush);
  painter.setPen(QPen(ButtonHighlight(*this), 2));
  painter.drawArc(Box(2, 2, w, h), kUpperLeftStart, kHalfTurn);
  painter.setPen(QPen(ButtonShadow(*this), 2));
  painter.drawArc(Box(1, 1, w - 1, h - 1), kLowerRightStart, kHalfTurn);
}

void TKnob::PaintState(QPainter& painter) {
  const QRectF outline = Box(0, 0, width(), height());
  painter.setBrush(Qt::NoBrush);
  painter.setPen(QPen(isEnabled() ? QColor(Qt::black) : ButtonShadow(*this), 1));
  painter.drawEllipse(outline);
  painter.setPen(QPen(hasFocus() ? QColor(Qt::black) : ButtonShadow(*this), 1));
  painter.drawArc(outline, kUpperLeftStart, kHalfTurn);
}

void TKnob::PaintIndicator(QPainter& painter) {
  // Keeps the pen width of the last layer, which is 1 after PaintState.
  QPen pen = painter.pen();
  // A line never drawn has both ends at the origin; there is nothing to erase then.
  if (FLineStart != FLineEnd) {
    pen.setColor(ButtonFace(*this));
    painter.setPen(pen);
    painter.drawLine(FLineStart + QPoint(1, 1), FLineEnd + QPoint(1, 1));
    painter.drawLine(FLineStart, FLineEnd);
  }
  const knob::Line line = knob::IndicatorLine(FState.angle, FRadius);
  FLineStart = ToQPoint(line.start);
  FLineEnd = ToQPoint(line.end);
  pen.setColor(ButtonHighlight(*this));
  painter.setPen(pen);
  painter.drawLine(FLineStart + QPoint(1, 1), FLineEnd + QPoint(1, 1));
  pen.setColor(FLineColor);
  painter.setPen(pen);
  painter.drawLine(FLineStart, FLineEnd);
}

bool TKnob::event(QEvent* event) {
  switch (event->type()) {
    case QEvent::Polish: {
      const bool handled = QWidget::event(event);
      SetSteps();
      CalcAngle();
      return handled;
    }
    case QEvent::ShortcutOverride: {
      const int key = static_cast<QKeyEvent*>(event)->key();
      if (key == Qt::Key_Left || key == Qt::Key_Right || key == Qt::Key_Up || key == Qt::Key_Down) {
        event->accept();
        return true;
      }
      break;
    }
    case QEvent::ShowToParent:
    case QEvent::HideToParent:
      if (FPositionLabel) {
        FPositionLabel->setVisible(event->type() == QEvent::ShowToParent);
      }
      break;
    default:
      break;
  }
  return QWidget::event(event);
}

void TKnob::changeEvent(QEvent* event) {
  if (event->type() == QEvent::EnabledChange) {
    SyncLabelEnabled();
    update();
  }
  QWidget::changeEvent(event);
}

void TKnob::SyncLabelEnabled() {
  if (FPositionLabel) {
    FPositionLabel->setEnabled(isEnabled());
  }
}

void TKnob::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // The control is opaque: the corners outside the dial get the parent's background.
  const QWidget* back = parentWidget() ? parentWidget() : this;
  painter.fillRect(rect(), back->palette().brush(back->backgroundRole()));
  Paint(painter);
}

void TKnob::resizeEvent(QResizeEvent* event) {
  const int w = event->size().width();
  const int h = event->size().height();
  const int n = knob::SquareSide(w, h, FSize);
  FSize = n;
  FRadius = n / 2;
  if (w != n || h != n) {
    resize(n, n);
  }
  QWidget::resizeEvent(event);
}

void TKnob::TrackPointer(QPoint point) {
  FMouseAngle = knob::PointerAngle(point.x(), point.y(), width(), height());
}

void TKnob::mousePressEvent(QMouseEvent* event) {
  const QPoint at = event->position().toPoint();
  if (event->button() == Qt::LeftButton) {
    FPressed = true;
  }
  if (event->button() == Qt::LeftButton && knob::InsideDial(at.x(), at.y(), width(), height())) {
    setFocus(Qt::MouseFocusReason);
    FDragging = true;
    // Qt need not deliver a move before a press (touch, synthetic input), so the angle is taken
    // from the press itself: the knob jumps to the position under the pointer.
    TrackPointer(at);
    SetPosition(CalcPosition(FMouseAngle));
  }
  if (OnMouseDown) {
    OnMouseDown(this, event);
  }
}

void TKnob::mouseMoveEvent(QMouseEvent* event) {
  TrackPointer(event->position().toPoint());
  const int p = CalcPosition(FMouseAngle);
  if (FDragging && p != FState.position) {
    SetPosition(p);
  }
  ShowPosition(p);
  if (OnMouseMove) {
    OnMouseMove(this, event);
  }
}

void TKnob::mouseReleaseEvent(QMouseEvent* event) {
  if (FDragging) {
    if (FSpringLoaded) {
      SetPosition(0);
    } else {
      const int p = CalcPosition(FMouseAngle);
      if (p != FState.position) {
        SetPosition(p);
      }
    }
    FDragging = false;
  }
  const bool click =
      event->button() == Qt::LeftButton && FPressed && rect().contains(event->position().toPoint());
  if (event->button() == Qt::LeftButton) {
    FPressed = false;
  }
  if (OnMouseUp) {
    OnMouseUp(this, event);
  }
  if (click && OnClick) {
    OnClick(this);
  }
}

void TKnob::keyPressEvent(QKeyEvent* event) {
  int key = event->key();
  if (OnKeyDown) {
    OnKeyDown(this, key, event->modifiers());
  }
  std::optional<knob::TurnKey> turn;
  switch (key) {
    case 0:
      // Cleared by the handler: nothing more happens, and the parent does not see it.
      event->accept();
      return;
    case Qt::Key_PageUp:
      turn = knob::TurnKey::PageUp;
      break;
    case Qt::Key_PageDown:
      turn = knob::TurnKey::PageDown;
      break;
    case Qt::Key_End:
      turn = knob::TurnKey::End;
      break;
    case Qt::Key_Home:
      turn = knob::TurnKey::Home;
      break;
    case Qt::Key_Left:
    case Qt::Key_Down:
      turn = knob::TurnKey::StepDown;
      break;
    case Qt::Key_Up:
    case Qt::Key_Right:
      turn = knob::TurnKey::StepUp;
      break;
    default: {
      if (!event->text().isEmpty() && OnKeyPress) {
        QChar character = event->text().front();
        OnKeyPress(this, character);
        if (character.isNull()) {
          break;
        }
      }
      // Not ours: let the parent see it.
      QWidget::keyPressEvent(event);
      return;
    }
  }
  if (turn) {
    SetPosition(knob::KeyTarget(*turn, FState.position, FState.min, FState.max, PageSize));
  }
  event->accept();
}

void TKnob::keyReleaseEvent(QKeyEvent* event) {
  int key = event->key();
  if (OnKeyUp) {
    OnKeyUp(this, key, event->modifiers());
  }
  if (key == 0) {
    event->accept();
    return;
  }
  QWidget::keyReleaseEvent(event);
}

void TKnob::wheelEvent(QWheelEvent* event) {
  const int notches = knob::WheelNotches(event->angleDelta().y(), FWheelRest);
  if (notches != 0) {
    const std::int64_t step = event->modifiers() & Qt::ShiftModifier ? PageSize : 1;
    SetPosition(knob::Step(FState.position, notches * step));
  }
  event->accept();
}

void TKnob::contextMenuEvent(QContextMenuEvent* event) {
  if (!PopupMenu) {
    QWidget::contextMenuEvent(event);
    return;
  }
  PopupMenu->popup(event->globalPos());
  event->accept();
}

void TKnob::focusInEvent(QFocusEvent* event) {
  update();
  if (!FEntered) {
    FEntered = true;
    if (OnEnter) {
      OnEnter(this);
    }
  }
  QWidget::focusInEvent(event);
}

void TKnob::focusOutEvent(QFocusEvent* event) {
  FDragging = false;
  if (FSpringLoaded) {
    SetPosition(0);
  }
  update();
  // Another window or a menu taking the activation is not leaving the knob: the focus
  // comes back to it.
  const bool left =
      event->reason() != Qt::ActiveWindowFocusReason && event->reason() != Qt::PopupFocusReason;
  if (FEntered && left) {
    FEntered = false;
    if (OnExit) {
      OnExit(this);
    }
  }
  QWidget::focusOutEvent(event);
}

void TKnob::leaveEvent(QEvent* event) {
  ShowPosition(FState.position);
  QWidget::leaveEvent(event);
}
