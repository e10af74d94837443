// The editor's open and save dialogs and its message boxes behind small interfaces, so that
// tests can answer them without a window.
#pragma once

#include <windows.h>

#include <string>

#include "EditHistory.h"

class PresetFileDialog {
 public:
  virtual ~PresetFileDialog() = default;
  // Shows the dialog starting at FileName; on confirmation FileName is the chosen file and
  // the result true. A cancel leaves FileName as it was.
  virtual bool Execute(HWND owner) = 0;

  std::wstring FileName;
};

// Tells the user that something went wrong, and asks whether to save changes; tests
// replace it to see what was said and to answer.
class UserMessages {
 public:
  virtual ~UserMessages() = default;
  virtual void Error(HWND owner, const std::wstring& text) = 0;
  virtual qvp::SaveAnswer AskToSave(HWND owner, const std::wstring& question) = 0;
};

// A warning message box; a question with Yes, No and Cancel.
class WinUserMessages : public UserMessages {
 public:
  void Error(HWND owner, const std::wstring& text) override;
  qvp::SaveAnswer AskToSave(HWND owner, const std::wstring& question) override;
};

// The common file dialogs with the QVP filter (first entry chosen) and default extension;
// the open dialog takes names that do not exist, the save dialog asks before replacing a
// file, both hide the read-only box and can be resized.
class WinPresetFileDialog : public PresetFileDialog {
 public:
  enum class Mode { Open, Save };
  explicit WinPresetFileDialog(Mode mode) : mode_(mode) {}
  bool Execute(HWND owner) override;

 private:
  Mode mode_;
};
