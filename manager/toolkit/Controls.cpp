#include "Controls.h"

#include <QFocusEvent>
#include <algorithm>

PushButton::PushButton(const char* caption) {
  set_caption(caption);
  connect(this, &QPushButton::clicked, this, [this] {
    if (on_click) {
      on_click();
    }
  });
}

void PushButton::set_caption(const char* caption) {
  setText(QString::fromUtf8(caption));
}

std::string PushButton::caption() const {
  return text().toStdString();
}

EditBox::EditBox() = default;

void EditBox::set_text(const char* text) {
  setText(QString::fromUtf8(text));
}

std::string EditBox::text_utf8() const {
  return text().toUtf8().toStdString();
}

void EditBox::set_read_only(bool read_only) {
  setReadOnly(read_only);
}

void EditBox::set_centered(bool centered) {
  setAlignment((centered ? Qt::AlignHCenter : Qt::AlignLeft) | Qt::AlignVCenter);
}

void EditBox::focusOutEvent(QFocusEvent* event) {
  QLineEdit::focusOutEvent(event);
  // A context menu takes the focus only for a moment; the user is still editing. A box
  // that loses the focus because it was disabled commits nothing: the window is busy.
  if (isEnabled() && event->reason() != Qt::PopupFocusReason && on_change) {
    on_change();
  }
}

Popup::Popup() {
  // activated is emitted for the user's picks only, never for programmatic changes.
  connect(this, &QComboBox::activated, this, [this](int) {
    if (on_select) {
      on_select();
    }
  });
}

void Popup::append(const char* text) {
  addItem(QString::fromUtf8(text));
}

void Popup::remove_all() {
  clear();
}

void Popup::select(int index) {
  if (index >= 0 && index < count()) {
    setCurrentIndex(index);
  }
}

int Popup::selected() const {
  return currentIndex();
}

std::string Popup::entry_text(int index) const {
  return itemText(index).toUtf8().toStdString();
}

ProgressBar::ProgressBar() {
  setRange(0, kSteps);
  setValue(0);
  setTextVisible(false);
}

void ProgressBar::set_value(float value) {
  float v = value >= 0.0f ? std::min(value, 1.0f) : 0.0f;  // NaN counts as 0
  setValue(static_cast<int>(v * kSteps + 0.5f));
}

float ProgressBar::value_fraction() const {
  return indeterminate_ ? 0.0f : static_cast<float>(value()) / kSteps;
}

void ProgressBar::set_indeterminate(bool on) {
  if (on == indeterminate_) {
    return;
  }
  indeterminate_ = on;
  // A range of 0..0 is Qt's busy animation.
  if (on) {
    setRange(0, 0);
  } else {
    setRange(0, kSteps);
  }
}

bool ProgressBar::indeterminate() const {
  return indeterminate_;
}
