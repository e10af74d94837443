/*
 * Implements the toolkit's simple controls as thin wrappers over Qt widgets. Each constructor
 * creates its widget and hands it to the Control base inside a Native; the methods then reach it
 * through qt_as or qt_widget and convert text between UTF-8 and QString. Qt's signals and focus
 * events lead to the owner's callbacks, which are tested at the moment of the event, so an empty
 * one is skipped.
 */
#include "Controls.h"

#include <QComboBox>
#include <QFocusEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <algorithm>

#include "QtNative.h"

namespace {

class QtEditBox : public QLineEdit {
 public:
  // The owner is still under construction here, as its base class is just receiving this widget,
  // so the pointer is only stored; the callbacks are read once an event comes.
  explicit QtEditBox(EditBox* owner) : owner_(owner) {
    // A file dropped on the box is the window's (its path is taken), not text to insert.
    setAcceptDrops(false);
    connect(this, &QLineEdit::returnPressed, this, [this] {
      if (isEnabled() && owner_->on_enter) {
        owner_->on_enter();
      }
    });
  }

 protected:
  void focusOutEvent(QFocusEvent* event) override {
    QLineEdit::focusOutEvent(event);
    // A context menu takes the focus only for a moment; the user is still editing. A box
    // that loses the focus because it was disabled commits nothing: the window is busy.
    if (isEnabled() && event->reason() != Qt::PopupFocusReason && owner_->on_change) {
      owner_->on_change();
    }
  }

 private:
  EditBox* owner_;
};

// Asks for no width of its own: its column's width is set by the other rows.
class QtLabel : public QLabel {
 public:
  QtLabel() {
    // Qt's default guesses the format and would render text that looks like markup; plain text
    // shows it as written.
    setTextFormat(Qt::PlainText);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  }
  QSize sizeHint() const override { return {0, QLabel::sizeHint().height()}; }
  QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }
};

class QtProgressBar : public QProgressBar {
 public:
  // Kept on the widget so that set_indeterminate can spot a repeated call and value_fraction can
  // tell a busy bar.
  bool indeterminate = false;
};

std::unique_ptr<Control::Native> wrap(QWidget* widget) {
  return std::make_unique<Control::Native>(widget);
}

}  // namespace

Control::Control(std::unique_ptr<Native> native) : native_(std::move(native)) {}
// Defined where Native is a complete type, which unique_ptr needs in order to delete it.
Control::~Control() = default;

void Control::set_accessible_name(const char* name) {
  qt_widget(this)->setAccessibleName(QString::fromUtf8(name));
}

void Control::set_tooltip(const char* text) {
  qt_widget(this)->setToolTip(QString::fromUtf8(text));
}

PushButton::PushButton(const char* caption) : Control(wrap(new QPushButton)) {
  set_caption(caption);
  // The lambda holds `this`, so the control must keep its address while the widget lives. on_click
  // is read at each click and can be set or replaced later.
  QObject::connect(qt_as<QPushButton>(this), &QPushButton::clicked, [this] {
    if (on_click) {
      on_click();
    }
  });
}

void PushButton::set_caption(const char* caption) {
  qt_as<QPushButton>(this)->setText(QString::fromUtf8(caption));
}

std::string PushButton::caption() const {
  return qt_as<QPushButton>(this)->text().toUtf8().toStdString();
}

EditBox::EditBox() : Control(wrap(new QtEditBox(this))) {}

void EditBox::set_text(const char* text) {
  qt_as<QLineEdit>(this)->setText(QString::fromUtf8(text));
}

std::string EditBox::text_utf8() const {
  return qt_as<QLineEdit>(this)->text().toUtf8().toStdString();
}

void EditBox::set_read_only(bool read_only) {
  qt_as<QLineEdit>(this)->setReadOnly(read_only);
}

void EditBox::set_centered(bool centered) {
  qt_as<QLineEdit>(this)->setAlignment((centered ? Qt::AlignHCenter : Qt::AlignLeft) |
                                       Qt::AlignVCenter);
}

Label::Label() : Control(wrap(new QtLabel)) {}

void Label::set_text(const char* text) {
  qt_as<QLabel>(this)->setText(QString::fromUtf8(text));
}

std::string Label::text_utf8() const {
  return qt_as<QLabel>(this)->text().toUtf8().toStdString();
}

Popup::Popup() : Control(wrap(new QComboBox)) {
  // activated is emitted for the user's picks only, never for programmatic changes.
  QObject::connect(qt_as<QComboBox>(this), &QComboBox::activated, [this](int) {
    if (on_select) {
      on_select();
    }
  });
}

void Popup::append(const char* text) {
  // Qt makes the first entry added to an empty box the current one, without a call to on_select.
  qt_as<QComboBox>(this)->addItem(QString::fromUtf8(text));
}

void Popup::remove_all() {
  qt_as<QComboBox>(this)->clear();
}

void Popup::select(int index) {
  auto* box = qt_as<QComboBox>(this);
  // An index out of range leaves the choice as it is; handed to Qt, -1 would clear it.
  if (index >= 0 && index < box->count()) {
    box->setCurrentIndex(index);
  }
}

int Popup::selected() const {
  // Gives -1 when the box is empty or nothing is chosen.
  return qt_as<QComboBox>(this)->currentIndex();
}

int Popup::count() const {
  return qt_as<QComboBox>(this)->count();
}

std::string Popup::entry_text(int index) const {
  return qt_as<QComboBox>(this)->itemText(index).toUtf8().toStdString();
}

ProgressBar::ProgressBar() : Control(wrap(new QtProgressBar)) {
  auto* bar = qt_as<QtProgressBar>(this);
  bar->setRange(0, kSteps);
  bar->setValue(0);
  bar->setTextVisible(false);
}

void ProgressBar::set_value(float value) {
  float v = value >= 0.0f ? std::min(value, 1.0f) : 0.0f;  // NaN counts as 0
  // The cast cuts off the fraction, so adding 0.5 first rounds to the nearest step: 2.6 steps
  // become 3.1 and then 3.
  qt_as<QtProgressBar>(this)->setValue(static_cast<int>(v * kSteps + 0.5f));
}

float ProgressBar::value_fraction() const {
  auto* bar = qt_as<QtProgressBar>(this);
  // While busy the range is 0..0, so the bar's own value says nothing about progress.
  return bar->indeterminate ? 0.0f : static_cast<float>(bar->value()) / kSteps;
}

void ProgressBar::set_indeterminate(bool on) {
  auto* bar = qt_as<QtProgressBar>(this);
  if (on == bar->indeterminate) {
    return;
  }
  bar->indeterminate = on;
  // A range of 0..0 is Qt's busy animation.
  if (on) {
    bar->setRange(0, 0);
  } else {
    bar->setRange(0, kSteps);
  }
}

bool ProgressBar::indeterminate() const {
  return qt_as<QtProgressBar>(this)->indeterminate;
}
