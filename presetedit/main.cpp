// v3presetedit: edits the global, reverb, chorus and equalizer settings of a QVP preset.
#include <QApplication>
#include <QMessageBox>
#include <exception>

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

}  // namespace

int main(int argc, char* argv[]) {
  EditorApplication app(argc, argv);
  std::unique_ptr<TForm1> form;
  try {
    form = std::make_unique<TForm1>();
  } catch (const std::exception& e) {
    // Without a form there is nothing to go on with.
    ShowError(e.what());
    return 1;
  }
  form->show();
  return app.exec();
}
