/*
 * Asks for one existing file and returns its path as UTF-8, or none on cancel, through a
 * replacement function while one is installed and Qt's own dialog otherwise.
 */
#include "FileDialog.h"

#include <QFileDialog>
#include <QStringList>

namespace {
OpenFileDialog& replacement() {
  static OpenFileDialog dialog;
  return dialog;
}

std::optional<std::string> system_dialog() {
  QFileDialog dialog(nullptr);
  dialog.setFileMode(QFileDialog::ExistingFile);  // the path and the file must exist
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setNameFilter(QString::fromStdString(open_dialog_name_filter()));
  if (dialog.exec() != QDialog::Accepted) {
    return std::nullopt;
  }
  QStringList files = dialog.selectedFiles();
  if (files.isEmpty()) {
    return std::nullopt;
  }
  return files.front().toUtf8().toStdString();
}
}  // namespace

std::string open_dialog_name_filter() {
  // Qt separates a filter's patterns with spaces.
  QStringList patterns = QString::fromUtf8(kOpenFilterPatterns).split(';', Qt::SkipEmptyParts);
  // Starts as a copy because the loop appends while it walks `patterns`. A lower-case form already
  // present is not added twice: *.QVB;*.BIN would become "*.QVB *.BIN *.qvb *.bin".
  QStringList all = patterns;
  for (const QString& p : patterns) {
    QString lower = p.toLower();
    if (!all.contains(lower)) {
      all.append(lower);
    }
  }
  return std::string(kOpenFilterName) + " (" + all.join(' ').toStdString() + ")";
}

std::optional<std::string> open_file_dialog() {
  // An empty std::function tests false, which is how clearing the replacement brings the system
  // dialog back.
  if (replacement()) {
    return replacement()();
  }
  return system_dialog();
}

void set_open_file_dialog(OpenFileDialog dialog) {
  replacement() = std::move(dialog);
}
