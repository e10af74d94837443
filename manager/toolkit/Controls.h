// The small controls of the manager's window: push button, single-line edit box,
// popup and progress bar. Texts pass as UTF-8. A control placed in a layout belongs to
// it, and through the panel to the window.
#pragma once

#include <functional>
#include <string>

#include "Control.h"

class PushButton : public Control {
 public:
  explicit PushButton(const char* caption);
  void set_caption(const char* caption);
  std::string caption() const;

  std::function<void()> on_click;
};

// Single line. The change event comes whenever the enabled box loses the keyboard
// focus, whether or not the text changed.
class EditBox : public Control {
 public:
  EditBox();
  void set_text(const char* text);
  std::string text_utf8() const;
  void set_read_only(bool read_only);
  void set_centered(bool centered);

  std::function<void()> on_change;
  // Enter pressed while the enabled box has the keyboard focus.
  std::function<void()> on_enter;
};

// One line of text the user reads but cannot edit; a text wider than the label is cut,
// never widening the window.
class Label : public Control {
 public:
  Label();
  void set_text(const char* text);
  std::string text_utf8() const;
};

class Popup : public Control {
 public:
  Popup();
  // The first entry appended to an empty popup becomes selected.
  void append(const char* text);
  void remove_all();
  void select(int index);
  // -1 when nothing is selected.
  int selected() const;
  int count() const;
  std::string entry_text(int index) const;

  // Only a pick by the user raises it, never a call above.
  std::function<void()> on_select;
};

class ProgressBar : public Control {
 public:
  ProgressBar();
  // 0 to 1; values outside are clamped.
  void set_value(float value);
  // What the bar shows: 0 while it animates.
  float value_fraction() const;
  void set_indeterminate(bool on);
  bool indeterminate() const;

  static constexpr int kSteps = 1000;
};
