// The preset editor's one window on the Windows API: the 25 parameters of a board preset
// with their check boxes, the knob value labels, and loading and saving QVP files.
#pragma once

#include <windows.h>

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "EditHistory.h"
#include "PresetFileDialog.h"
#include "PresetFormat.h"
#include "TCSpinEdit.h"
#include "TKnob.h"

class TForm1 : public qvp::PresetState {
 public:
  // Creates the window (hidden) with every control, then sets it up as at start-up.
  TForm1();
  ~TForm1() override;
  TForm1(const TForm1&) = delete;
  TForm1& operator=(const TForm1&) = delete;

  HWND Handle() const { return FHandle; }
  // Closing the window ends the message loop (the program's one form).
  bool QuitOnClose = false;

  // Tests answer the dialogs through these.
  void SetOpenDialog(std::unique_ptr<PresetFileDialog> dialog);
  void SetSaveDialog(std::unique_ptr<PresetFileDialog> dialog);
  void SetMessages(std::unique_ptr<UserMessages> messages);

  // Paths in UTF-16, as the dialogs give them. False when the file could not be used or
  // held no preset; that is told in a message box (and on standard error), and what the
  // reading did to the controls stays. A file written or read whole becomes the window's
  // file, its state the saved one; a read is one step of the undo history.
  bool WritePreset(const std::wstring& path);
  bool ReadPreset(const std::wstring& path);
  // Loads a file named on the command line as "Load Preset" does; a file that cannot be
  // opened leaves the form as it is.
  bool OpenFile(const std::wstring& path);
  // A file dropped on the window is loaded as one picked with "Load Preset".
  void DropFile(const std::wstring& path);
  // Ctrl+O and Ctrl+S as the two buttons, Ctrl+Z, Ctrl+Shift+Z and Ctrl+Y: true when the message
  // was one of them (the message loop asks before anything else).
  bool TranslateShortcut(MSG* msg);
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

  // A control by the name it has in the form (a knob or spin edit by its window); nullptr
  // for a name the form does not have.
  HWND Control(const std::string& name) const;
  // The names of the form's controls that take part in the layout, in creation order.
  std::vector<std::string> ControlNames() const;
  // Left, top, width and height of a control at 96 DPI as designed; labels' widths are 0
  // there (they size themselves to their text).
  RECT DesignBounds(const std::string& name) const;
  // The name a control was given for screen readers; empty for one that has none beyond
  // its caption.
  std::wstring AccessibleName(HWND control) const;
  // The hint (tooltip) text of a control; empty when it has none.
  std::wstring Hint(HWND control) const;
  int Dpi() const { return FDpi; }
  HFONT Font() const { return FFont; }

  HWND GroupBox3 = nullptr;
  HWND GroupBox5 = nullptr;
  HWND GroupBox6 = nullptr;
  HWND Label1 = nullptr;
  HWND PresetFileName = nullptr;
  HWND ButtonLoadPreset = nullptr;
  HWND ButtonSavePreset = nullptr;
  HWND Label2 = nullptr;
  HWND Label3 = nullptr;
  std::unique_ptr<PresetFileDialog> OpenDialog1;
  std::unique_ptr<PresetFileDialog> SaveDialog1;
  std::unique_ptr<UserMessages> Messages;

  HWND ReverbOnOff = nullptr;
  HWND ReverbType = nullptr;
  HWND ReverbSize = nullptr;
  HWND ReverbLPFilter = nullptr;
  TCSpinEdit ReverbLevel;
  TCSpinEdit ReverbTime;
  TCSpinEdit ReverbEchoFeedback;
  HWND ChorusOnOff = nullptr;
  HWND ChorusType = nullptr;
  HWND ChorusLPFilter = nullptr;
  TCSpinEdit ChorusLevel;
  TCSpinEdit ChorusFeedback;
  TCSpinEdit ChorusDelayTime;
  TCSpinEdit ChorusRate;
  TCSpinEdit ChorusDepth;
  TCSpinEdit ChorusReverbSend;

  TKnob GeneralOutputLevel;
  HWND GeneralOutputLevelLabel = nullptr;
  HWND GeneralSwapStereo = nullptr;
  TCSpinEdit ReverbMix;
  TCSpinEdit ChorusMix;
  HWND EqualizerOnOff = nullptr;
  TKnob EqLowFreq;
  HWND EqLowFreqLabel = nullptr;
  TKnob EqLowGain;
  HWND EqLowGainLabel = nullptr;
  TKnob EqHighFreq;
  HWND EqHighFreqLabel = nullptr;
  TKnob EqHighGain;
  HWND EqHighGainLabel = nullptr;

 private:
  enum class Kind { Window, Label, List, SpinEdit, Knob };
  struct Placed {
    std::string name;
    HWND window;
    RECT design;  // left, top, width, height at 96 DPI
    Kind kind;
    TCSpinEdit* spinEdit = nullptr;
  };

  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT Handle(UINT message, WPARAM wParam, LPARAM lParam);

  void CreateControls();
  void InitParameterControls();
  void SetRangeHint(TCSpinEdit& control);
  void SetControlHint(HWND control, const std::wstring& text);
  void Layout();
  void PlaceOne(const Placed& placed);
  int Scale(int pixels) const;

  HWND Add(const std::string& name, HWND window, RECT design, Kind kind);
  HWND AddCheck(HWND parent, const char* parameter, int left, int top, int width);
  HWND AddList(HWND parent, const char* parameter, int left, int top);
  TCSpinEdit& AddSpinEdit(TCSpinEdit& edit, HWND parent, const char* parameter, int left, int top);
  TKnob& AddKnob(TKnob& knob, HWND parent, const char* parameter, int left, int top, int size);
  HWND AddLabel(HWND parent, const char* name, const wchar_t* text, int left, int top);
  HWND AddGroup(const char* name, const wchar_t* caption, int left, int top, int height);
  HWND AddButton(const char* name, const wchar_t* caption, int left, int top);
  // The knob's value for screen readers follows its label.
  void SetValueLabel(TKnob& knob, HWND label, long double number, const char* unit);
  void SetAccessibleName(HWND control, const std::wstring& name);
  void SetAccessibleValue(TKnob& knob, const std::wstring& text);
  void Tell(const std::string& text);
  // A control changed: a step of the history, and the title follows.
  void NoteChange();
  void UpdateTitle();
  // With unsaved changes, asks whether to save them first; false when the user cancels or
  // the save did not go through.
  bool ConfirmDiscard();
  bool SaveFlow();
  // `opened`: whether the file could be opened (and so was read at least in part).
  bool Load(const std::wstring& path, bool fromCommandLine, bool* opened = nullptr);

  HWND FHandle = nullptr;
  HWND FHints = nullptr;
  HACCEL FShortcuts = nullptr;
  HFONT FFont = nullptr;
  int FDpi = 96;
  std::vector<Placed> FPlaced;
  std::array<HWND, qvp::kPresetParameterCount> FChecks{};
  std::array<HWND, qvp::kPresetParameterCount> FLists{};
  std::array<TCSpinEdit*, qvp::kPresetParameterCount> FSpinEdits{};
  std::array<TKnob*, qvp::kPresetParameterCount> FKnobs{};
  std::vector<std::pair<HWND, std::wstring>> FAccessibleNames;
  std::optional<qvp::EditSession> FHistory;  // from the end of start-up
  std::wstring FDocument;                    // the file last loaded or saved whole
};
