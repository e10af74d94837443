// v3presetedit for Windows: edits the global, reverb, chorus and equalizer settings of a
// QVP preset.
#include <windows.h>

#include <commctrl.h>
#include <shellapi.h>

#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "EditorCommandLine.h"
#include "TForm1.h"

namespace {

std::string ToUtf8(const wchar_t* wide) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<size_t>(n > 0 ? n : 1), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide, -1, utf8.data(), n, nullptr, nullptr);
  utf8.resize(utf8.size() - 1);
  return utf8;
}

std::wstring FromUtf8(const std::string& utf8) {
  const int n =
      MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(n > 0 ? n : 0), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), n);
  return wide;
}

std::vector<std::string> Arguments() {
  std::vector<std::string> args;
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  for (int i = 0; wide && i < count; ++i) {
    args.push_back(ToUtf8(wide[i]));
  }
  LocalFree(wide);
  return args;
}

// A program without a console of its own writes to the one it was started from, if any;
// handles it inherited (a pipe, a file) are used as they are.
void AttachStandardStreams() {
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  const bool inherited =
      (out && out != INVALID_HANDLE_VALUE) || (err && err != INVALID_HANDLE_VALUE);
  if (!inherited && AttachConsole(ATTACH_PARENT_PROCESS)) {
    FILE* ignored = nullptr;
    freopen_s(&ignored, "CONOUT$", "w", stdout);
    freopen_s(&ignored, "CONOUT$", "w", stderr);
  }
}

void ShowError(const char* what) {
  MessageBoxW(nullptr, FromUtf8(what).c_str(), L"Quavera V3 Preset Editor", MB_OK | MB_ICONERROR);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int show) {
  AttachStandardStreams();
  const qvp::EditorCommandLine line = qvp::ParseEditorCommandLine(Arguments());
  if (line.exitStatus) {
    std::fputs(line.output.c_str(), stdout);
    std::fputs(line.error.c_str(), stderr);
    std::fflush(stdout);
    std::fflush(stderr);
    return *line.exitStatus;
  }

  const INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX),
                                      ICC_STANDARD_CLASSES | ICC_UPDOWN_CLASS | ICC_BAR_CLASSES};
  InitCommonControlsEx(&controls);

  std::unique_ptr<TForm1> form;
  try {
    form = std::make_unique<TForm1>();
  } catch (const std::exception& e) {
    // Without a form there is nothing to go on with.
    ShowError(e.what());
    return 1;
  }
  form->QuitOnClose = true;
  ShowWindow(form->Handle(), show);
  UpdateWindow(form->Handle());
  if (line.file) {
    form->OpenFile(FromUtf8(*line.file));
  }

  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    // Tab and the arrow keys move between the controls as in a dialog.
    if (form->Handle() && IsDialogMessageW(form->Handle(), &msg)) {
      continue;
    }
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return static_cast<int>(msg.wParam);
}
