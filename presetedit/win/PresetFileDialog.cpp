#include "PresetFileDialog.h"

#include <commdlg.h>

#include <algorithm>
#include <vector>

namespace {

// "Quavera V3 Preset File (*.QVP)|*.QVP|Any file|*.*" in the dialogs' own form: pairs of
// strings ending in NUL, and one more NUL at the end.
constexpr wchar_t kFilter[] = L"Quavera V3 Preset File (*.QVP)\0*.QVP\0Any file\0*.*\0";
constexpr wchar_t kDefaultExtension[] = L"QVP";
// Long paths: the buffer is as long as a path can be.
constexpr size_t kPathRoom = 32768;

}  // namespace

bool WinPresetFileDialog::Execute(HWND owner) {
  std::vector<wchar_t> name(kPathRoom, L'\0');
  FileName.copy(name.data(), std::min(FileName.size(), kPathRoom - 1));
  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = owner;
  ofn.lpstrFilter = kFilter;
  ofn.nFilterIndex = 1;
  ofn.lpstrFile = name.data();
  ofn.nMaxFile = static_cast<DWORD>(kPathRoom);
  ofn.lpstrDefExt = kDefaultExtension;
  ofn.Flags = OFN_EXPLORER | OFN_HIDEREADONLY | OFN_ENABLESIZING | OFN_NOCHANGEDIR;
  if (mode_ == Mode::Save) {
    ofn.Flags |= OFN_OVERWRITEPROMPT;
  }
  const BOOL ok = mode_ == Mode::Open ? GetOpenFileNameW(&ofn) : GetSaveFileNameW(&ofn);
  if (!ok) {
    return false;
  }
  FileName = name.data();
  return true;
}

void WinUserMessages::Error(HWND owner, const std::wstring& text) {
  MessageBoxW(owner, text.c_str(), L"Quavera V3 Preset Editor", MB_OK | MB_ICONWARNING);
}

qvp::SaveAnswer WinUserMessages::AskToSave(HWND owner, const std::wstring& question) {
  switch (MessageBoxW(owner, question.c_str(), L"Quavera V3 Preset Editor",
                      MB_YESNOCANCEL | MB_ICONQUESTION)) {
    case IDYES:
      return qvp::SaveAnswer::Yes;
    case IDNO:
      return qvp::SaveAnswer::No;
    default:
      return qvp::SaveAnswer::Cancel;
  }
}
