// A number field with up and down buttons on the Windows API: an edit box with an up-down
// control inside its right edge. The field holds what the user typed until it is read or
// loses the focus: text that is not a number then becomes 0, a number outside
// MinValue..MaxValue is clamped. The up and down buttons and keys step by Increment.
#pragma once

#include <windows.h>

#include <functional>
#include <optional>
#include <string>

class TCSpinEdit {
 public:
  TCSpinEdit() = default;
  TCSpinEdit(const TCSpinEdit&) = delete;
  TCSpinEdit& operator=(const TCSpinEdit&) = delete;

  HWND Create(HWND parent, int left, int top, int width, int height, int dpi);
  HWND Handle() const { return FEdit; }
  HWND Buttons() const { return FButtons; }
  // Places the field and its buttons; the buttons' width follows the DPI.
  void Place(int left, int top, int width, int height, int dpi);

  int MinValue() const { return FMinValue; }
  void SetMinValue(int value) { FMinValue = value; }
  int MaxValue() const { return FMaxValue; }
  void SetMaxValue(int value) { FMaxValue = value; }
  int Increment() const { return FIncrement; }
  void SetIncrement(int value) { FIncrement = value; }

  // The field's number, clamped; text that is not a number reads as 0 and is reset to "0".
  int Value();
  void SetValue(int value);
  // Value + steps x Increment, with the text selected as after a click on the buttons.
  void StepBy(int steps);

  // A whole number with an optional sign and blanks around it, as typed; nothing otherwise.
  static std::optional<int> ParseNumber(const std::wstring& text);

  // After a step by the buttons or keys, and when the field loses the focus with what was
  // typed; not when SetValue is called.
  std::function<void(TCSpinEdit* sender)> OnChange;

 private:
  static LRESULT CALLBACK EditProc(HWND edit, UINT message, WPARAM wParam, LPARAM lParam,
                                   UINT_PTR id, DWORD_PTR data);
  std::wstring Text() const;
  int CheckValue(int value) const;
  void Tidy();
  void PlaceButtons(int dpi);

  HWND FEdit = nullptr;
  HWND FButtons = nullptr;
  int FMinValue = 0;
  int FMaxValue = 100;
  int FIncrement = 1;
  int FValueBeforeCreate = 0;
};
