// What the editor's form tests need of a form, implemented once for each system's form, so
// that one suite checks both. Controls are named as in the form; texts and paths are UTF-8.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "EditHistory.h"
#include "KnobProbe.h"

namespace formtest {

struct Bounds {
  int left, top, width, height;
};

class FormProbe {
 public:
  virtual ~FormProbe() = default;

  // A form's caption, a label's, check box's or button's caption, an edit's or spin edit's
  // text, or a list's selected entry ("" for none).
  virtual std::string Text(const std::string& name) = 0;
  // Into an edit or spin edit, as if typed after selecting everything.
  virtual void SetText(const std::string& name, const std::string& text) = 0;
  virtual int ListIndex(const std::string& name) = 0;
  virtual void SetListIndex(const std::string& name, int index) = 0;
  virtual bool Checked(const std::string& name) = 0;
  virtual void SetChecked(const std::string& name, bool checked) = 0;
  virtual int KnobPosition(const std::string& name) = 0;
  virtual void SetKnobPosition(const std::string& name, int position) = 0;
  // Typed on a knob that has the focus.
  virtual void Type(const std::string& name, knobtest::Key key) = 0;
  // Gives a control the focus; then FocusOut moves it on, as a click elsewhere would.
  virtual void Focus(const std::string& name) = 0;
  // A mouse click on a push button.
  virtual void Click(const std::string& name) = 0;
  // Ctrl (and Shift) and a letter, typed wherever the focus is.
  virtual void Shortcut(char letter, bool shift = false) = 0;
  // Closes the window as its close button does; false when it stays open.
  virtual bool Close() = 0;
  // A file dropped on the window.
  virtual void Drop(const std::string& path) = 0;

  virtual std::string Hint(const std::string& name) = 0;
  // What a screen reader is given as a control's name, and as a knob's value.
  virtual std::string AccessibleName(const std::string& name) = 0;
  virtual std::string AccessibleValue(const std::string& name) = 0;
  // The parameter number a check box carries.
  virtual int Tag(const std::string& name) = 0;
  // The knob's own tag.
  virtual int KnobTag(const std::string& name) = 0;
  virtual std::string ParentName(const std::string& name) = 0;
  // In the parent's client coordinates, at 96 DPI.
  virtual Bounds Geometry(const std::string& name) = 0;
  // The screen position of the window's outer frame.
  virtual Bounds WindowPlace() = 0;
  // The controls that take the focus, in the order Tab visits them from the first.
  virtual std::vector<std::string> TabOrder() = 0;

  // The next Execute of the open or save dialog answers with this file, or cancels.
  virtual void AnswerOpen(std::optional<std::string> file) = 0;
  virtual void AnswerSave(std::optional<std::string> file) = 0;
  // How often the dialog was shown and the name it started with last.
  virtual int DialogCalls(bool save) = 0;
  virtual std::string DialogStartName(bool save) = 0;

  // What the form told the user in message boxes, in order.
  virtual std::vector<std::string> Messages() = 0;
  // Questions whether to save are answered with this (No unless told), and kept in order.
  virtual void AnswerQuestions(qvp::SaveAnswer answer) = 0;
  virtual std::vector<std::string> Questions() = 0;

  virtual void ReadPreset(const std::string& path) = 0;
  virtual void WritePreset(const std::string& path) = 0;
  virtual bool OpenFile(const std::string& path) = 0;
};

// A fresh form, shown and active, in the C locale where the system has one.
std::unique_ptr<FormProbe> MakeFormProbe();

}  // namespace formtest
