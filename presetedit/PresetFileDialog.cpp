#include "PresetFileDialog.h"

#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QStringList>

void QtPresetFileDialog::Configure(QFileDialog& dialog, Mode mode, const QString& fileName) {
  // Qt's own dialog, so that the filter below matches names regardless of case: presets
  // named *.qvp show on case-sensitive file systems too.
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setFilter(dialog.filter() & ~QDir::CaseSensitive);
  const QStringList filters = {QStringLiteral("Quavera V3 Preset File (*.QVP)"),
                               QStringLiteral("Any file (*)")};
  dialog.setNameFilters(filters);
  dialog.selectNameFilter(filters.front());
  dialog.setDefaultSuffix(QStringLiteral("QVP"));
  if (mode == Mode::Open) {
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    // Reading a missing file changes nothing, so a typed name need not exist.
    dialog.setFileMode(QFileDialog::AnyFile);
  } else {
    // Replacing an existing file is confirmed first.
    dialog.setAcceptMode(QFileDialog::AcceptSave);
  }
  if (!fileName.isEmpty()) {
    dialog.selectFile(fileName);
  }
}

bool QtPresetFileDialog::Execute(QWidget* parent) {
  QFileDialog dialog(parent);
  Configure(dialog, mode_, FileName);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
    return false;
  }
  FileName = dialog.selectedFiles().front();
  return true;
}

void QtUserMessages::Error(QWidget* parent, const QString& text) {
  QMessageBox::warning(parent, QStringLiteral("Quavera V3 Preset Editor"), text);
}

qvp::SaveAnswer QtUserMessages::AskToSave(QWidget* parent, const QString& question) {
  const auto answer = QMessageBox::question(
      parent, QStringLiteral("Quavera V3 Preset Editor"), question,
      QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QMessageBox::Yes);
  if (answer == QMessageBox::Yes) {
    return qvp::SaveAnswer::Yes;
  }
  return answer == QMessageBox::No ? qvp::SaveAnswer::No : qvp::SaveAnswer::Cancel;
}
