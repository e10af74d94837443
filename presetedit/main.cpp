// v3presetedit: edits the global, reverb, chorus and equalizer settings of a QVP preset.
#include <QApplication>
#include <QMessageBox>
#include <algorithm>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "EditorCommandLine.h"

#include "TForm1.h"

namespace {

void ShowError(const char* what) {
  QMessageBox::critical(nullptr, QStringLiteral("Quavera V3 Preset Editor"),
                        QString::fromLocal8Bit(what));
}

// An error escaping an event handler is shown, and the program goes on.
class EditorApplication : public QApplication {
 public:
  using QApplication::QApplication;
  bool notify(QObject* receiver, QEvent* event) override {
    try {
      return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
      ShowError(e.what());
    }
    return false;
  }
};

std::vector<std::string> Arguments(int argc, char* argv[]) {
  return std::vector<std::string>(argv, argv + argc);
}

}  // namespace

int main(int argc, char* argv[]) {
  // Help and version need no display: answered before Qt starts.
  const std::vector<std::string> raw = Arguments(argc, argv);
  if (std::any_of(raw.begin() + 1, raw.end(), [](const std::string& a) {
        return a == "--help" || a == "-h" || a == "--version";
      })) {
    const qvp::EditorCommandLine line = qvp::ParseEditorCommandLine(raw);
    if (line.exitStatus) {
      return qvp::AnswerCommandLine(line);
    }
  }
  EditorApplication app(argc, argv);
  // Qt has taken its own options (-platform, -style) out of argv.
  const qvp::EditorCommandLine line = qvp::ParseEditorCommandLine(Arguments(argc, argv));
  if (line.exitStatus) {
    return qvp::AnswerCommandLine(line);
  }
  std::unique_ptr<TForm1> form;
  try {
    form = std::make_unique<TForm1>();
  } catch (const std::exception& e) {
    // Without a form there is nothing to go on with.
    ShowError(e.what());
    return 1;
  }
  form->show();
  if (line.file) {
    form->OpenFile(QString::fromStdString(*line.file));
  }
  return app.exec();
}
