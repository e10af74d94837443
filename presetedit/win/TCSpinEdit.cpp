/*
 * Implements the number field as an edit box that is the parent of its own up-down control.
 * EditProc, a subclass of the edit box, receives the typing, the arrow keys, the buttons'
 * notifications and the loss of focus, and turns them into StepBy or Tidy, which report through
 * OnChange. The number lives in the window's text and is parsed at each reading;
 * FValueBeforeCreate stands in for it while there is no window.
 */
#include "TCSpinEdit.h"

#include <commctrl.h>

#include <algorithm>
#include <climits>
#include <cwctype>

namespace {

// The up-down keeps no position of its own that matters: every press is a step of ours, so
// its range is wide enough never to be reached.
constexpr int kButtonsRange = 1 << 20;

// Judges single characters only: "1-2" gets through here and is turned down by ParseNumber.
bool Typable(wchar_t c) {
  return (c >= L'0' && c <= L'9') || c == L'+' || c == L'-' || c == L' ';
}

}  // namespace

HWND TCSpinEdit::Create(HWND parent, int left, int top, int width, int height, int dpi) {
  FEdit =
      CreateWindowExW(WS_EX_CLIENTEDGE, L"EDIT", L"",
                      WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_CLIPCHILDREN | ES_AUTOHSCROLL, left,
                      top, width, height, parent, nullptr, GetModuleHandleW(nullptr), nullptr);
  if (!FEdit) {
    return nullptr;
  }
  // As a child of the edit box, the up-down sends its WM_NOTIFY there, which is how EditProc hears
  // the presses.
  FButtons = CreateWindowExW(0, UPDOWN_CLASSW, L"", WS_CHILD | WS_VISIBLE, 0, 0, 0, 0, FEdit,
                             nullptr, GetModuleHandleW(nullptr), nullptr);
  SendMessageW(FButtons, UDM_SETRANGE32, static_cast<WPARAM>(-kButtonsRange), kButtonsRange);
  // The window keeps a plain pointer to this object, so the object must stay where it is and
  // outlive the window.
  SetWindowSubclass(FEdit, &TCSpinEdit::EditProc, 0, reinterpret_cast<DWORD_PTR>(this));
  PlaceButtons(dpi);
  // FEdit is set by now, so this writes the text, clamped once more to the present range.
  SetValue(FValueBeforeCreate);
  return FEdit;
}

void TCSpinEdit::Place(int left, int top, int width, int height, int dpi) {
  SetWindowPos(FEdit, nullptr, left, top, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
  PlaceButtons(dpi);
}

void TCSpinEdit::PlaceButtons(int dpi) {
  RECT client{};
  GetClientRect(FEdit, &client);
  // 15 pixels at 96 DPI; at 144 DPI MulDiv rounds 22.5 up to 23.
  const int width = MulDiv(15, dpi, 96);
  SetWindowPos(FButtons, nullptr, client.right - width, 0, width, client.bottom,
               SWP_NOZORDER | SWP_NOACTIVATE);
  // The text stops short of the buttons.
  SendMessageW(FEdit, EM_SETMARGINS, EC_RIGHTMARGIN, MAKELPARAM(0, width + 1));
}

std::wstring TCSpinEdit::Text() const {
  // One more character than the length, for the closing NUL; the resize then cuts the string to
  // what was really copied.
  std::wstring text(static_cast<size_t>(GetWindowTextLengthW(FEdit)) + 1, L'\0');
  text.resize(
      static_cast<size_t>(GetWindowTextW(FEdit, text.data(), static_cast<int>(text.size()))));
  return text;
}

// " +12 " gives 12. "1-2" and "+ 5" give nothing, because after the sign only digits may follow.
std::optional<int> TCSpinEdit::ParseNumber(const std::wstring& text) {
  size_t i = 0;
  size_t end = text.size();
  while (i < end && std::iswspace(text[i])) {
    ++i;
  }
  while (end > i && std::iswspace(text[end - 1])) {
    --end;
  }
  bool negative = false;
  if (i < end && (text[i] == L'+' || text[i] == L'-')) {
    negative = text[i] == L'-';
    ++i;
  }
  // Reached by empty text, blanks alone and a sign alone.
  if (i == end) {
    return std::nullopt;
  }
  long long value = 0;
  for (; i < end; ++i) {
    if (text[i] < L'0' || text[i] > L'9') {
      return std::nullopt;
    }
    value = value * 10 + (text[i] - L'0');
    // One past INT_MAX is let through so that -2147483648 can be read. Stopping here also keeps
    // value far from overflowing, however many digits follow.
    if (value > static_cast<long long>(INT_MAX) + 1) {
      return std::nullopt;  // too long to be a number of the field
    }
  }
  value = negative ? -value : value;
  if (value > INT_MAX) {
    return std::nullopt;
  }
  return static_cast<int>(value);
}

// The range is tested first because std::clamp is undefined when its lower bound is above the
// upper one.
int TCSpinEdit::CheckValue(int value) const {
  // A reversed range leaves the value alone.
  if (FMaxValue < FMinValue) {
    return value;
  }
  return std::clamp(value, FMinValue, FMaxValue);
}

int TCSpinEdit::Value() {
  if (!FEdit) {
    return FValueBeforeCreate;
  }
  const auto typed = ParseNumber(Text());
  if (!typed) {
    SetWindowTextW(FEdit, L"0");
    return 0;
  }
  return CheckValue(*typed);
}

void TCSpinEdit::SetValue(int value) {
  if (!FEdit) {
    FValueBeforeCreate = CheckValue(value);
    return;
  }
  SetWindowTextW(FEdit, std::to_wstring(CheckValue(value)).c_str());
}

// Starts from the clamped number: with 200 typed and a maximum of 127, a step down gives 126. The
// sum is made in long long so a large increment cannot overflow. OnChange is called even when a
// limit kept the number as it was.
void TCSpinEdit::StepBy(int steps) {
  const long long next =
      static_cast<long long>(Value()) + static_cast<long long>(steps) * FIncrement;
  SetValue(static_cast<int>(std::clamp<long long>(next, INT_MIN, INT_MAX)));
  SendMessageW(FEdit, EM_SETSEL, 0, -1);
  if (OnChange) {
    OnChange(this);
  }
}

// Text that already spells a number in range is left as typed, so "+5" or "007" stays. OnChange
// follows on each loss of focus, changed or not.
void TCSpinEdit::Tidy() {
  const auto typed = ParseNumber(Text());
  if (!typed || CheckValue(*typed) != *typed) {
    SetValue(Value());
  }
  if (OnChange) {
    OnChange(this);
  }
}

LRESULT CALLBACK TCSpinEdit::EditProc(HWND edit, UINT message, WPARAM wParam, LPARAM lParam,
                                      UINT_PTR, DWORD_PTR data) {
  auto* self = reinterpret_cast<TCSpinEdit*>(data);
  switch (message) {
    case WM_CHAR:
      // Digits and signs may be typed in any order; what they spell is checked when read.
      // Control characters (backspace, the clipboard keys) pass.
      if (wParam >= L' ' && !Typable(static_cast<wchar_t>(wParam))) {
        MessageBeep(MB_OK);
        return 0;
      }
      break;
    case WM_KEYDOWN:
      // Returning here keeps the edit box from also moving its caret.
      if (wParam == VK_UP || wParam == VK_DOWN) {
        self->StepBy(wParam == VK_UP ? 1 : -1);
        return 0;
      }
      break;
    case WM_KILLFOCUS:
      self->Tidy();
      break;
    case WM_NOTIFY: {
      const auto* header = reinterpret_cast<const NMHDR*>(lParam);
      if (header->hwndFrom == self->FButtons && header->code == UDN_DELTAPOS) {
        const auto* change = reinterpret_cast<const NMUPDOWN*>(lParam);
        if (GetFocus() != edit) {
          SetFocus(edit);
        }
        self->StepBy(change->iDelta);
        return TRUE;  // the up-down's own position stays
      }
      break;
    }
    case WM_SIZE: {
      // The edit box handles its new size first; the buttons are then put at the new right edge.
      const LRESULT result = DefSubclassProc(edit, message, wParam, lParam);
      self->PlaceButtons(static_cast<int>(GetDpiForWindow(edit)));
      return result;
    }
    case WM_NCDESTROY:
      RemoveWindowSubclass(edit, &TCSpinEdit::EditProc, 0);
      // Read while FEdit is still set, as Value() without a window would only return the old
      // FValueBeforeCreate. Afterwards Value() goes on giving the last number.
      self->FValueBeforeCreate = self->Value();
      self->FEdit = nullptr;
      self->FButtons = nullptr;
      break;
    default:
      break;
  }
  return DefSubclassProc(edit, message, wParam, lParam);
}
