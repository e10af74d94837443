// TKnob: a round, focusable control showing an integer position between Min and Max as the angle
// of a short indicator line, changed by dragging with the mouse or with the keyboard. It can
// drive a separate label showing the position, and can be spring-loaded, returning to 0 when
// released or when it loses the focus.
#pragma once

#include <QColor>
#include <QMetaObject>
#include <QPoint>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>

#include "KnobMath.h"

class QLabel;
class QMenu;
class QPainter;

class TKnob : public QWidget {
  Q_OBJECT

 public:
  explicit TKnob(QWidget* parent = nullptr);

  int Position() const { return FState.position; }
  void SetPosition(int value);
  int Min() const { return FState.min; }
  void SetMin(int value);
  int Max() const { return FState.max; }
  void SetMax(int value);
  // The one place where the range and the position change. Always repaints the indicator,
  // refreshes the position label and fires OnChange, also when nothing changed.
  void SetParams(int value, int min, int max);

  // Step of Page Up and Page Down.
  uint16_t PageSize = 10;

  bool SpringLoaded() const { return FSpringLoaded; }
  void SetSpringLoaded(bool value);

  // The label is not owned; the knob forgets it when it is destroyed.
  QLabel* PositionLabel() const { return FPositionLabel; }
  void SetPositionLabel(QLabel* label);

  // Used only in the position label text.
  QString Caption() const { return FCaption; }
  void SetCaption(const QString& caption);

  QColor LineColor() const { return FLineColor; }
  // Refuses the button-face colour, which is the colour that erases the indicator.
  void SetLineColor(const QColor& color);

  // What screen readers read as the knob's value (for example the position in the unit it
  // stands for); the position in digits until it is set.
  QString AccessibleValue() const;
  void SetAccessibleValue(const QString& text);

  int Tag() const { return FTag; }
  void SetTag(int tag) { FTag = tag; }

  // Shown at the pointer on a context-menu request (right click, menu key). Not owned.
  QMenu* PopupMenu = nullptr;

  std::function<void(TKnob* sender)> OnChange;
  // A left press and release over the knob.
  std::function<void(TKnob* sender)> OnClick;
  // The focus came to the knob from another control, or left it for another control of
  // the window (not when the window merely lost or regained the activation).
  std::function<void(TKnob* sender)> OnEnter;
  std::function<void(TKnob* sender)> OnExit;
  std::function<void(TKnob* sender, QMouseEvent* event)> OnMouseDown;
  std::function<void(TKnob* sender, QMouseEvent* event)> OnMouseMove;
  std::function<void(TKnob* sender, QMouseEvent* event)> OnMouseUp;
  // May set key to 0: the knob then does nothing with it and nobody else sees it.
  std::function<void(TKnob* sender, int& key, Qt::KeyboardModifiers modifiers)> OnKeyDown;
  // The character a key typed, after OnKeyDown; may be set to none (a null QChar).
  std::function<void(TKnob* sender, QChar& key)> OnKeyPress;
  std::function<void(TKnob* sender, int& key, Qt::KeyboardModifiers modifiers)> OnKeyUp;

  void SetSteps();
  void CalcAngle();
  int CalcPosition(int angle) const;
  void ShowPosition(int value);

  // The three drawing layers, in the order Paint runs them.
  void Paint(QPainter& painter);
  void PaintKnob(QPainter& painter);
  void PaintState(QPainter& painter);
  void PaintIndicator(QPainter& painter);

  // Internal state, readable for inspection.
  int KnobSize() const { return FSize; }
  int Radius() const { return FRadius; }
  float AnglePerStep() const { return FState.anglePerStep; }
  int Angle() const { return FState.angle; }
  int MouseAngle() const { return FMouseAngle; }
  bool Dragging() const { return FDragging; }
  QPoint LineStart() const { return FLineStart; }
  QPoint LineEnd() const { return FLineEnd; }

 protected:
  bool event(QEvent* event) override;
  void changeEvent(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  void TrackPointer(QPoint point);
  void SyncLabelEnabled();

  knob::KnobState FState;
  bool FSpringLoaded = false;
  QLabel* FPositionLabel = nullptr;
  QMetaObject::Connection FLabelDestroyed;
  QString FCaption;
  QColor FLineColor;
  int FTag = 0;
  std::optional<QString> FAccessibleValue;

  int FSize = 0;
  int FRadius = 20;
  int FMouseAngle = 0;
  bool FDragging = false;
  QPoint FLineStart;
  QPoint FLineEnd;
  bool FPressed = false;  // left button went down on the knob: its release is a click
  bool FEntered = false;  // OnEnter fired and OnExit not yet
  int FWheelRest = 0;     // part of a wheel notch not yet turned
};
