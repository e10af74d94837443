/*
 * Asks the user for one existing file, through the Windows open dialog or through a replacement
 * callable if one has been set. An empty optional covers both a cancelled dialog and one that
 * failed.
 */
#include "FileDialog.h"

#include <windows.h>

#include <commdlg.h>

#include <string>

#include "Native.h"

namespace {
OpenFileDialog& replacement() {
  static OpenFileDialog dialog;
  return dialog;
}

std::optional<std::string> system_dialog() {
  // Name and patterns each need their own terminator, so the NULs are pushed as characters;
  // c_str() adds the one that closes the list.
  std::wstring filter = win32::wide(kOpenFilterName);
  filter.push_back(L'\0');
  filter += win32::wide(kOpenFilterPatterns);
  filter.push_back(L'\0');  // the list ends with an empty entry
  wchar_t path[MAX_PATH] = {};
  OPENFILENAMEW ofn = {};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = nullptr;
  ofn.lpstrFilter = filter.c_str();
  ofn.nFilterIndex = 1;
  ofn.lpstrFile = path;
  ofn.nMaxFile = MAX_PATH;
  ofn.Flags = OFN_EXPLORER | OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST | OFN_DONTADDTORECENT;
  if (!GetOpenFileNameW(&ofn)) {
    return std::nullopt;
  }
  return win32::utf8(path);
}
}  // namespace

std::string open_dialog_name_filter() {
  return std::string(kOpenFilterName) + '|' + kOpenFilterPatterns;
}

std::optional<std::string> open_file_dialog() {
  if (replacement()) {
    return replacement()();
  }
  return system_dialog();
}

void set_open_file_dialog(OpenFileDialog dialog) {
  replacement() = std::move(dialog);
}
