/*
 * Builds the editor's window on the Windows API and ties its controls to the preset parameters,
 * the files and the undo history. CreateControls makes the controls and records them in FPlaced,
 * from which Layout sets fonts and places; the arrays FChecks, FLists, FSpinEdits and FKnobs reach
 * the same controls by parameter index. Messages enter at WindowProc and go to Handle, which
 * starts loading, saving, undo or NoteChange. Load and WritePreset hand the form itself to the qvp
 * functions and mark the history as saved on success. FHistory is set at the end of the
 * constructor and dropped first in the destructor.
 */
#include "TForm1.h"

#include <commctrl.h>
#include <shellapi.h>

#include <cstdio>
#include <iterator>
#include <stdexcept>

#include "KnobValues.h"
#include "PresetMessages.h"
#include "WideText.h"
#include "v7/Annotations.h"

namespace {

constexpr wchar_t kClassName[] = L"TForm1";
// Name of the window property in which a check box carries its parameter's number;
// InitParameterControls sets it and Tag() reads it.
constexpr wchar_t kTagProperty[] = L"Tag";

// Outer size and place of the window; every size below is in pixels at 96 DPI.
constexpr int kFormWidth = 681;
constexpr int kFormHeight = 584;
constexpr int kWindowLeft = 30;
constexpr int kWindowTop = 30;

// Reverb and chorus rows.
constexpr int kRowCheckLeft = 16;
constexpr int kRowCheckWidth = 121;
constexpr int kCheckHeight = 17;
constexpr int kRowControlLeft = 144;
constexpr int kControlWidth = 153;
constexpr int kListHeight = 21;
constexpr int kListItemHeight = 13;
constexpr int kSpinEditHeight = 22;
constexpr int kLabelHeight = 13;
// A closed drop-down list is its selection field and a 3-pixel edge above and below.
constexpr int kListEdges = 6;
// Rows that the opened list has room for; PlaceOne adds them to the window's height.
constexpr int kDroppedRows = 8;

constexpr int kOutputLevelKnobTag = 10;
// Identifiers of the keyboard shortcuts, which arrive in Handle as WM_COMMAND. They must differ
// from 0, the identifier of the controls, which are created without one.
constexpr WORD kLoadCommand = 101;
constexpr WORD kSaveCommand = 102;
constexpr WORD kUndoCommand = 103;
constexpr WORD kRedoCommand = 104;
constexpr int kFontPoints = 8;

// The index found here is shared by the catalogue and the four control arrays, so one number leads
// from a parameter to its check box and its value control.
int IndexOf(const char* parameter) {
  for (int i = 0; i < qvp::kPresetParameterCount; ++i) {
    if (std::string(qvp::kPresetCatalogue[i].name) == parameter) {
      return i;
    }
  }
  // Only the form's own fixed names reach here.
  throw std::logic_error(std::string("unknown preset parameter ") + parameter);
}

// Each byte becomes one wide character, so text beyond ASCII has to go through FromUtf8 instead.
std::wstring Widen(const char* text) {
  return std::wstring(text, text + std::char_traits<char>::length(text));  // ASCII captions
}

using wide::FromUtf8;
using wide::ToUtf8;
using wide::WindowText;

// Asked anew for each label text, so a changed Windows setting shows at the next turn of a knob. A
// dot is used when the setting cannot be read.
std::string DecimalSeparator() {
  wchar_t separator[8] = {};
  if (GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, LOCALE_SDECIMAL, separator, 8) <= 0) {
    return ".";
  }
  return ToUtf8(separator);
}

// Scripts see what went wrong on standard error too.
void ReportFileError(const std::string& text) {
  std::fprintf(stderr, "v3presetedit: %s\n", text.c_str());
  std::fflush(stderr);
}

// A group box draws only its frame and caption; the area inside gets the form's colour. What
// its check boxes and lists tell it goes on to the form.
LRESULT CALLBACK GroupProc(HWND group, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                           DWORD_PTR) {
  // The controls in a group send their notifications to the group, their parent. Without this the
  // form would not hear a check box or list and the history would miss the change. Both parameters
  // are passed as they are, so lParam still names the control.
  if (message == WM_COMMAND) {
    return SendMessageW(GetParent(group), message, wParam, lParam);
  }
  if (message == WM_ERASEBKGND) {
    RECT r{};
    GetClientRect(group, &r);
    FillRect(reinterpret_cast<HDC>(wParam), &r, GetSysColorBrush(COLOR_BTNFACE));
    // Tells Windows that the background has been painted.
    return 1;
  }
  return DefSubclassProc(group, message, wParam, lParam);
}

// Shows its box directly and not through Messages; WindowProc uses it for exceptions that no
// handler caught.
void ShowError(HWND owner, const char* what) {
  MessageBoxW(owner, FromUtf8(what).c_str(), L"Quavera V3 Preset Editor", MB_OK | MB_ICONERROR);
}

}  // namespace

// The order matters: the hints and check marks need the controls, and the history comes last, so
// that nothing done while building the form counts as a change.
TForm1::TForm1() {
  // The class is registered once for the process, as a second registration under the same name
  // would fail when another form is built.
  static const bool registered = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &TForm1::WindowProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hIcon = LoadIconW(GetModuleHandleW(nullptr), L"MAINICON");
    // Windows expects a system colour's index plus one here, since 0 would mean no brush.
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = kClassName;
    return RegisterClassExW(&wc) != 0;
  }();
  (void)registered;
  CreateControls();
  InitParameterControls();
  ClearParameterChecks();
  FormCreate();
  FHistory.emplace(*this, [this] { UpdateTitle(); });
}

TForm1::~TForm1() {
  // Controls going away (a field losing the focus) are no changes to keep.
  FHistory.reset();
  // FHandle is already null when the user closed the window. Otherwise the window goes now, while
  // the spin edits and knobs, members of this form, still exist to receive their last messages,
  // and before the font its controls use is deleted.
  if (FHandle) {
    DestroyWindow(FHandle);
  }
  if (FFont) {
    DeleteObject(FFont);
  }
  if (FShortcuts) {
    DestroyAcceleratorTable(FShortcuts);
  }
}

// Takes over ownership and drops the dialog that CreateControls made. It must not be null, as
// loading uses it without a check; the same holds for the save dialog and the messages below.
void TForm1::SetOpenDialog(std::unique_ptr<PresetFileDialog> dialog) {
  OpenDialog1 = std::move(dialog);
}

void TForm1::SetSaveDialog(std::unique_ptr<PresetFileDialog> dialog) {
  SaveDialog1 = std::move(dialog);
}

void TForm1::SetMessages(std::unique_ptr<UserMessages> messages) {
  Messages = std::move(messages);
}

void TForm1::Tell(const std::string& text) {
  ReportFileError(text);
  Messages->Error(FHandle, FromUtf8(text));
}

// MulDiv rounds to the nearest pixel: 25 at 120 DPI is 31.25 and becomes 31.
int TForm1::Scale(int pixels) const {
  return MulDiv(pixels, FDpi, 96);
}

// The rectangle is not an ordinary one: its right and bottom hold the width and height at 96 DPI.
// A control left out of FPlaced would get no font and no place from Layout, and Control() would
// not find it.
HWND TForm1::Add(const std::string& name, HWND window, RECT design, Kind kind) {
  if (!window) {
    throw std::runtime_error("cannot create the control " + name);
  }
  FPlaced.push_back(Placed{name, window, design, kind});
  return window;
}

// Created without a size, as Layout places it later. Its name gets "Check" in front, so
// "CheckReverbMix" is the check box and "ReverbMix" the control that holds the value.
HWND TForm1::AddCheck(HWND parent, const char* parameter, int left, int top, int width) {
  const int index = IndexOf(parameter);
  HWND check = CreateWindowExW(0, L"BUTTON", Widen(qvp::kPresetCatalogue[index].caption).c_str(),
                               WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX, 0, 0, 0, 0,
                               parent, nullptr, GetModuleHandleW(nullptr), nullptr);
  FChecks[index] = check;
  return Add(std::string("Check") + parameter, check, RECT{left, top, width, kCheckHeight},
             Kind::Window);
}

HWND TForm1::AddList(HWND parent, const char* parameter, int left, int top) {
  const int index = IndexOf(parameter);
  HWND list = CreateWindowExW(0, WC_COMBOBOXW, L"",
                              WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWNLIST, 0,
                              0, 0, 0, parent, nullptr, GetModuleHandleW(nullptr), nullptr);
  // The entries must stay in catalogue order and unsorted, because an entry's position in the list
  // is the parameter's value.
  for (const char* entry : qvp::kPresetCatalogue[index].entries) {
    SendMessageW(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Widen(entry).c_str()));
  }
  // Selections are made by FormCreate.
  SendMessageW(list, CB_SETCURSEL, static_cast<WPARAM>(-1), 0);
  FLists[index] = list;
  return Add(parameter, list, RECT{left, top, kControlWidth, kListHeight}, Kind::List);
}

// The range is set before the value because SetValue clamps at once: under the field's initial
// range of 0 to 100, a default of 110 would be cut to 100. With no window yet, the value waits in
// the field until Create writes it.
TCSpinEdit& TForm1::AddSpinEdit(TCSpinEdit& edit, HWND parent, const char* parameter, int left,
                                int top) {
  const int index = IndexOf(parameter);
  edit.SetMinValue(0);
  edit.SetMaxValue(qvp::kControlMax);
  edit.SetIncrement(1);
  edit.SetValue(qvp::kPresetCatalogue[index].defaultValue);
  edit.Create(parent, Scale(left), Scale(top), Scale(kControlWidth), Scale(kSpinEditHeight), FDpi);
  FSpinEdits[index] = &edit;
  Add(parameter, edit.Handle(), RECT{left, top, kControlWidth, kSpinEditHeight}, Kind::SpinEdit);
  // Add has just appended this control's record, so back() is the right one. PlaceOne needs the
  // pointer to move the buttons along with the field.
  FPlaced.back().spinEdit = &edit;
  return edit;
}

// Limits come before the position here too. No handler is attached yet, so setting the default
// does not touch the labels.
TKnob& TForm1::AddKnob(TKnob& knob, HWND parent, const char* parameter, int left, int top,
                       int size) {
  const int index = IndexOf(parameter);
  knob.SetMin(0);
  knob.SetMax(qvp::kControlMax);
  knob.PageSize = 10;
  knob.SetPosition(qvp::kPresetCatalogue[index].defaultValue);
  knob.Create(parent, Scale(left), Scale(top), Scale(size), Scale(size));
  FKnobs[index] = &knob;
  Add(parameter, knob.Handle(), RECT{left, top, size, size}, Kind::Knob);
  return knob;
}

// The width stays 0 because PlaceOne measures the text. SS_NOPREFIX shows an ampersand as it is
// instead of underlining the next letter.
HWND TForm1::AddLabel(HWND parent, const char* name, const wchar_t* text, int left, int top) {
  HWND label = CreateWindowExW(0, L"STATIC", text, WS_CHILD | WS_VISIBLE | SS_LEFT | SS_NOPREFIX, 0,
                               0, 0, 0, parent, nullptr, GetModuleHandleW(nullptr), nullptr);
  return Add(name, label, RECT{left, top, 0, kLabelHeight}, Kind::Label);
}

HWND TForm1::AddGroup(const char* name, const wchar_t* caption, int left, int top, int height) {
  // A container for tab navigation, drawn under its children.
  HWND group = CreateWindowExW(WS_EX_CONTROLPARENT, L"BUTTON", caption,
                               WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN | BS_GROUPBOX, 0, 0, 0, 0,
                               FHandle, nullptr, GetModuleHandleW(nullptr), nullptr);
  // A failed creation skips the subclass and is reported by Add, which throws on a null window.
  if (group) {
    SetWindowSubclass(group, GroupProc, 0, 0);
  }
  return Add(name, group, RECT{left, top, 305, height}, Kind::Window);
}

HWND TForm1::AddButton(const char* name, const wchar_t* caption, int left, int top) {
  HWND button =
      CreateWindowExW(0, L"BUTTON", caption, WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 0,
                      0, 0, 0, FHandle, nullptr, GetModuleHandleW(nullptr), nullptr);
  return Add(name, button, RECT{left, top, 75, 25}, Kind::Window);
}

// Later steps lean on earlier ones: Layout needs the full FPlaced, the accessible names need the
// captions, and the change handlers come last so the setup does not set them off.
void TForm1::CreateControls() {
  // Created hidden at the system's DPI; the window's own DPI then sizes everything.
  const int systemDpi = static_cast<int>(GetDpiForSystem());
  // The last argument carries this form to WindowProc, which stores it on WM_NCCREATE, so messages
  // sent during the creation already reach the form.
  FHandle = CreateWindowExW(WS_EX_CONTROLPARENT, kClassName, L"Quavera V3 Preset Editor",
                            WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, kWindowLeft, kWindowTop,
                            MulDiv(kFormWidth, systemDpi, 96), MulDiv(kFormHeight, systemDpi, 96),
                            nullptr, nullptr, GetModuleHandleW(nullptr), this);
  if (!FHandle) {
    throw std::runtime_error("cannot create the editor's window");
  }
  FDpi = static_cast<int>(GetDpiForWindow(FHandle));

  // Created in tab order: a window's children take the focus in the order they were made.
  GroupBox3 = AddGroup("GroupBox3", L"V3 Global Settings (Not affected by GS reset)", 24, 8, 457);
  ButtonLoadPreset = AddButton("ButtonLoadPreset", L"Load Preset", 24, 512);
  ButtonSavePreset = AddButton("ButtonSavePreset", L"Save Preset", 112, 512);
  PresetFileName = Add("PresetFileName",
                       CreateWindowExW(WS_EX_CLIENTEDGE, L"EDIT", L"",
                                       WS_CHILD | WS_VISIBLE | WS_TABSTOP | ES_AUTOHSCROLL, 0, 0, 0,
                                       0, FHandle, nullptr, GetModuleHandleW(nullptr), nullptr),
                       RECT{24, 488, 297, 21}, Kind::Window);
  GroupBox6 = AddGroup("GroupBox6", L"V3 Chorus Acoustic Settings (GS Resettable)", 344, 216, 249);
  GroupBox5 = AddGroup("GroupBox5", L"V3 Reverb Acoustic Settings (GS Resettable)", 344, 8, 201);

  HWND g = GroupBox3;
  // Each catalogue parameter needs a check box and exactly one list, spin edit or knob, since the
  // loops further down use these handles without testing for a missing one.
  AddCheck(g, "GeneralOutputLevel", 16, 104, 121);
  AddCheck(g, "GeneralSwapStereo", 16, 136, 121);
  GeneralSwapStereo = AddList(g, "GeneralSwapStereo", 144, 136);
  AddCheck(g, "ReverbMix", 16, 176, 121);
  AddSpinEdit(ReverbMix, g, "ReverbMix", 144, 176);
  AddCheck(g, "ChorusMix", 16, 200, 121);
  AddSpinEdit(ChorusMix, g, "ChorusMix", 144, 200);
  AddCheck(g, "EqualizerOnOff", 16, 240, 121);
  EqualizerOnOff = AddList(g, "EqualizerOnOff", 144, 240);
  AddKnob(EqLowFreq, g, "EqLowFreq", 16, 272, 49);
  AddCheck(g, "EqLowFreq", 16, 328, 89);
  AddKnob(EqLowGain, g, "EqLowGain", 144, 272, 49);
  AddCheck(g, "EqLowGain", 144, 328, 97);
  AddKnob(EqHighFreq, g, "EqHighFreq", 16, 360, 49);
  AddCheck(g, "EqHighFreq", 16, 416, 105);
  AddKnob(EqHighGain, g, "EqHighGain", 144, 360, 49);
  AddCheck(g, "EqHighGain", 144, 416, 97);
  AddKnob(GeneralOutputLevel, g, "GeneralOutputLevel", 32, 32, 65);
  GeneralOutputLevel.Tag = kOutputLevelKnobTag;
  // The start texts are written out by hand and belong to the knobs' default positions; a changed
  // default needs a changed text here.
  GeneralOutputLevelLabel = AddLabel(g, "GeneralOutputLevelLabel", L"0 dB", 104, 80);
  EqLowFreqLabel = AddLabel(g, "EqLowFreqLabel", L"800 Hz", 72, 304);
  EqLowGainLabel = AddLabel(g, "EqLowGainLabel", L"6 dB", 200, 304);
  EqHighFreqLabel = AddLabel(g, "EqHighFreqLabel", L"5.80 kHz", 72, 392);
  EqHighGainLabel = AddLabel(g, "EqHighGainLabel", L"6 dB", 200, 392);

  g = GroupBox6;
  // Each row fills either the list or the edit pointer and leaves the other null, which tells
  // rows() what kind of control to make.
  const struct {
    const char* name;
    HWND* list;
    TCSpinEdit* edit;
  } chorus[] = {{"ChorusOnOff", &ChorusOnOff, nullptr},
                {"ChorusType", &ChorusType, nullptr},
                {"ChorusLPFilter", &ChorusLPFilter, nullptr},
                {"ChorusLevel", nullptr, &ChorusLevel},
                {"ChorusFeedback", nullptr, &ChorusFeedback},
                {"ChorusDelayTime", nullptr, &ChorusDelayTime},
                {"ChorusRate", nullptr, &ChorusRate},
                {"ChorusDepth", nullptr, &ChorusDepth},
                {"ChorusReverbSend", nullptr, &ChorusReverbSend}},
    reverb[] = {{"ReverbOnOff", &ReverbOnOff, nullptr},
                {"ReverbType", &ReverbType, nullptr},
                {"ReverbSize", &ReverbSize, nullptr},
                {"ReverbLPFilter", &ReverbLPFilter, nullptr},
                {"ReverbLevel", nullptr, &ReverbLevel},
                {"ReverbTime", nullptr, &ReverbTime},
                {"ReverbEchoFeedback", nullptr, &ReverbEchoFeedback}};
  // Rows stand 24 pixels apart from 24 on. The nine chorus rows end with a field at 24 + 8 x 24 =
  // 216, whose lower edge at 238 fits the group's height of 249; the seven reverb rows end at 168
  // + 22 = 190 of 201.
  auto rows = [this](HWND group, const auto& table) {
    int top = 24;
    for (const auto& row : table) {
      AddCheck(group, row.name, kRowCheckLeft, top, kRowCheckWidth);
      if (row.list) {
        *row.list = AddList(group, row.name, kRowControlLeft, top);
      } else {
        AddSpinEdit(*row.edit, group, row.name, kRowControlLeft, top);
      }
      top += 24;
    }
  };
  rows(GroupBox6, chorus);
  rows(GroupBox5, reverb);

  Label1 = AddLabel(FHandle, "Label1", L"File name :", 24, 472);
  Label2 = AddLabel(FHandle, "Label2", L"V3 Preset Editor V0.98b", 376, 488);
  Label3 = AddLabel(FHandle, "Label3", L"Reverb, chorus and equalizer presets", 376, 504);

  // Must exist before InitParameterControls, which registers the hints with it.
  FHints = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr,
                           WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX, CW_USEDEFAULT, CW_USEDEFAULT,
                           CW_USEDEFAULT, CW_USEDEFAULT, FHandle, nullptr,
                           GetModuleHandleW(nullptr), nullptr);

  Layout();

  // Modifier keys have to match exactly, so Ctrl+Z and Ctrl+Shift+Z stay apart although they share
  // a key.
  ACCEL shortcuts[] = {{FCONTROL | FVIRTKEY, 'O', kLoadCommand},
                       {FCONTROL | FVIRTKEY, 'S', kSaveCommand},
                       {FCONTROL | FVIRTKEY, 'Z', kUndoCommand},
                       {FCONTROL | FSHIFT | FVIRTKEY, 'Z', kRedoCommand},
                       {FCONTROL | FVIRTKEY, 'Y', kRedoCommand}};
  FShortcuts = CreateAcceleratorTableW(shortcuts, static_cast<int>(std::size(shortcuts)));
  DragAcceptFiles(FHandle, TRUE);

  // The real dialogs and message boxes are the defaults; the three setters can replace them once
  // the form is built.
  OpenDialog1 = std::make_unique<WinPresetFileDialog>(WinPresetFileDialog::Mode::Open);
  SaveDialog1 = std::make_unique<WinPresetFileDialog>(WinPresetFileDialog::Mode::Save);
  Messages = std::make_unique<WinUserMessages>();

  // Screen readers name each control by its parameter's caption; a knob's value is what its
  // label shows.
  for (int i = 0; i < qvp::kPresetParameterCount; ++i) {
    const std::wstring caption = WindowText(FChecks[i]);
    SetAccessibleName(FLists[i]       ? FLists[i]
                      : FSpinEdits[i] ? FSpinEdits[i]->Handle()
                                      : FKnobs[i]->Handle(),
                      caption);
  }
  SetAccessibleName(PresetFileName, L"File name");
  for (auto [knob, label] : {std::pair{&GeneralOutputLevel, GeneralOutputLevelLabel},
                             {&EqLowFreq, EqLowFreqLabel},
                             {&EqLowGain, EqLowGainLabel},
                             {&EqHighFreq, EqHighFreqLabel},
                             {&EqHighGain, EqHighGainLabel}}) {
    SetAccessibleValue(*knob, WindowText(label));
  }

  // Attached after the positions are set, so the labels keep their start texts.
  GeneralOutputLevel.OnChange = [this](TKnob* sender) { GeneralOutputLevelChange(sender); };
  EqLowGain.OnChange = [this](TKnob* sender) { EqLowGainChange(sender); };
  EqHighGain.OnChange = [this](TKnob* sender) { EqHighGainChange(sender); };
  EqLowFreq.OnChange = [this](TKnob* sender) { EqLowFreqChange(sender); };
  EqHighFreq.OnChange = [this](TKnob* sender) { EqHighFreqChange(sender); };
  // Check boxes and lists are heard in Handle.
  for (int i = 0; i < qvp::kPresetParameterCount; ++i) {
    // Spin edits have no label to update, so their handler just notes the change.
    if (FSpinEdits[i]) {
      FSpinEdits[i]->OnChange = [this](TCSpinEdit*) { NoteChange(); };
    } else if (FKnobs[i]) {
      // Wraps the label handler attached above, copied into the lambda before OnChange is
      // overwritten: the label follows first, then the change is noted. If this loop ran before
      // those assignments, they would replace it and knob changes would go unnoted.
      FKnobs[i]->OnChange = [this, label = FKnobs[i]->OnChange](TKnob* sender) {
        if (label) {
          label(sender);
        }
        NoteChange();
      };
    }
  }
}

// Turns the design rectangle into window pixels. Positions are relative to the control's parent,
// so those in a group move with it.
void TForm1::PlaceOne(const Placed& p) {
  const int left = Scale(p.design.left);
  const int top = Scale(p.design.top);
  const int width = Scale(p.design.right);
  const int height = Scale(p.design.bottom);
  switch (p.kind) {
    case Kind::Label: {
      // Labels grow with their text from their left edge, so longer values stay readable.
      HDC dc = GetDC(p.window);
      // A fresh device context has the system font selected, so measuring without FFont would give
      // the wrong width. The old font goes back before the context is released.
      HGDIOBJ old = SelectObject(dc, FFont);
      const std::wstring text = WindowText(p.window);
      SIZE extent{};
      GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &extent);
      SelectObject(dc, old);
      ReleaseDC(p.window, dc);
      SetWindowPos(p.window, nullptr, left, top, extent.cx, height, SWP_NOZORDER | SWP_NOACTIVATE);
      break;
    }
    case Kind::List:
      // The window's height includes the dropped list; the closed box is set by its field.
      SetWindowPos(p.window, nullptr, left, top, width,
                   height + Scale(kListItemHeight) * kDroppedRows, SWP_NOZORDER | SWP_NOACTIVATE);
      // At 96 DPI the field is 21 - 6 = 15 pixels high, and the window with its dropped list 21 +
      // 8 x 13 = 125. The index -1 means the selection field, 0 the rows of the list.
      SendMessageW(p.window, CB_SETITEMHEIGHT, static_cast<WPARAM>(-1), height - kListEdges);
      SendMessageW(p.window, CB_SETITEMHEIGHT, 0, Scale(kListItemHeight));
      break;
    case Kind::SpinEdit:
      p.spinEdit->Place(left, top, width, height, FDpi);
      break;
    case Kind::Knob:
    case Kind::Window:
      SetWindowPos(p.window, nullptr, left, top, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
      break;
  }
}

// Called once the controls exist and again after a change of DPI. Sizes always start from the 96
// DPI design, so rounding errors do not add up when the window moves between screens.
void TForm1::Layout() {
  // 8 points of the designed family at the window's DPI (height -11 at 96 DPI).
  HFONT font = CreateFontW(-MulDiv(kFontPoints, FDpi, 72), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                           DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                           DEFAULT_QUALITY, DEFAULT_PITCH | FF_SWISS, L"MS Sans Serif");
  for (const Placed& p : FPlaced) {
    SendMessageW(p.window, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  }
  // Controls do not own the font they are given, so the old one may go only after each has
  // received the new one.
  if (FFont) {
    DeleteObject(FFont);
  }
  // Has to be set before the placing below, because PlaceOne measures the labels with FFont.
  FFont = font;
  for (const Placed& p : FPlaced) {
    PlaceOne(p);
  }
  // The fonts were set without a redraw; this one repaint covers them and the moves.
  InvalidateRect(FHandle, nullptr, TRUE);
}

// Needs a spin edit that has been created, as the hints are tied to its windows. The range is read
// now, so a later change of it needs another call.
void TForm1::SetRangeHint(TCSpinEdit& control) {
  SetControlHint(control.Handle(), L"Range: " + std::to_wstring(control.MinValue()) + L" to " +
                                       std::to_wstring(control.MaxValue()));
  // Over its buttons too.
  SetControlHint(control.Buttons(), Hint(control.Handle()));
}

void TForm1::SetControlHint(HWND control, const std::wstring& text) {
  TTTOOLINFOW tool{};
  tool.cbSize = sizeof tool;
  // TTF_IDISHWND makes uId the control's window, and TTF_SUBCLASS lets the tooltip watch the mouse
  // over it by itself.
  tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
  tool.hwnd = FHandle;
  tool.uId = reinterpret_cast<UINT_PTR>(control);
  tool.lpszText = const_cast<wchar_t*>(text.c_str());
  // Removing an earlier hint first keeps one per control; for a control without a hint the message
  // has no effect.
  SendMessageW(FHints, TTM_DELTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
  SendMessageW(FHints, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
}

// Gives an empty string for a control without a hint. The tool is found by the same pair of
// FHandle and control window that SetControlHint used.
std::wstring TForm1::Hint(HWND control) const {
  wchar_t text[256] = {};
  TTTOOLINFOW tool{};
  tool.cbSize = sizeof tool;
  tool.hwnd = FHandle;
  tool.uId = reinterpret_cast<UINT_PTR>(control);
  tool.lpszText = text;
  if (!SendMessageW(FHints, TTM_GETTOOLINFOW, 0, reinterpret_cast<LPARAM>(&tool))) {
    return {};
  }
  SendMessageW(FHints, TTM_GETTEXTW, 256, reinterpret_cast<LPARAM>(&tool));
  return text;
}

void TForm1::InitParameterControls() {
  SendMessageW(FHints, TTM_ACTIVATE, TRUE, 0);
  for (int i = 0; i < qvp::kPresetParameterCount; ++i) {
    // The number itself is stored in the handle's place, not a pointer to it, so there is nothing
    // to free.
    SetPropW(FChecks[i], kTagProperty,
             reinterpret_cast<HANDLE>(static_cast<INT_PTR>(qvp::kPresetCatalogue[i].number)));
    if (FSpinEdits[i]) {
      SetRangeHint(*FSpinEdits[i]);
    }
  }
  // Knobs show their range in the unit of their label, as the raw positions would mean little to
  // the user.
  SetControlHint(GeneralOutputLevel.Handle(), L"Range: -6dB to +6dB");
  SetControlHint(EqLowGain.Handle(), L"Range: -12dB to +12dB");
  SetControlHint(EqHighGain.Handle(), L"Range: -12dB to +12dB");
  SetControlHint(EqLowFreq.Handle(), L"Range: 1Hz to 800Hz");
  SetControlHint(EqHighFreq.Handle(), L"Range: 1kHz to 5.8kHz");
}

void TForm1::ClearParameterChecks() {
  // The qvp:: is needed, since inside the class the member of the same name hides the free
  // function.
  qvp::ClearParameterChecks(*this);
}

// Selecting an entry by message sends no CBN_SELCHANGE, so the defaults are not taken for changes
// by the user.
void TForm1::FormCreate() {
  SetWindowPos(FHandle, nullptr, kWindowLeft, kWindowTop, 0, 0,
               SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  for (int i = 0; i < qvp::kPresetParameterCount; ++i) {
    if (FLists[i]) {
      SendMessageW(FLists[i], CB_SETCURSEL,
                   static_cast<WPARAM>(qvp::kPresetCatalogue[i].defaultValue), 0);
    }
  }
}

bool TForm1::WritePreset(const std::wstring& path) {
  NoteChange();  // what a field holds typed counts as written
  std::string error;
  if (!qvp::WritePreset(*this, ToUtf8(path), qvp::SystemPresetIo(), &error)) {
    Tell(qvp::CannotSaveMessage(ToUtf8(path), error));
    return false;
  }
  // Reached only after a successful write; a failed one leaves the document's name and the saved
  // mark alone. The name is set first because UpdateTitle, which the history calls back, builds
  // the title from it.
  FDocument = path;
  FHistory->MarkSaved();
  return true;
}

// Ends in one of three ways: the file could not be read, it was read but held no accepted
// parameter, or it becomes the document. The result is true only for the last. The opened pointer
// may be null.
bool TForm1::Load(const std::wstring& path, bool fromCommandLine, bool* opened) {
  std::string error;
  int accepted = 0;
  bool read = false;
  // The controls set while reading become a single step, so one undo takes the whole file back.
  FHistory->AsOneStep([&] {
    read = qvp::ReadPreset(*this, ToUtf8(path), qvp::SystemPresetIo(), &error, &accepted);
  });
  // An error beginning with "read failed" also counts as opened, which lets OpenFile tell a file
  // it could not open from one that broke off while being read.
  if (opened) {
    *opened = read || error.rfind("read failed", 0) == 0;
  }
  std::string problem;
  if (!read) {
    problem = qvp::CannotLoadMessage(ToUtf8(path), error);
  } else if (accepted == 0) {
    problem = qvp::NotAPresetMessage(ToUtf8(path));
  } else {
    FDocument = path;
    FHistory->MarkSaved();
  }
  // Refreshed after a failure too, where FDocument and the saved mark have stayed as they were.
  UpdateTitle();
  if (!problem.empty()) {
    // From the command line: said on standard error, no box before the window is up.
    if (fromCommandLine) {
      ReportFileError(problem);
    } else {
      Tell(problem);
    }
  }
  return problem.empty();
}

bool TForm1::ReadPreset(const std::wstring& path) {
  return Load(path, false);
}

// The command line's way in: problems go to standard error without a box, and the file name field
// stays unchanged when the file could not be opened.
bool TForm1::OpenFile(const std::wstring& path) {
  bool opened = false;
  const bool loaded = Load(path, true, &opened);
  // Opened and read in part, or holding no preset: the name stays with what was read.
  if (opened) {
    SetWindowTextW(PresetFileName, path.c_str());
  }
  return loaded;
}

// Declining at the question leaves form and name field untouched. After that the name is shown
// even if the loading fails, unlike in OpenFile.
void TForm1::DropFile(const std::wstring& path) {
  if (!ConfirmDiscard()) {
    return;
  }
  ReadPreset(path);
  SetWindowTextW(PresetFileName, path.c_str());
}

// FHistory is empty while the form is built and again while it is torn down, so control messages
// at those times are ignored here.
void TForm1::NoteChange() {
  if (FHistory) {
    FHistory->Note();
  }
}

void TForm1::UpdateTitle() {
  // The history is in place by the time anything changes.
  const bool modified = FHistory && FHistory->ModifiedAsNoted();
  // Without a window, after it was closed, there is no title to set.
  if (FHandle) {
    SetWindowTextW(FHandle, FromUtf8(qvp::EditorTitle(ToUtf8(FDocument), modified)).c_str());
  }
}

// False means the caller must stop, with the form as it is. The second function is the whole save,
// dialog included; it returns false when the user cancels the dialog or the write fails.
bool TForm1::ConfirmDiscard() {
  const std::wstring question = FromUtf8(qvp::SaveChangesQuestion(ToUtf8(FDocument)));
  return FHistory->ConfirmDiscard([&] { return Messages->AskToSave(FHandle, question); },
                                  [this] { return SaveFlow(); });
}

// True means the message has been used up and must not be dispatched as well.
bool TForm1::TranslateShortcut(MSG* msg) {
  return FHandle && FShortcuts && TranslateAcceleratorW(FHandle, FShortcuts, msg);
}

void TForm1::ButtonLoadPresetClick() {
  if (!ConfirmDiscard()) {
    return;
  }
  // Read after ConfirmDiscard, because saving there may have put a new name in the field.
  OpenDialog1->FileName = WindowText(PresetFileName);
  if (OpenDialog1->Execute(FHandle)) {
    ReadPreset(OpenDialog1->FileName);
  }
  // After a cancel the dialog still holds the name it was given, so the field keeps its text.
  // After a choice the new name is shown even if the loading failed.
  SetWindowTextW(PresetFileName, OpenDialog1->FileName.c_str());
}

void TForm1::ButtonSavePresetClick() {
  SaveFlow();
}

bool TForm1::SaveFlow() {
  SaveDialog1->FileName = WindowText(PresetFileName);
  if (!SaveDialog1->Execute(FHandle)) {
    return false;
  }
  SetWindowTextW(PresetFileName, SaveDialog1->FileName.c_str());
  // Reads the name back from the field, so the file written is the one on show.
  return WritePreset(WindowText(PresetFileName));
}

void TForm1::SetAccessibleName(HWND control, const std::wstring& name) {
  // AccessibleName returns the first entry for a control, so a second name for the same control
  // would not be found there.
  FAccessibleNames.emplace_back(control, name);
  v7::Annotate(control, PROPID_ACC_NAME, name);
}

std::wstring TForm1::AccessibleName(HWND control) const {
  for (const auto& [window, name] : FAccessibleNames) {
    if (window == control) {
      return name;
    }
  }
  return {};
}

void TForm1::SetAccessibleValue(TKnob& knob, const std::wstring& text) {
  // The window text too, which is what tools that read a custom control take as its value.
  SetWindowTextW(knob.Handle(), text.c_str());
  v7::Annotate(knob.Handle(), PROPID_ACC_VALUE, text);
}

void TForm1::SetValueLabel(TKnob& knob, HWND label, long double number, const char* unit) {
  const auto text = qvp::FormatPlainDecimal(static_cast<double>(number), DecimalSeparator());
  // A number that cannot be formatted leaves the label empty, without a unit. The units bring
  // their own leading space.
  SetWindowTextW(label, text ? (FromUtf8(*text) + Widen(unit)).c_str() : L"");
  // The new text may be wider than the old one, so this label is measured and sized again; at its
  // former width the end could be cut off.
  for (const Placed& p : FPlaced) {
    if (p.window == label) {
      PlaceOne(p);
    }
  }
  // Comes last, so that screen readers get exactly what the label now shows.
  SetAccessibleValue(knob, WindowText(label));
}

// This handler and the four after it differ only in the label, the unit and the qvp function that
// turns the knob's position into a number.
void TForm1::GeneralOutputLevelChange(TKnob* Sender) {
  SetValueLabel(*Sender, GeneralOutputLevelLabel, qvp::OutputLevelDecibels(Sender->Position()),
                " dB");
}

void TForm1::EqLowGainChange(TKnob* Sender) {
  SetValueLabel(*Sender, EqLowGainLabel, qvp::EqGainDecibels(Sender->Position()), " dB");
}

void TForm1::EqHighGainChange(TKnob* Sender) {
  SetValueLabel(*Sender, EqHighGainLabel, qvp::EqGainDecibels(Sender->Position()), " dB");
}

void TForm1::EqLowFreqChange(TKnob* Sender) {
  SetValueLabel(*Sender, EqLowFreqLabel, qvp::EqLowFreqHertz(Sender->Position()), " Hz");
}

void TForm1::EqHighFreqChange(TKnob* Sender) {
  SetValueLabel(*Sender, EqHighFreqLabel, qvp::EqHighFreqKilohertz(Sender->Position()), " kHz");
}

bool TForm1::Checked(int index) const {
  return SendMessageW(FChecks[index], BM_GETCHECK, 0, 0) == BST_CHECKED;
}

// BM_SETCHECK sends no BN_CLICKED, so a mark set by the program does not pass through NoteChange
// as a user's click does.
void TForm1::SetChecked(int index, bool checked) {
  SendMessageW(FChecks[index], BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
}

// A list without a selection gives -1. Not const, because reading a spin edit may reset text that
// is no number to "0".
int TForm1::ControlValue(int index) {
  if (FLists[index]) {
    return static_cast<int>(SendMessageW(FLists[index], CB_GETCURSEL, 0, 0));  // CB_ERR is -1
  }
  if (FSpinEdits[index]) {
    return FSpinEdits[index]->Value();
  }
  return FKnobs[index]->Position();
}

// Lists and spin edits change silently, while knobs report through OnChange. A value of -1 clears
// a list's selection, which is also what ControlValue gives for an empty one; spin edits clamp to
// their range.
void TForm1::SetControlValue(int index, int value) {
  if (FLists[index]) {
    SendMessageW(FLists[index], CB_SETCURSEL, static_cast<WPARAM>(value), 0);
  } else if (FSpinEdits[index]) {
    FSpinEdits[index]->SetValue(value);
  } else {
    // Fires the knob's change handler, so its value label follows the file.
    FKnobs[index]->SetPosition(value);
  }
}

// Gives 0 when the property has not been set.
int TForm1::Tag(int index) const {
  return static_cast<int>(reinterpret_cast<INT_PTR>(GetPropW(FChecks[index], kTagProperty)));
}

HWND TForm1::Control(const std::string& name) const {
  // The window itself is not in FPlaced and so is answered here; ControlNames does not list it.
  if (name == "Form1") {
    return FHandle;
  }
  for (const Placed& p : FPlaced) {
    if (p.name == name) {
      return p.window;
    }
  }
  return nullptr;
}

std::vector<std::string> TForm1::ControlNames() const {
  std::vector<std::string> names;
  for (const Placed& p : FPlaced) {
    names.push_back(p.name);
  }
  return names;
}

// As in FPlaced, right and bottom are a width and a height at 96 DPI. A label's width is 0, since
// it depends on the text, and an unknown name gives an empty rectangle.
RECT TForm1::DesignBounds(const std::string& name) const {
  for (const Placed& p : FPlaced) {
    if (p.name == name) {
      RECT r = p.design;
      if (p.kind == Kind::Label) {
        r.right = 0;
      }
      return r;
    }
  }
  return RECT{};
}

LRESULT CALLBACK TForm1::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    auto* form = static_cast<TForm1*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
    // Set here and not only from CreateWindowExW's result, because Handle uses FHandle for the
    // messages that arrive before that call returns.
    form->FHandle = window;
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(form));
  }
  auto* self = reinterpret_cast<TForm1*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  // Some messages come before WM_NCCREATE or after WM_NCDESTROY, when no form is attached.
  if (!self) {
    return DefWindowProcW(window, message, wParam, lParam);
  }
  // An error escaping a handler is shown, and the program goes on.
  try {
    return self->Handle(message, wParam, lParam);
  } catch (const std::exception& e) {
    ShowError(window, e.what());
  }
  return 0;
}

LRESULT TForm1::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
  // A copy, because WM_NCDESTROY clears FHandle and still has to pass the message on for this
  // window.
  HWND window = FHandle;
  switch (message) {
    case WM_COMMAND:
      // A high word of 1 marks a shortcut, but CBN_SELCHANGE is 1 as well. The low word tells them
      // apart: the lists have the identifier 0, never 101 to 104.
      if (HIWORD(wParam) == 1 && LOWORD(wParam) == kLoadCommand) {
        ButtonLoadPresetClick();
        return 0;
      }
      if (HIWORD(wParam) == 1 && LOWORD(wParam) == kSaveCommand) {
        // As a click would, the control being edited gives up its text first.
        SetFocus(ButtonSavePreset);
        ButtonSavePresetClick();
        return 0;
      }
      if (HIWORD(wParam) == 1 &&
          (LOWORD(wParam) == kUndoCommand || LOWORD(wParam) == kRedoCommand)) {
        // What a field holds typed is read first, as a step of its own.
        if (LOWORD(wParam) == kUndoCommand) {
          FHistory->Undo();
        } else {
          FHistory->Redo();
        }
        return 0;
      }
      // Notices forwarded by GroupProc arrive here. The control's parent is then a group and not
      // the form, which keeps the two buttons, direct children of the form, for the test below.
      if ((HIWORD(wParam) == BN_CLICKED || HIWORD(wParam) == CBN_SELCHANGE) && lParam != 0 &&
          GetParent(reinterpret_cast<HWND>(lParam)) != window) {
        // A check box or list in a group.
        NoteChange();
        return 0;
      }
      if (HIWORD(wParam) == BN_CLICKED) {
        // Whichever control had the focus has tidied its text on losing it first.
        if (reinterpret_cast<HWND>(lParam) == ButtonLoadPreset) {
          ButtonLoadPresetClick();
          return 0;
        }
        if (reinterpret_cast<HWND>(lParam) == ButtonSavePreset) {
          ButtonSavePresetClick();
          return 0;
        }
      }
      break;
    case WM_DROPFILES: {
      auto drop = reinterpret_cast<HDROP>(wParam);
      const UINT length = DragQueryFileW(drop, 0, nullptr, 0);
      std::wstring path(length + 1, L'\0');
      // Index 0 is the first file dropped; others dropped with it are not loaded. The length
      // leaves out the closing NUL, hence the extra character of room.
      if (length > 0 && DragQueryFileW(drop, 0, path.data(), length + 1) == length) {
        path.resize(length);
        // The path has been copied, so the drop is released before DropFile, which may wait on a
        // question or throw.
        DragFinish(drop);
        DropFile(path);
      } else {
        DragFinish(drop);
      }
      return 0;
    }
    case WM_CLOSE:
      // With unsaved changes the user may save them first, or stay.
      if (ConfirmDiscard()) {
        DestroyWindow(window);
      }
      return 0;
    case WM_DPICHANGED: {
      // Set before Layout, which scales with it. The window takes the rectangle Windows suggests,
      // so only its contents are computed here.
      FDpi = HIWORD(wParam);
      const auto* suggested = reinterpret_cast<const RECT*>(lParam);
      SetWindowPos(window, nullptr, suggested->left, suggested->top,
                   suggested->right - suggested->left, suggested->bottom - suggested->top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      Layout();
      return 0;
    }
    case WM_NCDESTROY:
      // The last message for the window: clearing the pointer keeps later ones away from the form,
      // and the null FHandle tells the destructor that there is nothing left to destroy.
      SetWindowLongPtrW(window, GWLP_USERDATA, 0);
      FHandle = nullptr;
      if (QuitOnClose) {
        PostQuitMessage(0);
      }
      return DefWindowProcW(window, message, wParam, lParam);
    default:
      break;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}
