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

// Answers with a fixed file name, or cancels, and remembers the name it was started with.
class ScriptedDialog : public PresetFileDialog {
 public:
  explicit ScriptedDialog(std::optional<QString> answer) : answer_(std::move(answer)) {}
  bool Execute(QWidget*) override {
    ++calls;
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

QByteArray RecordBytes(const std::vector<qvp::PresetRecord>& records) {
  QByteArray bytes;
  for (const auto& r : records) {
    for (uint16_t word : {r.param, r.value}) {
      bytes.append(static_cast<char>(word & 0xFF));
      bytes.append(static_cast<char>(word >> 8));
    }
  }
  return bytes;
}

qvp::PresetRecord Param(int number, uint16_t value) {
  return {static_cast<uint16_t>(qvp::PRESET_PARAM_BASE + number), value};
}

bool WriteFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

QByteArray ReadFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Rows for a flow whose dialog the user either confirms or cancels.
void ConfirmedAndCancelled() {
  QTest::addColumn<bool>("confirm");
  QTest::newRow("confirmed") << true;
  QTest::newRow("cancelled") << false;
}

}  // namespace

class TForm1Test : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    QLocale::setDefault(QLocale::c());
    form_ = std::make_unique<TForm1>();
  }
  void cleanup() { form_.reset(); }

  void startsAsAFreshEditor() {
    TForm1& f = *form_;
    QCOMPARE(f.windowTitle(), QStringLiteral("Quavera V3 Preset Editor"));
    QCOMPARE(f.GeneralOutputLevelLabel->text(), QStringLiteral("0 dB"));
    QCOMPARE(f.EqLowFreqLabel->text(), QStringLiteral("800 Hz"));
    QCOMPARE(f.EqHighFreqLabel->text(), QStringLiteral("5.80 kHz"));
    QCOMPARE(f.EqLowGainLabel->text(), QStringLiteral("6 dB"));
    QCOMPARE(f.EqHighGainLabel->text(), QStringLiteral("6 dB"));
    QCOMPARE(f.ReverbType->currentText(), QStringLiteral("Hall 2"));
    QCOMPARE(f.ReverbSize->currentText(), QStringLiteral("4 = Largest (default)"));
    QCOMPARE(f.ChorusType->currentText(), QStringLiteral("Chorus 3"));
    QCOMPARE(f.GeneralSwapStereo->currentText(), QStringLiteral("No Stereo Swap (L=L, R=R)"));
    QCOMPARE(f.GeneralOutputLevel->Tag(), 10);
    QCOMPARE(f.GeneralOutputLevel->Position(), 63);
    QCOMPARE(f.ChorusFeedback->Value(), 9);
    QCOMPARE(f.ReverbLevel->toolTip(), QStringLiteral("Range: 0 to 127"));
    QCOMPARE(f.EqHighFreq->toolTip(), QStringLiteral("Range: 1kHz to 5.8kHz"));
    for (int i = 0; i < qvp::kPresetParameterCount; ++i) {
      const auto& p = qvp::kPresetCatalogue[i];
      QCheckBox* check = f.findChild<QCheckBox*>(QStringLiteral("Check") + p.name);
      QVERIFY2(check && check == f.ParameterCheck(i), p.name);
      QVERIFY(!check->isChecked());
      QCOMPARE(check->property("Tag").toInt(), p.number);
      QCOMPARE(check->text(), QString::fromLatin1(p.caption));
      QCOMPARE(f.findChild<QWidget*>(QLatin1String(p.name)), f.ParameterControl(i));
      QVERIFY(f.ParameterCheck(i)->toolTip().isEmpty());
    }
  }

  void followsTheTabOrder() {
    const QStringList expected = {"CheckGeneralOutputLevel",
                                  "CheckGeneralSwapStereo",
                                  "GeneralSwapStereo",
                                  "CheckReverbMix",
                                  "ReverbMix",
                                  "CheckChorusMix",
                                  "ChorusMix",
                                  "CheckEqualizerOnOff",
                                  "EqualizerOnOff",
                                  "EqLowFreq",
                                  "CheckEqLowFreq",
                                  "EqLowGain",
                                  "CheckEqLowGain",
                                  "EqHighFreq",
                                  "CheckEqHighFreq",
                                  "EqHighGain",
                                  "CheckEqHighGain",
                                  "GeneralOutputLevel",
                                  "ButtonLoadPreset",
                                  "ButtonSavePreset",
                                  "PresetFileName",
                                  "CheckChorusOnOff",
                                  "ChorusOnOff",
                                  "CheckChorusType",
                                  "ChorusType",
                                  "CheckChorusLPFilter",
                                  "ChorusLPFilter",
                                  "CheckChorusLevel",
                                  "ChorusLevel",
                                  "CheckChorusFeedback",
                                  "ChorusFeedback",
                                  "CheckChorusDelayTime",
                                  "ChorusDelayTime",
                                  "CheckChorusRate",
                                  "ChorusRate",
                                  "CheckChorusDepth",
                                  "ChorusDepth",
                                  "CheckChorusReverbSend",
                                  "ChorusReverbSend",
                                  "CheckReverbOnOff",
                                  "ReverbOnOff",
                                  "CheckReverbType",
                                  "ReverbType",
                                  "CheckReverbSize",
                                  "ReverbSize",
                                  "CheckReverbLPFilter",
                                  "ReverbLPFilter",
                                  "CheckReverbLevel",
                                  "ReverbLevel",
                                  "CheckReverbTime",
                                  "ReverbTime",
                                  "CheckReverbEchoFeedback",
                                  "ReverbEchoFeedback"};
    QStringList chain;
    QWidget* w = form_->findChild<QWidget*>(expected.front());
    // Qt's inner widgets (a spin edit's line edit) are not stops of their own.
    while (w && chain.size() < expected.size()) {
      if (!w->objectName().startsWith("qt_") && w->focusPolicy() & Qt::TabFocus) {
        chain << w->objectName();
      }
      w = w->nextInFocusChain();
    }
    QCOMPARE(chain, expected);
  }

  void laysOutTheControlsAsDesigned_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QRect>("geometry");
    // Labels size themselves to their text, so only their place and height are fixed.
    struct Row {
      const char* name;
      const char* parent;
      int left, top, width, height;
    };
    const Row rows[] = {
        {"GroupBox3", "Form1", 24, 8, 305, 457},
        {"GroupBox5", "Form1", 344, 8, 305, 201},
        {"GroupBox6", "Form1", 344, 216, 305, 249},
        {"Label1", "Form1", 24, 472, 0, 13},
        {"PresetFileName", "Form1", 24, 488, 297, 21},
        {"ButtonLoadPreset", "Form1", 24, 512, 75, 25},
        {"ButtonSavePreset", "Form1", 112, 512, 75, 25},
        {"Label2", "Form1", 376, 488, 0, 13},
        {"Label3", "Form1", 376, 504, 0, 13},
        {"GeneralOutputLevel", "GroupBox3", 32, 32, 65, 65},
        {"GeneralOutputLevelLabel", "GroupBox3", 104, 80, 0, 13},
        {"CheckGeneralOutputLevel", "GroupBox3", 16, 104, 121, 17},
        {"CheckGeneralSwapStereo", "GroupBox3", 16, 136, 121, 17},
        {"GeneralSwapStereo", "GroupBox3", 144, 136, 153, 21},
        {"CheckReverbMix", "GroupBox3", 16, 176, 121, 17},
        {"ReverbMix", "GroupBox3", 144, 176, 153, 22},
        {"CheckChorusMix", "GroupBox3", 16, 200, 121, 17},
        {"ChorusMix", "GroupBox3", 144, 200, 153, 22},
        {"CheckEqualizerOnOff", "GroupBox3", 16, 240, 121, 17},
        {"EqualizerOnOff", "GroupBox3", 144, 240, 153, 21},
        {"EqLowFreq", "GroupBox3", 16, 272, 49, 49},
        {"EqLowFreqLabel", "GroupBox3", 72, 304, 0, 13},
        {"CheckEqLowFreq", "GroupBox3", 16, 328, 89, 17},
        {"EqLowGain", "GroupBox3", 144, 272, 49, 49},
        {"EqLowGainLabel", "GroupBox3", 200, 304, 0, 13},
        {"CheckEqLowGain", "GroupBox3", 144, 328, 97, 17},
        {"EqHighFreq", "GroupBox3", 16, 360, 49, 49},
        {"EqHighFreqLabel", "GroupBox3", 72, 392, 0, 13},
        {"CheckEqHighFreq", "GroupBox3", 16, 416, 105, 17},
        {"EqHighGain", "GroupBox3", 144, 360, 49, 49},
        {"EqHighGainLabel", "GroupBox3", 200, 392, 0, 13},
        {"CheckEqHighGain", "GroupBox3", 144, 416, 97, 17},
    };
    for (const Row& r : rows) {
      QTest::newRow(r.name) << r.name << r.parent << QRect(r.left, r.top, r.width, r.height);
    }
    // The reverb and chorus rows: check box, then a list or a spin edit beside it.
    const char* const reverb[] = {"ReverbOnOff",       "ReverbType",  "ReverbSize",
                                  "ReverbLPFilter",    "ReverbLevel", "ReverbTime",
                                  "ReverbEchoFeedback"};
    const char* const chorus[] = {"ChorusOnOff", "ChorusType",     "ChorusLPFilter",
                                  "ChorusLevel", "ChorusFeedback", "ChorusDelayTime",
                                  "ChorusRate",  "ChorusDepth",    "ChorusReverbSend"};
    auto rowsOf = [](const char* group, auto& names) {
      int top = 24;
      for (const char* name : names) {
        int index = 0;
        while (qstrcmp(qvp::kPresetCatalogue[index].name, name) != 0) {
          ++index;
        }
        const int height = qvp::kPresetCatalogue[index].kind == qvp::ParamKind::List ? 21 : 22;
        QTest::addRow("Check%s", name)
            << QString("Check") + name << group << QRect(16, top, 121, 17);
        QTest::addRow("%s", name) << QString(name) << group << QRect(144, top, 153, height);
        top += 24;
      }
    };
    rowsOf("GroupBox5", reverb);
    rowsOf("GroupBox6", chorus);
  }

  void laysOutTheControlsAsDesigned() {
    QFETCH(QString, name);
    QFETCH(QString, parent);
    QFETCH(QRect, geometry);
    form_->show();
    QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
    QCOMPARE(form_->pos(), QPoint(30, 30));
    QCOMPARE(form_->size(), QSize(673, 557));
    auto* control = form_->findChild<QWidget*>(name);
    QVERIFY(control);
    QCOMPARE(control->parentWidget()->objectName(), parent);
    if (geometry.width() == 0) {
      QCOMPARE(control->pos(), geometry.topLeft());
      QCOMPARE(control->height(), geometry.height());
      QVERIFY(control->width() > 0);
    } else {
      QCOMPARE(control->geometry(), geometry);
    }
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
      for (int i = 0; i < list->count(); ++i) {
        QVERIFY2(list->fontMetrics().horizontalAdvance(list->itemText(i)) <= room,
                 qPrintable(list->itemText(i)));
      }
    }
    // The form keeps its family, which the platform substitutes where it is missing.
    QCOMPARE(form_->font().family(), QStringLiteral("MS Sans Serif"));
  }

  void showsKnobValues_data() {
    QTest::addColumn<QString>("knob");
    QTest::addColumn<int>("position");
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("label");
    struct Row {
      const char* knob;
      const char* texts[6];  // at positions 0, 1, 63, 64, 96 and 127
    };
    const Row rows[] = {
        {"EqLowGain", {"-12 dB", "-11.81 dB", "-0.18 dB", "0 dB", "6 dB", "11.81 dB"}},
        {"EqHighGain", {"-12 dB", "-11.81 dB", "-0.18 dB", "0 dB", "6 dB", "11.81 dB"}},
        {"GeneralOutputLevel", {"-6 dB", "-5.9 dB", "-0.09 dB", "0 dB", "3 dB", "5.9 dB"}},
        {"EqHighFreq", {"1 kHz", "1.03 kHz", "3.38 kHz", "3.41 kHz", "4.62 kHz", "5.79 kHz"}},
        {"EqLowFreq", {"1 Hz", "7.25 Hz", "394.75 Hz", "401 Hz", "601 Hz", "794.75 Hz"}},
    };
    const int positions[] = {0, 1, 63, 64, 96, 127};
    for (const Row& row : rows) {
      for (int i = 0; i < 6; ++i) {
        QTest::addRow("%s %d", row.knob, positions[i])
            << row.knob << positions[i] << "C" << row.texts[i];
      }
    }
    QTest::newRow("comma separator") << "EqLowGain" << 127 << "de_DE"
                                     << "11,81 dB";
  }

  void showsKnobValues() {
    QFETCH(QString, knob);
    QFETCH(int, position);
    QFETCH(QString, locale);
    QFETCH(QString, label);
    QLocale::setDefault(QLocale(locale));
    form_->findChild<TKnob*>(knob)->SetPosition(position);
    QCOMPARE(form_->findChild<QLabel*>(knob + "Label")->text(), label);
  }

  void homeAndEndMoveTheKnobAndItsLabel() {
    QTest::keyClick(form_->EqLowGain, Qt::Key_Home);
    QCOMPARE(form_->EqLowGainLabel->text(), QStringLiteral("-12 dB"));
    QTest::keyClick(form_->EqLowGain, Qt::Key_End);
    QCOMPARE(form_->EqLowGain->Position(), 127);
    QCOMPARE(form_->EqLowGainLabel->text(), QStringLiteral("11.81 dB"));
  }

  void loadingRerunsTheHandlersOfKnobsInTheFile() {
    QTemporaryDir dir;
    const QString path = dir.filePath("p.QVP");
    // Same positions as at start-up: the labels still get recomputed.
    QVERIFY(WriteFile(path, RecordBytes({qvp::PRESET_HEADER, Param(32, 0x5F80), Param(51, 127),
                                         qvp::PRESET_SEPARATOR, Param(49, 10), qvp::PRESET_END})));
    form_->ReadPreset(path);
    QCOMPARE(form_->GeneralOutputLevelLabel->text(), QStringLiteral("-0.09 dB"));
    QCOMPARE(form_->EqLowFreqLabel->text(), QStringLiteral("794.75 Hz"));
    QCOMPARE(form_->EqLowGainLabel->text(), QStringLiteral("-10.12 dB"));
    QCOMPARE(form_->EqHighFreqLabel->text(), QStringLiteral("5.80 kHz"));  // not in the file
    QVERIFY(form_->ParameterCheck(qvp::CatalogueIndex(32))->isChecked());
    QVERIFY(!form_->ParameterCheck(qvp::CatalogueIndex(49))->isChecked());
  }

  void loadFlow_data() { ConfirmedAndCancelled(); }

  void loadFlow() {
    QFETCH(bool, confirm);
    QTemporaryDir dir;
    const QString chosen = dir.filePath("chosen.QVP");
    QVERIFY(WriteFile(chosen, RecordBytes({Param(5, 5), Param(2, 9), qvp::PRESET_END})));
    auto* dialog = new ScriptedDialog(confirm ? std::optional(chosen) : std::nullopt);
    form_->SetOpenDialog(std::unique_ptr<PresetFileDialog>(dialog));
    form_->PresetFileName->setText("typed.QVP");
    form_->ParameterCheck(qvp::CatalogueIndex(7))->setChecked(true);

    QTest::mouseClick(form_->ButtonLoadPreset, Qt::LeftButton);

    QCOMPARE(dialog->calls, 1);
    QCOMPARE(dialog->startName, QStringLiteral("typed.QVP"));
    QCOMPARE(form_->PresetFileName->text(), confirm ? chosen : QStringLiteral("typed.QVP"));
    QCOMPARE(form_->ReverbLevel->Value(), confirm ? 5 : 64);
    QCOMPARE(form_->ReverbType->currentIndex(), confirm ? -1 : 4);
    QCOMPARE(form_->ParameterCheck(qvp::CatalogueIndex(7))->isChecked(), !confirm);
  }

  void saveFlow_data() { ConfirmedAndCancelled(); }

  void saveFlow() {
    QFETCH(bool, confirm);
    QTemporaryDir dir;
    const QString chosen = dir.filePath("saved.QVP");
    auto* dialog = new ScriptedDialog(confirm ? std::optional(chosen) : std::nullopt);
    form_->SetSaveDialog(std::unique_ptr<PresetFileDialog>(dialog));
    form_->PresetFileName->setText("typed.QVP");

    QTest::mouseClick(form_->ButtonSavePreset, Qt::LeftButton);

    QCOMPARE(dialog->calls, 1);
    QCOMPARE(dialog->startName, QStringLiteral("typed.QVP"));
    QCOMPARE(form_->PresetFileName->text(), confirm ? chosen : QStringLiteral("typed.QVP"));
    QCOMPARE(QFile::exists(chosen), confirm);
    QVERIFY(!QFile::exists("typed.QVP"));
    if (confirm) {
      const QByteArray bytes = ReadFile(chosen);
      QCOMPARE(bytes.size(), 112);
      QCOMPARE(bytes.left(8), RecordBytes({qvp::PRESET_HEADER, qvp::PRESET_SEPARATOR}));
    }
  }

  void savedFileLoadsBackIntoTheControls() {
    TForm1& f = *form_;
    f.ReverbType->setCurrentIndex(7);
    f.ChorusRate->SetValue(100);
    f.EqHighFreq->SetPosition(5);
    f.ParameterCheck(qvp::CatalogueIndex(7))->setChecked(true);
    QTemporaryDir dir;
    const QString path = dir.filePath("round.QVP");
    f.WritePreset(path);

    TForm1 loaded;
    loaded.ReadPreset(path);
    for (int i = 0; i < qvp::kPresetParameterCount; ++i) {
      QCOMPARE(loaded.ControlValue(i), f.ControlValue(i));
      QCOMPARE(loaded.Checked(i), f.Checked(i));
    }
    QCOMPARE(loaded.EqHighFreqLabel->text(), QStringLiteral("1.18 kHz"));
  }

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
    QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
    QCoreApplication::sendEvent(edit, &out);
    QCOMPARE(line->text(), shown);
    QCOMPARE(edit->Value(), shown.toInt());
  }

  void spinEditIsTidiedBeforeASaveClick() {
    QTemporaryDir dir;
    const QString chosen = dir.filePath("clamped.QVP");
    form_->SetSaveDialog(std::make_unique<ScriptedDialog>(chosen));
    form_->show();
    // Without a window manager (a bare X server) nothing activates a new window by itself.
    form_->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(form_.get()));
    form_->ReverbLevel->setFocus();
    form_->ReverbLevel->selectAll();
    QTest::keyClicks(form_->ReverbLevel, "300");
    QTest::mouseClick(form_->ButtonSavePreset, Qt::LeftButton);
    QCOMPARE(form_->ReverbLevel->findChild<QLineEdit*>()->text(), QStringLiteral("127"));
    // Unchecked ReverbLevel: the fifth record after the separator.
    QCOMPARE(ReadFile(chosen).mid(4 * 5, 4), RecordBytes({Param(5, 127)}));
  }

  void fileDialogShowsPresetsOfEitherCase() {
    QTemporaryDir dir;
    for (const char* name : {"upper.QVP", "lower.qvp", "other.txt"}) {
      QVERIFY(WriteFile(dir.filePath(name), "x"));
    }
    QFileDialog dialog;
    QtPresetFileDialog::Configure(dialog, QtPresetFileDialog::Mode::Open,
                                  dir.filePath("start.QVP"));
    QCOMPARE(dialog.defaultSuffix(), QStringLiteral("QVP"));
    QCOMPARE(dialog.selectedNameFilter(), QStringLiteral("Quavera V3 Preset File (*.QVP)"));
    auto* model = dialog.findChild<QFileSystemModel*>();
    QVERIFY(model);
    const QModelIndex root = model->index(dir.path());
    QTRY_COMPARE(model->rowCount(root), 2);
    QStringList shown;
    for (int i = 0; i < model->rowCount(root); ++i) {
      shown << model->index(i, 0, root).data().toString();
    }
    shown.sort();
    QCOMPARE(shown, QStringList({"lower.qvp", "upper.QVP"}));
  }

 private:
  std::unique_ptr<TForm1> form_;
};

QTEST_MAIN(TForm1Test)
#include "TForm1Test.moc"
