// A number field with up and down buttons. Unlike QSpinBox it lets the field hold what the
// user typed until it is read or loses the focus: text that is not a number then becomes 0,
// a number outside MinValue..MaxValue is clamped.
#pragma once

#include <QAbstractSpinBox>
#include <functional>
#include <optional>

class TCSpinEdit : public QAbstractSpinBox {
  Q_OBJECT

 public:
  explicit TCSpinEdit(QWidget* parent = nullptr);

  int MinValue() const { return FMinValue; }
  void SetMinValue(int value) { FMinValue = value; }
  int MaxValue() const { return FMaxValue; }
  void SetMaxValue(int value) { FMaxValue = value; }
  int Increment() const { return FIncrement; }
  void SetIncrement(int value) { FIncrement = value; }

  // The field's number, clamped; text that is not a number reads as 0 and is reset to "0".
  int Value();
  void SetValue(int value);

  void stepBy(int steps) override;

  // After a step by the buttons or keys, and when the field loses the focus with what was
  // typed; not when SetValue is called.
  std::function<void(TCSpinEdit* sender)> OnChange;

 protected:
  StepEnabled stepEnabled() const override;
  QValidator::State validate(QString& input, int& pos) const override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  std::optional<int> TypedNumber() const;
  int CheckValue(int value) const;

  int FMinValue = 0;
  int FMaxValue = 100;
  int FIncrement = 1;
};
