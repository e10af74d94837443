// FormProbe over the Qt form, and the main of the shared form suite on Qt.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QUrl>

#include "FormProbe.h"
#include "PresetFileDialog.h"
#include "QtKeys.h"
#include "TCSpinEdit.h"
#include "TForm1.h"
#include "TKnob.h"

namespace formtest {
namespace {

// Answers with a fixed file name, or cancels, and remembers the name it was started with.
class ScriptedDialog : public PresetFileDialog {
 public:
  explicit ScriptedDialog(std::optional<QString> answer) : answer_(std::move(answer)) {}
  bool Execute(QWidget*) override {
    ++calls;
    // The name is noted before the answer replaces it, because FileName carries the form's
    // suggestion in as well as the choice out. A cancel leaves FileName as it was.
    startName = FileName;
    if (!answer_) {
      return false;
    }
    FileName = *answer_;
    return true;
  }
  int calls = 0;
  QString startName;

 private:
  std::optional<QString> answer_;
};

std::optional<QString> ToQt(const std::optional<std::string>& file) {
  return file ? std::optional(QString::fromStdString(*file)) : std::nullopt;
}

// Keeps what the form would have shown in message boxes, and answers its questions.
class RecordedMessages : public UserMessages {
 public:
  // Holds references, not copies: a later AnswerQuestions changes what the next question gets, and
  // the probe's lists fill as the form speaks. The referenced objects must outlive this one.
  RecordedMessages(std::vector<std::string>& said, std::vector<std::string>& asked,
                   const qvp::SaveAnswer& answer)
      : said_(said), asked_(asked), answer_(answer) {}
  void Error(QWidget*, const QString& text) override { said_.push_back(text.toStdString()); }
  qvp::SaveAnswer AskToSave(QWidget*, const QString& text) override {
    asked_.push_back(text.toStdString());
    return answer_;
  }

 private:
  std::vector<std::string>& said_;
  std::vector<std::string>& asked_;
  const qvp::SaveAnswer& answer_;
};

class QtFormProbe : public FormProbe {
 public:
  QtFormProbe() {
    QLocale::setDefault(QLocale::c());
    form_.show();
    // Without a window manager (a bare X server) nothing activates a new window by itself.
    form_.activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(&form_));
    // From here the form's dialogs cancel until a test says otherwise, and open_ and save_ are no
    // longer null, which DialogCalls and DialogStartName need.
    AnswerOpen(std::nullopt);
    AnswerSave(std::nullopt);
    form_.SetMessages(std::make_unique<RecordedMessages>(said_, asked_, answer_));
  }

  // Each kind of widget keeps its visible text under a different property. Check boxes go through
  // the QAbstractButton branch together with push buttons, and a widget of none of these classes
  // yields an empty string.
  std::string Text(const std::string& name) override {
    QWidget* w = Find(name);
    QString text;
    if (w == &form_) {
      text = form_.windowTitle();
    } else if (auto* label = qobject_cast<QLabel*>(w)) {
      text = label->text();
    } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
      text = button->text();
    } else if (auto* group = qobject_cast<QGroupBox*>(w)) {
      text = group->title();
    } else if (auto* list = qobject_cast<QComboBox*>(w)) {
      text = list->currentText();
    } else if (auto* edit = qobject_cast<TCSpinEdit*>(w)) {
      text = edit->findChild<QLineEdit*>()->text();
    } else if (auto* line = qobject_cast<QLineEdit*>(w)) {
      text = line->text();
    }
    return text.toStdString();
  }
  void SetText(const std::string& name, const std::string& text) override {
    QWidget* w = Find(name);
    QLineEdit* line =
        qobject_cast<TCSpinEdit*>(w) ? w->findChild<QLineEdit*>() : qobject_cast<QLineEdit*>(w);
    // Setting the text this way emits textChanged but not textEdited, so it is not the same as
    // typing; Type sends key presses instead.
    line->setText(QString::fromStdString(text));
  }
  int ListIndex(const std::string& name) override {
    return qobject_cast<QComboBox*>(Find(name))->currentIndex();
  }
  void SetListIndex(const std::string& name, int index) override {
    qobject_cast<QComboBox*>(Find(name))->setCurrentIndex(index);
  }
  bool Checked(const std::string& name) override {
    return qobject_cast<QCheckBox*>(Find(name))->isChecked();
  }
  void SetChecked(const std::string& name, bool checked) override {
    // setChecked emits toggled but not clicked, so a handler connected to clicked needs Click to
    // run.
    qobject_cast<QCheckBox*>(Find(name))->setChecked(checked);
  }
  int KnobPosition(const std::string& name) override { return Knob(name)->Position(); }
  void SetKnobPosition(const std::string& name, int position) override {
    Knob(name)->SetPosition(position);
  }
  void Type(const std::string& name, knobtest::Key key) override {
    QTest::keyClick(Find(name), knobtest::QtKey(key));
  }
  void Focus(const std::string& name) override { Find(name)->setFocus(Qt::TabFocusReason); }
  void Click(const std::string& name) override { QTest::mouseClick(Find(name), Qt::LeftButton); }

  void Shortcut(char letter, bool shift) override {
    QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : &form_;
    // The letter must be a capital, since it is counted from A: 'S' gives Key_A + 18, which is
    // Key_S. The key goes to the focused widget, as from a keyboard, so an edit field can claim it
    // before the form does.
    QTest::keyClick(target, static_cast<Qt::Key>(Qt::Key_A + (letter - 'A')),
                    shift ? Qt::ControlModifier | Qt::ShiftModifier : Qt::ControlModifier);
  }
  bool Close() override { return form_.close(); }
  void Drop(const std::string& path) override {
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(QString::fromStdString(path))});
    const QPoint at(300, 300);
    // Qt delivers a drop only to a widget that accepted the drag entering it, so both events are
    // sent in that order. sendEvent returns after the handling, which lets the data live on this
    // stack.
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&form_, &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&form_, &drop);
  }

  std::string Hint(const std::string& name) override { return Find(name)->toolTip().toStdString(); }
  std::string AccessibleName(const std::string& name) override {
    // Qt on Linux gives a drop-down list's selection as its name and the given name beside
    // it; the given one is what is checked there.
    if (auto* list = qobject_cast<QComboBox*>(Find(name))) {
      return list->accessibleName().toStdString();
    }
    return QAccessible::queryAccessibleInterface(Find(name))->text(QAccessible::Name).toStdString();
  }
  std::string AccessibleValue(const std::string& name) override {
    return QAccessible::queryAccessibleInterface(Find(name))
        ->text(QAccessible::Value)
        .toStdString();
  }
  int Tag(const std::string& name) override { return Find(name)->property("Tag").toInt(); }
  int KnobTag(const std::string& name) override { return Knob(name)->Tag(); }
  std::string ParentName(const std::string& name) override {
    return Find(name)->parentWidget()->objectName().toStdString();
  }
  // Relative to the parent widget, so a control in a group box is measured from the box, while
  // WindowPlace gives the window's position and size with its frame included.
  Bounds Geometry(const std::string& name) override {
    const QRect r = Find(name)->geometry();
    return {r.x(), r.y(), r.width(), r.height()};
  }
  Bounds WindowPlace() override {
    return {form_.x(), form_.y(), form_.frameGeometry().width(), form_.frameGeometry().height()};
  }
  std::vector<std::string> TabOrder() override {
    std::vector<std::string> chain;
    // The focus chain is a ring, so the walk starts at a fixed widget and stops on coming back to
    // it. The loop tests after stepping, because w equals first at the start. Hidden and disabled
    // widgets are listed too, since visibility and enabled state are not looked at.
    QWidget* first = Find("CheckGeneralOutputLevel");
    QWidget* w = first;
    // Qt's inner widgets (a spin edit's line edit) are not stops of their own.
    do {
      if (!w->objectName().startsWith("qt_") && (w->focusPolicy() & Qt::TabFocus) && w != &form_) {
        chain.push_back(w->objectName().toStdString());
      }
      w = w->nextInFocusChain();
    } while (w && w != first);
    return chain;
  }

  void AnswerOpen(std::optional<std::string> file) override {
    // The form takes ownership of the dialog; open_ is kept only to read the count and the start
    // name later. A new dialog goes in at each call, so both start afresh.
    open_ = new ScriptedDialog(ToQt(file));
    form_.SetOpenDialog(std::unique_ptr<PresetFileDialog>(open_));
  }
  void AnswerSave(std::optional<std::string> file) override {
    save_ = new ScriptedDialog(ToQt(file));
    form_.SetSaveDialog(std::unique_ptr<PresetFileDialog>(save_));
  }
  int DialogCalls(bool save) override { return (save ? save_ : open_)->calls; }
  std::string DialogStartName(bool save) override {
    return (save ? save_ : open_)->startName.toStdString();
  }

  std::vector<std::string> Messages() override { return said_; }
  void AnswerQuestions(qvp::SaveAnswer answer) override { answer_ = answer; }
  std::vector<std::string> Questions() override { return asked_; }

  void ReadPreset(const std::string& path) override {
    form_.ReadPreset(QString::fromStdString(path));
  }
  void WritePreset(const std::string& path) override {
    form_.WritePreset(QString::fromStdString(path));
  }
  bool OpenFile(const std::string& path) override {
    return form_.OpenFile(QString::fromStdString(path));
  }

 private:
  // findChild looks only below the form, so the form's own name is handled first. An unknown name
  // records a failure that shows the name, and the result is then null.
  QWidget* Find(const std::string& name) {
    if (name == "Form1") {
      return &form_;
    }
    QWidget* w = form_.findChild<QWidget*>(QString::fromStdString(name));
    EXPECT_TRUE(w) << name;
    return w;
  }
  TKnob* Knob(const std::string& name) { return qobject_cast<TKnob*>(Find(name)); }

  std::vector<std::string> said_;
  std::vector<std::string> asked_;
  qvp::SaveAnswer answer_ = qvp::SaveAnswer::No;
  // Declared after the lists and the answer, so it is destroyed before them: the form holds the
  // RecordedMessages that refers to all three.
  TForm1 form_;
  ScriptedDialog* open_ = nullptr;
  ScriptedDialog* save_ = nullptr;
};

}  // namespace

std::unique_ptr<FormProbe> MakeFormProbe() {
  return std::make_unique<QtFormProbe>();
}

}  // namespace formtest

int main(int argc, char** argv) {
  // Made before the tests run because widgets need it, and before InitGoogleTest so that Qt takes
  // its own options out of argc and argv first.
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
