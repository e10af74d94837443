#include "FileDialog.h"

#include <QFileDialog>
#include <QSettings>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>

namespace {
OpenFileDialog& replacement() {
  static OpenFileDialog dialog;
  return dialog;
}

// Qt's dialog restores its last folder from a settings file of its own and writes its
// history there when it closes. The manager keeps nothing between runs: while the
// dialog exists, user settings go to a scratch folder that is then removed.
class ScratchSettings {
 public:
  ScratchSettings() {
    if (scratch_.isValid()) {
      point_at(scratch_.path());
    }
  }
  ~ScratchSettings() {
    if (scratch_.isValid()) {
      point_at(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation));
    }
  }
  ScratchSettings(const ScratchSettings&) = delete;
  ScratchSettings& operator=(const ScratchSettings&) = delete;

 private:
  static void point_at(const QString& path) {
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, path);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, path);
  }
  QTemporaryDir scratch_;
};

std::optional<std::string> system_dialog() {
  ScratchSettings scratch;  // outlives the dialog, which writes as it goes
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
  if (replacement()) {
    return replacement()();
  }
  return system_dialog();
}

void set_open_file_dialog(OpenFileDialog dialog) {
  replacement() = std::move(dialog);
}
