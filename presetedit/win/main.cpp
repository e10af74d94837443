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
#include "WideText.h"
#include "v7/ParentConsole.h"

namespace {

using wide::FromUtf8;
using wide::ToUtf8;

std::vector<std::string> Arguments() {
  std::vector<std::string> args;
  int count = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count);
  for (int i = 0; argv && i < count; ++i) {
    args.push_back(ToUtf8(argv[i]));
  }
  LocalFree(argv);
  return args;
}

void ShowError(const char* what) {
  MessageBoxW(nullptr, FromUtf8(what).c_str(), L"Quavera V3 Preset Editor", MB_OK | MB_ICONERROR);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int show) {
  v7::AttachParentConsole();
  const qvp::EditorCommandLine line = qvp::ParseEditorCommandLine(Arguments());
  if (line.exitStatus) {
    return qvp::AnswerCommandLine(line);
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
    // Ctrl+O and Ctrl+S first; Tab and the arrow keys move between the controls as in a
    // dialog.
    if (form->TranslateShortcut(&msg)) {
      continue;
    }
    if (form->Handle() && IsDialogMessageW(form->Handle(), &msg)) {
      continue;
    }
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return static_cast<int>(msg.wParam);
}
