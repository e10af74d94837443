// What a layout cell holds: a control of the window or a sub-layout. Each backend keeps
// its native object (a Qt widget, a window handle) behind `Native`, which only the
// backend defines; nothing here names a type of either system.
#pragma once

#include <memory>

class Control {
 public:
  struct Native;

  virtual ~Control();
  Control(const Control&) = delete;
  Control& operator=(const Control&) = delete;

  Native* native() const { return native_.get(); }

  // What a screen reader calls the control, and the hint shown when the pointer rests
  // on it.
  void set_accessible_name(const char* name);
  void set_tooltip(const char* text);

 protected:
  explicit Control(std::unique_ptr<Native> native);

 private:
  std::unique_ptr<Native> native_;
};
