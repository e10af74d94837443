/*
 * Runs the Qt form through Qt Test: window size, label formatting, captions that fit, tidying of
 * typed numbers and the preset file dialogs. QTEST_MAIN calls the private slots, with init() and
 * cleanup() around each one, so a test always starts from a new form in the C locale and may
 * change either freely. The file dialog test leaves the form alone and works on files in a
 * temporary folder.
 */
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QStyle>
#include <QStyleOption>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <optional>
#include <vector>

#include "PresetFileDialog.h"
#include "PresetFormat.h"
#include "TCSpinEdit.h"
#include "TForm1.h"
#include "TKnob.h"

namespace {

// A short write counts as a failure too, so a test does not go on with a file that is cut off.
bool WriteFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

}  // namespace

class TForm1Test : public QObject {
  Q_OBJECT

 private slots:
  // The locale is reset here because valueLabelsUseTheLocalesSeparator leaves de_DE behind;
  // without this the tests after it would depend on their order.
  void init() {
    QLocale::setDefault(QLocale::c());
    form_ = std::make_unique<TForm1>();
  }
  void cleanup() { form_.reset(); }

  void windowHasItsDesignedSize() {
    form_->show();
    QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
    // Qt sizes the client area: the outer 681 x 584 less the usual frame.
    QCOMPARE(form_->size(), QSize(673, 557));
  }

  // The form was built under the C locale, so the comma appears only if the label asks for the
  // separator when the knob moves, not once at the start.
  void valueLabelsUseTheLocalesSeparator() {
    QLocale::setDefault(QLocale("de_DE"));
    form_->EqLowGain->SetPosition(127);
    QCOMPARE(form_->EqLowGainLabel->text(), QStringLiteral("11,81 dB"));
  }

  void captionsFitTheirControls() {
    // Whatever font stands in for the form's, no caption or list entry may be clipped.
    form_->show();
    QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
    for (QCheckBox* check : form_->findChildren<QCheckBox*>()) {
      QStyleOptionButton option;
      option.initFrom(check);
      option.text = check->text();
      const QRect text =
          check->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, check);
      QVERIFY2(check->fontMetrics().horizontalAdvance(check->text()) <= text.width(),
               qPrintable(check->text()));
    }
    for (QComboBox* list : form_->findChildren<QComboBox*>()) {
      QStyleOptionComboBox option;
      option.initFrom(list);
      option.frame = true;
      // The label is drawn one pixel in from each side of the edit field.
      const int room =
          list->style()
              ->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, list)
              .width() -
          2;
      // Each entry is measured, not just the selected one, since the user may pick any of them.
      for (int i = 0; i < list->count(); ++i) {
        QVERIFY2(list->fontMetrics().horizontalAdvance(list->itemText(i)) <= room,
                 qPrintable(list->itemText(i)));
      }
    }
    // The form keeps its family, which the platform substitutes where it is missing.
    QCOMPARE(form_->font().family(), QStringLiteral("MS Sans Serif"));
  }

  // "1-2" consists of characters the field accepts but spells no number, so it becomes 0 on
  // leaving; the x of "7x" is refused while typing, so the 7 before it survives.
  void spinEditTidiesTypedText_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("shown");
    QTest::newRow("number") << "42"
                            << "42";
    QTest::newRow("above the range") << "200"
                                     << "127";
    QTest::newRow("below the range") << "-5"
                                     << "0";
    QTest::newRow("not a number") << "1-2"
                                  << "0";
    QTest::newRow("empty") << ""
                           << "0";
    QTest::newRow("letters are not taken") << "7x"
                                           << "7";
  }

  void spinEditTidiesTypedText() {
    QFETCH(QString, typed);
    QFETCH(QString, shown);
    TCSpinEdit* edit = form_->ReverbLevel;
    auto* line = edit->findChild<QLineEdit*>();
    line->clear();
    QTest::keyClicks(edit, typed);
    // Sent directly, so the test does not need a window that really holds the keyboard focus.
    QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
    QCoreApplication::sendEvent(edit, &out);
    // The text is compared before Value() is called, so the tidying has to come from the loss of
    // focus and not from the reading.
    QCOMPARE(line->text(), shown);
    QCOMPARE(edit->Value(), shown.toInt());
  }

  void fileDialogShowsPresetsOfEitherCase() {
    // Declared before the dialogs and so destroyed after them: the folder is still there for as
    // long as a dialog looks at it.
    QTemporaryDir dir;
    for (const char* name : {"upper.QVP", "lower.qvp", "other.txt"}) {
      QVERIFY(WriteFile(dir.filePath(name), "x"));
    }
    QFileDialog dialog;
    QtPresetFileDialog::Configure(dialog, QtPresetFileDialog::Mode::Open,
                                  dir.filePath("start.QVP"));
    QCOMPARE(dialog.defaultSuffix(), QStringLiteral("QVP"));
    // Replacing a file is confirmed first.
    QFileDialog save;
    QtPresetFileDialog::Configure(save, QtPresetFileDialog::Mode::Save, QString());
    QVERIFY(!save.testOption(QFileDialog::DontConfirmOverwrite));
    QCOMPARE(save.acceptMode(), QFileDialog::AcceptSave);
    QCOMPARE(dialog.selectedNameFilter(), QStringLiteral("Quavera V3 Preset File (*.QVP)"));
    auto* model = dialog.findChild<QFileSystemModel*>();
    QVERIFY(model);
    const QModelIndex root = model->index(dir.path());
    // The model reads the folder in the background, so the count is awaited. Two rows means both
    // presets are listed and other.txt is filtered out.
    QTRY_COMPARE(model->rowCount(root), 2);
    QStringList shown;
    for (int i = 0; i < model->rowCount(root); ++i) {
      shown << model->index(i, 0, root).data().toString();
    }
    // Sorted so that the comparison does not depend on the order the model lists the files in.
    shown.sort();
    QCOMPARE(shown, QStringList({"lower.qvp", "upper.QVP"}));
  }

 private:
  std::unique_ptr<TForm1> form_;
};

QTEST_MAIN(TForm1Test)
#include "TForm1Test.moc"
