/*
 * Holds its number only as the text of the line edit: each read parses that text and each SetValue
 * clamps before formatting it. Stepping and losing the focus bring the text back into range and
 * then call OnChange.
 */
#include "TCSpinEdit.h"

#include <QLineEdit>
#include <algorithm>

TCSpinEdit::TCSpinEdit(QWidget* parent) : QAbstractSpinBox(parent) {
  setFocusPolicy(Qt::StrongFocus);
  SetValue(0);
}

std::optional<int> TCSpinEdit::TypedNumber() const {
  bool ok = false;
  const int value = lineEdit()->text().trimmed().toInt(&ok);
  return ok ? std::optional<int>(value) : std::nullopt;
}

int TCSpinEdit::CheckValue(int value) const {
  // A reversed range leaves the value alone rather than asserting in std::clamp.
  if (FMaxValue < FMinValue) {
    return value;
  }
  return std::clamp(value, FMinValue, FMaxValue);
}

int TCSpinEdit::Value() {
  const auto typed = TypedNumber();
  if (!typed) {
    lineEdit()->setText(QStringLiteral("0"));
    return 0;
  }
  return CheckValue(*typed);
}

void TCSpinEdit::SetValue(int value) {
  lineEdit()->setText(QString::number(CheckValue(value)));
}

void TCSpinEdit::stepBy(int steps) {
  // Value() clamps before the step is added: with a range of 0 to 100, a typed 250 stepped down by
  // one becomes 99.
  SetValue(Value() + steps * FIncrement);
  lineEdit()->selectAll();
  if (OnChange) {
    OnChange(this);
  }
}

QAbstractSpinBox::StepEnabled TCSpinEdit::stepEnabled() const {
  return StepUpEnabled | StepDownEnabled;
}

QValidator::State TCSpinEdit::validate(QString& input, int& /*pos*/) const {
  // Digits and signs may be typed in any order; what they spell is checked when read.
  const bool typable = std::all_of(input.cbegin(), input.cend(), [](QChar c) {
    return c.isDigit() || c == u'+' || c == u'-' || c == u' ';
  });
  return typable ? QValidator::Acceptable : QValidator::Invalid;
}

void TCSpinEdit::focusOutEvent(QFocusEvent* event) {
  const auto typed = TypedNumber();
  // Text that is already a number in range keeps its spelling, such as "+5" or "007"; anything
  // else is rewritten.
  if (!typed || CheckValue(*typed) != *typed) {
    SetValue(Value());
  }
  QAbstractSpinBox::focusOutEvent(event);
  if (OnChange) {
    OnChange(this);
  }
}
