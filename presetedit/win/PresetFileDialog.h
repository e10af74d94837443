// The editor's open and save dialogs behind a small interface, so that tests can answer
// them without a window.
#pragma once

#include <windows.h>

#include <string>

class PresetFileDialog {
 public:
  virtual ~PresetFileDialog() = default;
  // Shows the dialog starting at FileName; on confirmation FileName is the chosen file and
  // the result true. A cancel leaves FileName as it was.
  virtual bool Execute(HWND owner) = 0;

  std::wstring FileName;
};

// The common file dialogs with the QVP filter (first entry chosen) and default extension;
// the open dialog takes names that do not exist, the save dialog replaces without asking,
// both hide the read-only box and can be resized.
class WinPresetFileDialog : public PresetFileDialog {
 public:
  enum class Mode { Open, Save };
  explicit WinPresetFileDialog(Mode mode) : mode_(mode) {}
  bool Execute(HWND owner) override;

 private:
  Mode mode_;
};
