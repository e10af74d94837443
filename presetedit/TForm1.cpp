/*
 * Builds the preset editor's form and moves parameter values between its controls and preset
 * files. FChecks and FControls share the index of qvp::kPresetCatalogue, so Checked, ControlValue
 * and their setters reach a parameter by number, whatever kind of widget shows it. The constructor
 * fills both arrays before anything loops over them and creates FHistory last. After that, changes
 * pass through NoteChange to the history, whose callback updates the title. The load button, a
 * drop and closing the window first go through ConfirmDiscard, which can lead into the save flow.
 */
#include "TForm1.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFont>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMimeData>
#include <QPalette>
#include <QPushButton>
#include <QShortcut>
#include <QStyle>
#include <QStyleOption>
#include <QUrl>
#include <algorithm>
#include <cstdio>
#include <string>
#include <type_traits>

#include "KnobValues.h"
#include "PresetMessages.h"
#include "TCSpinEdit.h"
#include "TKnob.h"

namespace {

// The window's outer size is 681 x 584 with the platform's usual frame of 4 pixels at the
// sides and the bottom and a 23-pixel caption bar above; Qt sizes the client area.
constexpr int kClientWidth = 681 - 2 * 4;
// The client area comes to 673 x 557.
constexpr int kClientHeight = 584 - 23 - 4;
constexpr int kWindowLeft = 30;
constexpr int kWindowTop = 30;

// Reverb and chorus rows.
constexpr int kRowCheckLeft = 16;
constexpr int kRowCheckWidth = 121;
constexpr int kCheckHeight = 17;
constexpr int kRowControlLeft = 144;
constexpr int kControlWidth = 153;
constexpr int kListHeight = 21;
constexpr int kSpinEditHeight = 22;
constexpr int kLabelHeight = 13;

constexpr int kOutputLevelKnobTag = 10;

constexpr int kFontPixelSize = 11;
constexpr int kSmallestFontPixelSize = 8;  // still legible; below it clipping is the lesser harm

// Finds the slot that the catalogue, FChecks and FControls have in common. The comparison is
// exact, case included, and a name not in the catalogue ends the program.
int IndexOf(const char* parameter) {
  for (int i = 0; i < qvp::kPresetParameterCount; ++i) {
    if (qstrcmp(qvp::kPresetCatalogue[i].name, parameter) == 0) {
      return i;
    }
  }
  // Only the form's own fixed names reach here.
  qFatal("unknown preset parameter %s", parameter);
}

// Labels grow with their text from their left edge, so longer values stay readable.
void FitLabel(QLabel* label) {
  label->resize(label->sizeHint().width(), kLabelHeight);
}

bool CaptionFits(const QCheckBox& check) {
  QStyleOptionButton option;
  option.initFrom(&check);
  option.text = check.text();
  // The style gives the space left for the caption beside the indicator, at the check box's
  // present size and font.
  const QRect room = check.style()->subElementRect(QStyle::SE_CheckBoxContents, &option, &check);
  return check.fontMetrics().horizontalAdvance(check.text()) <= room.width();
}

bool EntriesFit(const QComboBox& list) {
  QStyleOptionComboBox option;
  option.initFrom(&list);
  option.frame = true;
  // The selected entry is drawn one pixel in from each side of the edit field.
  const int room =
      list.style()
          ->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, &list)
          .width() -
      2;
  // Every entry is measured, not just the selected one, since the user can pick any of them later.
  // An empty list fits.
  for (int i = 0; i < list.count(); ++i) {
    if (list.fontMetrics().horizontalAdvance(list.itemText(i)) > room) {
      return false;
    }
  }
  return true;
}

// The search is recursive, so controls inside the group boxes count too. Labels are left out
// because they size themselves.
bool EverythingFits(const QWidget& form) {
  const auto checks = form.findChildren<QCheckBox*>();
  const auto lists = form.findChildren<QComboBox*>();
  return std::all_of(checks.cbegin(), checks.cend(), [](auto* c) { return CaptionFits(*c); }) &&
         std::all_of(lists.cbegin(), lists.cend(), [](auto* l) { return EntriesFit(*l); });
}

}  // namespace

TForm1::TForm1(QWidget* parent) : QWidget(parent) {
  CreateControls();
  InitParameterControls();
  ClearParameterChecks();
  FormCreate();
  // Last, because clearing the checks and selecting list entries already fires NoteChange. With no
  // history yet those calls do nothing, so the starting state does not count as an edit.
  FHistory.emplace(*this, [this] { UpdateTitle(); });
}

TForm1::~TForm1() {
  // Controls going away (a field losing the focus) are no changes to keep, and this form
  // is no longer one to tell.
  for (int i = 0; i < qvp::kPresetParameterCount; ++i) {
    // Drops the Qt connections from this control to the form. The child widgets are deleted by the
    // QWidget base destructor, when the members of this class are already gone.
    FChecks[i]->disconnect(this);
    FControls[i]->disconnect(this);
    // OnChange is a plain std::function that holds this form's pointer, not a Qt connection, so
    // disconnect does not reach it and it is cleared by hand.
    if (auto* edit = qobject_cast<TCSpinEdit*>(FControls[i])) {
      edit->OnChange = nullptr;
    } else if (auto* knob = qobject_cast<TKnob*>(FControls[i])) {
      knob->OnChange = nullptr;
    }
  }
  // The history was built on *this, so it goes while the form's controls still exist.
  FHistory.reset();
}

// Takes ownership and replaces the dialog made in CreateControls. It must not be null, since the
// load button uses it without a test; the same holds for the save dialog and the messages.
void TForm1::SetOpenDialog(std::unique_ptr<PresetFileDialog> dialog) {
  OpenDialog1 = std::move(dialog);
}

void TForm1::SetSaveDialog(std::unique_ptr<PresetFileDialog> dialog) {
  SaveDialog1 = std::move(dialog);
}

void TForm1::SetMessages(std::unique_ptr<UserMessages> messages) {
  Messages = std::move(messages);
}

// Fills the parameter's slot in FChecks and links the box behind the control made before it, so
// the order of the Add calls is the tab order.
QCheckBox* TForm1::AddCheck(QWidget* parent, const char* parameter, int left, int top, int width) {
  const int index = IndexOf(parameter);
  auto* check = new QCheckBox(QString::fromLatin1(qvp::kPresetCatalogue[index].caption), parent);
  check->setObjectName(QStringLiteral("Check") + QLatin1String(parameter));
  check->setGeometry(left, top, width, kCheckHeight);
  FChecks[index] = check;
  if (FLastInTabOrder) {
    setTabOrder(FLastInTabOrder, check);
  }
  FLastInTabOrder = check;
  return check;
}

// Gives the control its parameter's name, so "ReverbMix" stands beside the check box
// "CheckReverbMix". last is a reference: the caller's FLastInTabOrder moves on to this control,
// ready for the next Add call.
template <class Control>
static Control* NameControl(Control* control, const char* parameter, QWidget*& last) {
  control->setObjectName(QLatin1String(parameter));
  if (last) {
    QWidget::setTabOrder(last, control);
  }
  last = control;
  return control;
}

QComboBox* TForm1::AddList(QWidget* parent, const char* parameter, int left, int top) {
  const int index = IndexOf(parameter);
  auto* list = new QComboBox(parent);
  for (const char* entry : qvp::kPresetCatalogue[index].entries) {
    list->addItem(QString::fromLatin1(entry));
  }
  // Selections are made by FormCreate.
  list->setCurrentIndex(-1);
  list->setGeometry(left, top, kControlWidth, kListHeight);
  FControls[index] = list;
  return NameControl(list, parameter, FLastInTabOrder);
}

TCSpinEdit* TForm1::AddSpinEdit(QWidget* parent, const char* parameter, int left, int top) {
  const int index = IndexOf(parameter);
  auto* edit = new TCSpinEdit(parent);
  // The range comes before the value, because SetValue clamps to the range in force at that
  // moment.
  edit->SetMinValue(0);
  edit->SetMaxValue(qvp::kControlMax);
  edit->SetIncrement(1);
  edit->SetValue(qvp::kPresetCatalogue[index].defaultValue);
  edit->setGeometry(left, top, kControlWidth, kSpinEditHeight);
  FControls[index] = edit;
  return NameControl(edit, parameter, FLastInTabOrder);
}

TKnob* TForm1::AddKnob(QWidget* parent, const char* parameter, int left, int top, int size) {
  const int index = IndexOf(parameter);
  auto* knob = new TKnob(parent);
  knob->SetMin(0);
  knob->SetMax(qvp::kControlMax);
  knob->PageSize = 10;
  // No handler is attached yet, so setting the default leaves the value label alone.
  knob->SetPosition(qvp::kPresetCatalogue[index].defaultValue);
  knob->setGeometry(left, top, size, size);
  FControls[index] = knob;
  return NameControl(knob, parameter, FLastInTabOrder);
}

// Adds a check box and its control side by side: "ChorusType" at 48 puts the box at 16, 48 and the
// list at 144, 48 within the group. The kind is chosen at compile time, as the branches return
// different pointer types. Any Control other than QComboBox takes the spin edit branch, so a knob
// cannot be made this way.
template <class Control>
Control* TForm1::AddRow(QWidget* parent, const char* parameter, int top) {
  AddCheck(parent, parameter, kRowCheckLeft, top, kRowCheckWidth);
  if constexpr (std::is_same_v<Control, QComboBox>) {
    return AddList(parent, parameter, kRowControlLeft, top);
  } else {
    return AddSpinEdit(parent, parameter, kRowControlLeft, top);
  }
}

QLabel* TForm1::AddLabel(QWidget* parent, const char* name, const QString& text, int left,
                         int top) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(QLatin1String(name));
  label->move(left, top);
  FitLabel(label);
  return label;
}

// Must fill every slot of FChecks and FControls, since the loops below and the rest of the form
// use them without a null test. The steps depend on each other: controls first, then the font fit,
// then the accessible names, and the change handlers last.
void TForm1::CreateControls() {
  setObjectName(QStringLiteral("Form1"));
  setWindowTitle(QStringLiteral("Quavera V3 Preset Editor"));
  // 8 points at 96 dpi; the layout below is in pixels of this font. Where it is missing, a
  // narrow family stands in before the platform's default (see FitFont).
  QFont font;
  font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("DejaVu Sans Condensed")});
  // 8 points at 96 dpi are 8 * 96 / 72 = 10.67 pixels, rounded to 11. A size in pixels keeps the
  // text in step with the fixed coordinates at other resolutions.
  font.setPixelSize(kFontPixelSize);
  setFont(font);
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, palette.color(QPalette::Button));
  setPalette(palette);
  setAutoFillBackground(true);
  resize(kClientWidth, kClientHeight);

  // The boxes share a width of 305, and a row's control ends at 144 + 153 = 297, inside it.
  // Positions of the controls are relative to their box.
  auto group = [this](const char* name, const char* caption, int left, int top, int height) {
    auto* box = new QGroupBox(QString::fromLatin1(caption), this);
    box->setObjectName(QLatin1String(name));
    box->setGeometry(left, top, 305, height);
    return box;
  };
  GroupBox3 = group("GroupBox3", "V3 Global Settings (Not affected by GS reset)", 24, 8, 457);
  GroupBox5 = group("GroupBox5", "V3 Reverb Acoustic Settings (GS Resettable)", 344, 8, 201);
  GroupBox6 = group("GroupBox6", "V3 Chorus Acoustic Settings (GS Resettable)", 344, 216, 249);

  // Created in tab order, which each Add call extends.
  QWidget* g = GroupBox3;
  AddCheck(g, "GeneralOutputLevel", 16, 104, 121);
  AddCheck(g, "GeneralSwapStereo", 16, 136, 121);
  GeneralSwapStereo = AddList(g, "GeneralSwapStereo", 144, 136);
  AddCheck(g, "ReverbMix", 16, 176, 121);
  ReverbMix = AddSpinEdit(g, "ReverbMix", 144, 176);
  AddCheck(g, "ChorusMix", 16, 200, 121);
  ChorusMix = AddSpinEdit(g, "ChorusMix", 144, 200);
  AddCheck(g, "EqualizerOnOff", 16, 240, 121);
  EqualizerOnOff = AddList(g, "EqualizerOnOff", 144, 240);
  // For the equalizer the knob is made before its check box, so Tab reaches the knob first.
  EqLowFreq = AddKnob(g, "EqLowFreq", 16, 272, 49);
  AddCheck(g, "EqLowFreq", 16, 328, 89);
  EqLowGain = AddKnob(g, "EqLowGain", 144, 272, 49);
  AddCheck(g, "EqLowGain", 144, 328, 97);
  EqHighFreq = AddKnob(g, "EqHighFreq", 16, 360, 49);
  AddCheck(g, "EqHighFreq", 16, 416, 105);
  EqHighGain = AddKnob(g, "EqHighGain", 144, 360, 49);
  AddCheck(g, "EqHighGain", 144, 416, 97);
  // Made last in this group, so Tab comes to it after the equalizer controls although its check
  // box is the first of all.
  GeneralOutputLevel = AddKnob(g, "GeneralOutputLevel", 32, 32, 65);
  GeneralOutputLevel->SetTag(kOutputLevelKnobTag);
  GeneralOutputLevelLabel = AddLabel(g, "GeneralOutputLevelLabel", QStringLiteral("0 dB"), 104, 80);
  EqLowFreqLabel = AddLabel(g, "EqLowFreqLabel", QStringLiteral("800 Hz"), 72, 304);
  EqLowGainLabel = AddLabel(g, "EqLowGainLabel", QStringLiteral("6 dB"), 200, 304);
  EqHighFreqLabel = AddLabel(g, "EqHighFreqLabel", QStringLiteral("5.80 kHz"), 72, 392);
  EqHighGainLabel = AddLabel(g, "EqHighGainLabel", QStringLiteral("6 dB"), 200, 392);

  ButtonLoadPreset = new QPushButton(QStringLiteral("Load Preset"), this);
  ButtonLoadPreset->setObjectName(QStringLiteral("ButtonLoadPreset"));
  ButtonLoadPreset->setGeometry(24, 512, 75, 25);
  ButtonSavePreset = new QPushButton(QStringLiteral("Save Preset"), this);
  ButtonSavePreset->setObjectName(QStringLiteral("ButtonSavePreset"));
  ButtonSavePreset->setGeometry(112, 512, 75, 25);
  PresetFileName = new QLineEdit(this);
  PresetFileName->setObjectName(QStringLiteral("PresetFileName"));
  PresetFileName->setGeometry(24, 488, 297, 21);
  // The buttons and the name field do not go through the Add functions, so they are linked into
  // the tab order by hand.
  setTabOrder(FLastInTabOrder, ButtonLoadPreset);
  setTabOrder(ButtonLoadPreset, ButtonSavePreset);
  setTabOrder(ButtonSavePreset, PresetFileName);
  // The next Add call continues from the file name field. Tab therefore goes on to the chorus
  // group, and to the reverb group above it after that.
  FLastInTabOrder = PresetFileName;

  g = GroupBox6;
  ChorusOnOff = AddRow<QComboBox>(g, "ChorusOnOff", 24);
  ChorusType = AddRow<QComboBox>(g, "ChorusType", 48);
  ChorusLPFilter = AddRow<QComboBox>(g, "ChorusLPFilter", 72);
  ChorusLevel = AddRow<TCSpinEdit>(g, "ChorusLevel", 96);
  ChorusFeedback = AddRow<TCSpinEdit>(g, "ChorusFeedback", 120);
  ChorusDelayTime = AddRow<TCSpinEdit>(g, "ChorusDelayTime", 144);
  ChorusRate = AddRow<TCSpinEdit>(g, "ChorusRate", 168);
  ChorusDepth = AddRow<TCSpinEdit>(g, "ChorusDepth", 192);
  ChorusReverbSend = AddRow<TCSpinEdit>(g, "ChorusReverbSend", 216);

  g = GroupBox5;
  ReverbOnOff = AddRow<QComboBox>(g, "ReverbOnOff", 24);
  ReverbType = AddRow<QComboBox>(g, "ReverbType", 48);
  ReverbSize = AddRow<QComboBox>(g, "ReverbSize", 72);
  ReverbLPFilter = AddRow<QComboBox>(g, "ReverbLPFilter", 96);
  ReverbLevel = AddRow<TCSpinEdit>(g, "ReverbLevel", 120);
  ReverbTime = AddRow<TCSpinEdit>(g, "ReverbTime", 144);
  ReverbEchoFeedback = AddRow<TCSpinEdit>(g, "ReverbEchoFeedback", 168);

  Label1 = AddLabel(this, "Label1", QStringLiteral("File name :"), 24, 472);
  Label2 = AddLabel(this, "Label2", QStringLiteral("V3 Preset Editor V0.98b"), 376, 488);
  Label3 =
      AddLabel(this, "Label3", QStringLiteral("Reverb, chorus and equalizer presets"), 376, 504);

  // Has to follow the creation of all check boxes, lists and labels, as it measures only those
  // that exist by now.
  FitFont();

  // Screen readers name each control by its parameter's caption; a knob's value is what its
  // label shows.
  for (int i = 0; i < qvp::kPresetParameterCount; ++i) {
    FControls[i]->setAccessibleName(FChecks[i]->text());
  }
  PresetFileName->setAccessibleName(QStringLiteral("File name"));
  for (auto [knob, label] : {std::pair{GeneralOutputLevel, GeneralOutputLevelLabel},
                             {EqLowFreq, EqLowFreqLabel},
                             {EqLowGain, EqLowGainLabel},
                             {EqHighFreq, EqHighFreqLabel},
                             {EqHighGain, EqHighGainLabel}}) {
    knob->SetAccessibleValue(label->text());
  }

  OpenDialog1 = std::make_unique<QtPresetFileDialog>(QtPresetFileDialog::Mode::Open);
  SaveDialog1 = std::make_unique<QtPresetFileDialog>(QtPresetFileDialog::Mode::Save);
  Messages = std::make_unique<QtUserMessages>();

  // Attached after the positions are set, so the labels keep their start texts.
  GeneralOutputLevel->OnChange = [this](TKnob* sender) { GeneralOutputLevelChange(sender); };
  EqLowGain->OnChange = [this](TKnob* sender) { EqLowGainChange(sender); };
  EqHighGain->OnChange = [this](TKnob* sender) { EqHighGainChange(sender); };
  EqLowFreq->OnChange = [this](TKnob* sender) { EqLowFreqChange(sender); };
  EqHighFreq->OnChange = [this](TKnob* sender) { EqHighFreqChange(sender); };
  // Check boxes, lists and knobs report changes made by code as well, while a spin edit's OnChange
  // stays silent on SetValue. Loading a file can therefore reach NoteChange several times.
  for (int i = 0; i < qvp::kPresetParameterCount; ++i) {
    connect(FChecks[i], &QCheckBox::toggled, this, &TForm1::NoteChange);
    if (auto* list = qobject_cast<QComboBox*>(FControls[i])) {
      connect(list, &QComboBox::currentIndexChanged, this, &TForm1::NoteChange);
    } else if (auto* edit = qobject_cast<TCSpinEdit*>(FControls[i])) {
      edit->OnChange = [this](TCSpinEdit*) { NoteChange(); };
    } else {
      auto* knob = static_cast<TKnob*>(FControls[i]);
      // The capture copies the label handler set above before the assignment replaces it. The new
      // handler runs that copy first and then notes the change; without the copy the dB and Hz
      // labels would stop following their knobs.
      knob->OnChange = [this, label = knob->OnChange](TKnob* sender) {
        if (label) {
          label(sender);
        }
        NoteChange();
      };
    }
  }
  connect(ButtonLoadPreset, &QPushButton::clicked, this, &TForm1::ButtonLoadPresetClick);
  connect(ButtonSavePreset, &QPushButton::clicked, this, &TForm1::ButtonSavePresetClick);
  // Ctrl+O and Ctrl+S as the two buttons; files dropped on the window load.
  auto* open = new QShortcut(QKeySequence::Open, this);
  connect(open, &QShortcut::activated, this, &TForm1::ButtonLoadPresetClick);
  auto* save = new QShortcut(QKeySequence::Save, this);
  connect(save, &QShortcut::activated, this, [this] {
    // As a click would, the control being edited gives up its text first.
    ButtonSavePreset->setFocus(Qt::ShortcutFocusReason);
    ButtonSavePresetClick();
  });
  setAcceptDrops(true);
  // Undo and redo wherever the focus is, except in a text field, which undoes its typing.
  const struct {
    QKeySequence keys;
    bool (qvp::EditSession::*step)();
  } history[] = {{QKeySequence(Qt::CTRL | Qt::Key_Z), &qvp::EditSession::Undo},
                 {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), &qvp::EditSession::Redo},
                 {QKeySequence(Qt::CTRL | Qt::Key_Y), &qvp::EditSession::Redo}};
  // step is copied into the lambda because the table is local and gone when a key is pressed.
  // FHistory needs no test there, as the shortcuts can fire only once the constructor has
  // finished.
  for (const auto& h : history) {
    connect(new QShortcut(h.keys, this), &QShortcut::activated, this,
            [this, step = h.step] { ((*FHistory).*step)(); });
  }
}

void TForm1::FitFont() {
  // A font standing in for the designed one is often wider and would clip the longest
  // captions in their fixed boxes; it shrinks a pixel at a time until they fit, and the
  // labels, which size themselves, follow. The designed font fits as it is.
  QFont font = this->font();
  // Tries 11 pixels first and goes down to 8 at the least, so at most three steps. If 11 clips and
  // 10 fits, the font is set once. At 8 the loop ends whether or not everything fits. Controls
  // without a font of their own inherit the form's, so each test measures the new size.
  for (int size = kFontPixelSize; size > kSmallestFontPixelSize && !EverythingFits(*this);) {
    font.setPixelSize(--size);
    setFont(font);
  }
  for (QLabel* label : findChildren<QLabel*>()) {
    FitLabel(label);
  }
}

void TForm1::SetRangeHint(TCSpinEdit* control) {
  SetControlHint(
      control, QStringLiteral("Range: %1 to %2").arg(control->MinValue()).arg(control->MaxValue()));
}

void TForm1::SetControlHint(QWidget* control, const QString& text) {
  control->setToolTip(text);
}

void TForm1::InitParameterControls() {
  for (int i = 0; i < qvp::kPresetParameterCount; ++i) {
    // Stored on the check box as a dynamic property, which Tag() reads back.
    FChecks[i]->setProperty("Tag", qvp::kPresetCatalogue[i].number);
    if (auto* edit = qobject_cast<TCSpinEdit*>(FControls[i])) {
      SetRangeHint(edit);
    }
  }
  // The knobs get their hints in the units their labels show, not as positions from 0 to
  // kControlMax.
  SetControlHint(GeneralOutputLevel, QStringLiteral("Range: -6dB to +6dB"));
  SetControlHint(EqLowGain, QStringLiteral("Range: -12dB to +12dB"));
  SetControlHint(EqHighGain, QStringLiteral("Range: -12dB to +12dB"));
  SetControlHint(EqLowFreq, QStringLiteral("Range: 1Hz to 800Hz"));
  SetControlHint(EqHighFreq, QStringLiteral("Range: 1kHz to 5.8kHz"));
}

void TForm1::ClearParameterChecks() {
  // The qualifier is needed: inside the class the bare name finds this member function and not the
  // one in qvp.
  qvp::ClearParameterChecks(*this);
}

void TForm1::FormCreate() {
  move(kWindowLeft, kWindowTop);
  for (int i = 0; i < qvp::kPresetParameterCount; ++i) {
    if (auto* list = qobject_cast<QComboBox*>(FControls[i])) {
      // For a list the default value is the index of an entry. Spin edits and knobs received
      // theirs when they were created.
      list->setCurrentIndex(qvp::kPresetCatalogue[i].defaultValue);
    }
  }
}

namespace {

// Scripts see what went wrong on standard error too.
void ReportFileError(const std::string& text) {
  std::fprintf(stderr, "v3presetedit: %s\n", text.c_str());
}

std::string Utf8(const QString& text) {
  return text.toStdString();
}

}  // namespace

// Standard error comes first, because the Qt message box returns only when the user has dismissed
// it.
void TForm1::Tell(const std::string& text) {
  ReportFileError(text);
  Messages->Error(this, QString::fromStdString(text));
}

bool TForm1::WritePreset(const QString& path) {
  NoteChange();  // what a field holds typed counts as written
  std::string error;
  // The file is opened by its name in the file system's encoding, while the messages use UTF-8.
  if (!qvp::WritePreset(*this, QFile::encodeName(path).toStdString(), qvp::SystemPresetIo(),
                        &error)) {
    Tell(qvp::CannotSaveMessage(Utf8(path), error));
    return false;
  }
  // Reached only after a successful write. A failed one leaves the document's name and the
  // history's saved mark as they were.
  FDocument = path;
  FHistory->MarkSaved();
  return true;
}

// There are three outcomes: the read fails, the read succeeds but no setting is accepted, or at
// least one is. Only the last makes path the current document and returns true. The other two
// report a problem and keep the earlier document name.
bool TForm1::Load(const QString& path, bool fromCommandLine, bool* opened) {
  std::string error;
  int accepted = 0;
  bool read = false;
  // The read sets many controls, and the history is handed all of it as one step. The lambda has
  // run by the time AsOneStep returns, since read and accepted are used right after.
  FHistory->AsOneStep([&] {
    read = qvp::ReadPreset(*this, QFile::encodeName(path).toStdString(), qvp::SystemPresetIo(),
                           &error, &accepted);
  });
  // Tells a file that could not be opened from one that broke off while being read. rfind with
  // position 0 tests the start of the text: an error beginning "read failed" gives 0 and counts as
  // opened, any other does not.
  if (opened) {
    *opened = read || error.rfind("read failed", 0) == 0;
  }
  std::string problem;
  if (!read) {
    problem = qvp::CannotLoadMessage(Utf8(path), error);
  } else if (accepted == 0) {
    problem = qvp::NotAPresetMessage(Utf8(path));
  } else {
    FDocument = path;
    FHistory->MarkSaved();
  }
  // Done for each outcome, since even a failed read may have changed some controls before it
  // stopped.
  UpdateTitle();
  if (!problem.empty()) {
    // From the command line: said on standard error, no box before the window is up.
    fromCommandLine ? ReportFileError(problem) : Tell(problem);
  }
  return problem.empty();
}

bool TForm1::ReadPreset(const QString& path) {
  return Load(path, false);
}

bool TForm1::OpenFile(const QString& path) {
  bool opened = false;
  // Does not ask about unsaved changes, unlike the load button and a drop.
  const bool loaded = Load(path, true, &opened);
  // Opened and read in part, or holding no preset: the name stays with what was read.
  if (opened) {
    PresetFileName->setText(path);
  }
  return loaded;
}

void TForm1::DropFile(const QString& path) {
  if (!ConfirmDiscard()) {
    return;
  }
  ReadPreset(path);
  // The field takes the dropped name even when the load fails; only a refusal in ConfirmDiscard
  // leaves it alone.
  PresetFileName->setText(path);
}

void TForm1::NoteChange() {
  // Empty while the constructor sets up the controls and again once the destructor has reset it.
  if (FHistory) {
    FHistory->Note();
  }
}

void TForm1::UpdateTitle() {
  // The history is in place by the time anything changes.
  const bool modified = FHistory && FHistory->ModifiedAsNoted();
  setWindowTitle(QString::fromStdString(qvp::EditorTitle(Utf8(FDocument), modified)));
}

// A true result lets the load, drop or close go on. The history receives both the question and the
// save as callbacks. SaveFlow gives false when its dialog is cancelled or the write fails, so that
// an unsaved preset can be told from a saved one.
bool TForm1::ConfirmDiscard() {
  const QString question = QString::fromStdString(qvp::SaveChangesQuestion(Utf8(FDocument)));
  return FHistory->ConfirmDiscard([&] { return Messages->AskToSave(this, question); },
                                  [this] { return SaveFlow(); });
}

void TForm1::closeEvent(QCloseEvent* event) {
  if (ConfirmDiscard()) {
    event->accept();
  } else {
    // An ignored close event keeps the window open.
    event->ignore();
  }
}

void TForm1::dragEnterEvent(QDragEnterEvent* event) {
  const QList<QUrl> urls = event->mimeData()->urls();
  // Only the first item counts, and it must be a local file. Without the acceptance here Qt sends
  // no drop event for this drag.
  if (!urls.isEmpty() && urls.front().isLocalFile()) {
    event->acceptProposedAction();
  }
}

void TForm1::dropEvent(QDropEvent* event) {
  const QList<QUrl> urls = event->mimeData()->urls();
  if (!urls.isEmpty() && urls.front().isLocalFile()) {
    // Accepted before the load, which may put up message boxes and wait for the user.
    event->acceptProposedAction();
    DropFile(urls.front().toLocalFile());
  }
}

void TForm1::ButtonLoadPresetClick() {
  if (!ConfirmDiscard()) {
    return;
  }
  OpenDialog1->FileName = PresetFileName->text();
  if (OpenDialog1->Execute(this)) {
    ReadPreset(OpenDialog1->FileName);
  }
  // After a cancel FileName is still the text put in above, so the field does not change. After a
  // confirmation it shows the chosen file, even if that could not be loaded.
  PresetFileName->setText(OpenDialog1->FileName);
}

void TForm1::ButtonSavePresetClick() {
  SaveFlow();
}

// Asks for a file name each time, also when the document already has one. The field takes the
// chosen name before the write, so it keeps that name if the write fails.
bool TForm1::SaveFlow() {
  SaveDialog1->FileName = PresetFileName->text();
  if (!SaveDialog1->Execute(this)) {
    return false;
  }
  PresetFileName->setText(SaveDialog1->FileName);
  return WritePreset(PresetFileName->text());
}

void TForm1::SetValueLabel(TKnob* knob, QLabel* label, long double number, const char* unit) {
  // The decimal point follows the user's locale, so a German one gets a comma. When there is no
  // text for the number, the label and the accessible value become empty, without a unit.
  const auto text =
      qvp::FormatPlainDecimal(static_cast<double>(number), QLocale().decimalPoint().toStdString());
  label->setText(text ? QString::fromStdString(*text) + QLatin1String(unit) : QString());
  FitLabel(label);
  knob->SetAccessibleValue(label->text());
}

// The five knob handlers differ only in label, conversion and unit. Each hands the raw position to
// a qvp function, and the unit brings its own leading space. Both gain knobs share EqGainDecibels.
void TForm1::GeneralOutputLevelChange(TKnob* Sender) {
  SetValueLabel(Sender, GeneralOutputLevelLabel, qvp::OutputLevelDecibels(Sender->Position()),
                " dB");
}

void TForm1::EqLowGainChange(TKnob* Sender) {
  SetValueLabel(Sender, EqLowGainLabel, qvp::EqGainDecibels(Sender->Position()), " dB");
}

void TForm1::EqHighGainChange(TKnob* Sender) {
  SetValueLabel(Sender, EqHighGainLabel, qvp::EqGainDecibels(Sender->Position()), " dB");
}

void TForm1::EqLowFreqChange(TKnob* Sender) {
  SetValueLabel(Sender, EqLowFreqLabel, qvp::EqLowFreqHertz(Sender->Position()), " Hz");
}

void TForm1::EqHighFreqChange(TKnob* Sender) {
  SetValueLabel(Sender, EqHighFreqLabel, qvp::EqHighFreqKilohertz(Sender->Position()), " kHz");
}

bool TForm1::Checked(int index) const {
  return FChecks[index]->isChecked();
}

void TForm1::SetChecked(int index, bool checked) {
  FChecks[index]->setChecked(checked);
}

// Not const, because reading a spin edit can rewrite its text: anything that is not a number
// becomes "0". A list gives the index of its entry, or -1 with none selected.
int TForm1::ControlValue(int index) {
  QWidget* control = FControls[index];
  if (auto* list = qobject_cast<QComboBox*>(control)) {
    return list->currentIndex();
  }
  if (auto* edit = qobject_cast<TCSpinEdit*>(control)) {
    return edit->Value();
  }
  // Whatever is neither a list nor a spin edit is taken for a knob without a check. A new kind of
  // control needs its own branch here and in SetControlValue.
  return static_cast<TKnob*>(control)->Position();
}

void TForm1::SetControlValue(int index, int value) {
  QWidget* control = FControls[index];
  if (auto* list = qobject_cast<QComboBox*>(control)) {
    list->setCurrentIndex(value);
  } else if (auto* edit = qobject_cast<TCSpinEdit*>(control)) {
    // Clamped to the field's range, and without calling OnChange.
    edit->SetValue(value);
  } else {
    // Fires the knob's change handler, so its value label follows the file.
    static_cast<TKnob*>(control)->SetPosition(value);
  }
}

int TForm1::Tag(int index) const {
  // The catalogue's number for the parameter, which is a separate value from the index used for
  // the arrays. A property that was never set would read as 0.
  return FChecks[index]->property("Tag").toInt();
}
