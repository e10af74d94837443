// The editor's open and save dialogs and its message boxes behind small interfaces, so that
// tests can answer them without a window.
#pragma once

#include <QString>

#include "EditHistory.h"

class QFileDialog;
class QWidget;

class PresetFileDialog {
 public:
  virtual ~PresetFileDialog() = default;
  // Shows the dialog starting at FileName; on confirmation FileName is the chosen file and
  // the result true. A cancel leaves FileName as it was.
  virtual bool Execute(QWidget* parent) = 0;

  QString FileName;
};

// Tells the user that something went wrong, and asks whether to save changes; tests
// replace it to see what was said and to answer.
class UserMessages {
 public:
  virtual ~UserMessages() = default;
  virtual void Error(QWidget* parent, const QString& text) = 0;
  virtual qvp::SaveAnswer AskToSave(QWidget* parent, const QString& question) = 0;
};

// A warning message box; a question with Yes, No and Cancel.
class QtUserMessages : public UserMessages {
 public:
  void Error(QWidget* parent, const QString& text) override;
  qvp::SaveAnswer AskToSave(QWidget* parent, const QString& question) override;
};

// The platform file dialog with the QVP filters and default extension.
class QtPresetFileDialog : public PresetFileDialog {
 public:
  enum class Mode { Open, Save };
  explicit QtPresetFileDialog(Mode mode) : mode_(mode) {}
  bool Execute(QWidget* parent) override;

  // Sets up a dialog as Execute shows it.
  static void Configure(QFileDialog& dialog, Mode mode, const QString& fileName);

 private:
  Mode mode_;
};
