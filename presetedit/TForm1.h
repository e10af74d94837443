// The preset editor's one window: the 25 parameters of a board preset with their check
// boxes, the knob value labels, and loading and saving QVP files.
#pragma once

#include <QString>
#include <QWidget>
#include <array>
#include <memory>
#include <optional>

#include "EditHistory.h"

#include "PresetFileDialog.h"
#include "PresetFormat.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class TCSpinEdit;
class TKnob;

class TForm1 : public QWidget, public qvp::PresetState {
  Q_OBJECT

 public:
  explicit TForm1(QWidget* parent = nullptr);
  ~TForm1() override;

  // Tests answer the dialogs through these.
  void SetOpenDialog(std::unique_ptr<PresetFileDialog> dialog);
  void SetSaveDialog(std::unique_ptr<PresetFileDialog> dialog);
  void SetMessages(std::unique_ptr<UserMessages> messages);

  // A file that cannot be written or read, or holds no preset, is told in a message box
  // (and on standard error); what the reading did to the controls stays.
  // A file written or read whole becomes the window's file, its state the saved one; a
  // read is one step of the undo history. False when the file could not be used.
  bool WritePreset(const QString& path);
  bool ReadPreset(const QString& path);
  // Loads a file named on the command line as "Load Preset" does; a file that cannot be
  // opened leaves the form as it is. False when the file could not be read whole; the
  // reason has gone to standard error.
  bool OpenFile(const QString& path);
  // A file dropped on the window is loaded as one picked with "Load Preset".
  void DropFile(const QString& path);
  void ClearParameterChecks();

  // Event handlers.
  void FormCreate();
  void ButtonLoadPresetClick();
  void ButtonSavePresetClick();
  void GeneralOutputLevelChange(TKnob* Sender);
  void EqLowGainChange(TKnob* Sender);
  void EqHighGainChange(TKnob* Sender);
  void EqLowFreqChange(TKnob* Sender);
  void EqHighFreqChange(TKnob* Sender);

  // The parameter state, by catalogue index.
  bool Checked(int index) const override;
  void SetChecked(int index, bool checked) override;
  int ControlValue(int index) override;
  void SetControlValue(int index, int value) override;
  int Tag(int index) const override;

  QCheckBox* ParameterCheck(int index) const { return FChecks[index]; }
  QWidget* ParameterControl(int index) const { return FControls[index]; }

  QGroupBox* GroupBox3;
  QGroupBox* GroupBox5;
  QGroupBox* GroupBox6;
  QLabel* Label1;
  QLineEdit* PresetFileName;
  QPushButton* ButtonLoadPreset;
  QPushButton* ButtonSavePreset;
  QLabel* Label2;
  QLabel* Label3;
  std::unique_ptr<PresetFileDialog> OpenDialog1;
  std::unique_ptr<PresetFileDialog> SaveDialog1;
  std::unique_ptr<UserMessages> Messages;

  QComboBox* ReverbOnOff;
  QComboBox* ReverbType;
  QComboBox* ReverbSize;
  QComboBox* ReverbLPFilter;
  TCSpinEdit* ReverbLevel;
  TCSpinEdit* ReverbTime;
  TCSpinEdit* ReverbEchoFeedback;
  QComboBox* ChorusOnOff;
  QComboBox* ChorusType;
  QComboBox* ChorusLPFilter;
  TCSpinEdit* ChorusLevel;
  TCSpinEdit* ChorusFeedback;
  TCSpinEdit* ChorusDelayTime;
  TCSpinEdit* ChorusRate;
  TCSpinEdit* ChorusDepth;
  TCSpinEdit* ChorusReverbSend;

  TKnob* GeneralOutputLevel;
  QLabel* GeneralOutputLevelLabel;
  QComboBox* GeneralSwapStereo;
  TCSpinEdit* ReverbMix;
  TCSpinEdit* ChorusMix;
  QComboBox* EqualizerOnOff;
  TKnob* EqLowFreq;
  QLabel* EqLowFreqLabel;
  TKnob* EqLowGain;
  QLabel* EqLowGainLabel;
  TKnob* EqHighFreq;
  QLabel* EqHighFreqLabel;
  TKnob* EqHighGain;
  QLabel* EqHighGainLabel;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void CreateControls();
  void FitFont();
  void InitParameterControls();
  void SetRangeHint(TCSpinEdit* control);
  void SetControlHint(QWidget* control, const QString& text);

  QCheckBox* AddCheck(QWidget* parent, const char* parameter, int left, int top, int width);
  QComboBox* AddList(QWidget* parent, const char* parameter, int left, int top);
  TCSpinEdit* AddSpinEdit(QWidget* parent, const char* parameter, int left, int top);
  TKnob* AddKnob(QWidget* parent, const char* parameter, int left, int top, int size);
  // A reverb or chorus row: check box and value control side by side.
  template <class Control>
  Control* AddRow(QWidget* parent, const char* parameter, int top);
  QLabel* AddLabel(QWidget* parent, const char* name, const QString& text, int left, int top);
  // The knob's value for screen readers follows its label.
  void SetValueLabel(TKnob* knob, QLabel* label, long double number, const char* unit);
  void Tell(const std::string& text);
  // A control changed: a step of the history, and the title follows.
  void NoteChange();
  void UpdateTitle();
  // With unsaved changes, asks whether to save them first; false when the user cancels or
  // the save did not go through.
  bool ConfirmDiscard();
  bool SaveFlow();
  // `opened`: whether the file could be opened (and so was read at least in part).
  bool Load(const QString& path, bool fromCommandLine, bool* opened = nullptr);

  std::array<QCheckBox*, qvp::kPresetParameterCount> FChecks{};
  std::array<QWidget*, qvp::kPresetParameterCount> FControls{};
  QWidget* FLastInTabOrder = nullptr;
  std::optional<qvp::EditSession> FHistory;  // from the end of start-up
  QString FDocument;                         // the file last loaded or saved whole
};
