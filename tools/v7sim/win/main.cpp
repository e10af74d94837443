// v7sim for Windows: runs a program with virtual V7 boards behind the stand-in
// WINUSB.DLL and SETUPAPI.DLL, taking the same options as v7sim on Linux.
//
// The program's own LoadLibraryA("WINUSB.DLL") must find the stand-ins, and Windows
// looks in the program's folder first. So v7sim.exe copies the program and the
// stand-ins (which sit beside v7sim.exe) into a scratch folder of its own, runs the
// copy (under a name of this run's) there (in the caller's working directory), and removes the
// folder afterwards: the program's real folder is never touched. The hub inside the program reads
// the options from a file that V7_STANDIN_OPTIONS names. Under wine, which prefers its own WinUSB
// and SetupAPI, v7sim.exe sets the copy's DLL overrides in the wine registry (AppDefaults of the
// copy's file name) for the run and removes them.
#include <windows.h>
// windows.h first.
#include <shellapi.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "SimOptions.h"

namespace {

const wchar_t* const kStandIns[] = {L"WINUSB.DLL", L"SETUPAPI.DLL", L"v7standin.dll"};

std::string Utf8(const std::wstring& text) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr,
                                    0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                      nullptr, nullptr);
  return out;
}

std::wstring Wide(const std::string& text) {
  const int n =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

std::vector<std::string> Arguments() {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> args;
  for (int i = 1; i < count; ++i) {
    args.push_back(Utf8(wide[i]));
  }
  LocalFree(wide);
  return args;
}

std::wstring Folder(const std::wstring& path) {
  const size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? L"." : path.substr(0, slash);
}

std::wstring FileName(const std::wstring& path) {
  const size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

std::wstring OwnFolder() {
  std::wstring path(32768, L'\0');
  path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
  return Folder(path);
}

// The program as the command line names it, found as CreateProcess would find it.
std::wstring FindProgram(const std::wstring& name) {
  std::wstring path(32768, L'\0');
  const DWORD n = SearchPathW(nullptr, name.c_str(), L".exe", static_cast<DWORD>(path.size()),
                              path.data(), nullptr);
  if (n == 0 || n >= path.size()) {
    return L"";
  }
  path.resize(n);
  return path;
}

// One argument as the program's C runtime splits its command line.
std::wstring Quoted(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    return arg;
  }
  std::wstring out = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    out.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  out.append(2 * backslashes, L'\\');
  return out + L"\"";
}

// Ours, with the options file named.
std::vector<wchar_t> Environment(const std::wstring& optionsFile) {
  std::vector<std::wstring> entries;
  wchar_t* block = GetEnvironmentStringsW();
  for (const wchar_t* e = block; *e != L'\0'; e += wcslen(e) + 1) {
    if (_wcsnicmp(e, L"V7_STANDIN_OPTIONS=", 19) != 0) {
      entries.push_back(e);
    }
  }
  FreeEnvironmentStringsW(block);
  entries.push_back(L"V7_STANDIN_OPTIONS=" + optionsFile);
  std::vector<wchar_t> out;
  for (const std::wstring& entry : entries) {
    out.insert(out.end(), entry.begin(), entry.end());
    out.push_back(L'\0');
  }
  out.push_back(L'\0');
  return out;
}

// A flash file that exists must fit the board, as on Linux; checked before the
// program starts, so that the program's board does not start erased instead.
bool CheckFlashFiles(const v7sim::Options& options, std::string* error) {
  if (!options.flash) {
    return true;
  }
  for (int number = 1; number <= options.boards; ++number) {
    const std::string path = v7sim::WithNumber(*options.flash, number);
    vboard::Board board(v7sim::BoardFor(options, number));
    if (std::ifstream(path) && !board.LoadFlash(path)) {
      *error = "cannot load the flash file '" + path + "' (it does not fit the board's ranges)";
      return false;
    }
  }
  return true;
}

// The scratch folder and what v7sim.exe put into it; removed when it goes.
class Scratch {
 public:
  bool Make() {
    wchar_t temp[MAX_PATH + 1];
    const DWORD n = GetTempPathW(MAX_PATH + 1, temp);
    if (n == 0 || n > MAX_PATH) {
      return false;
    }
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
      folder_ = std::wstring(temp) + L"v7sim-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                std::to_wstring(GetTickCount() + attempt);
      if (CreateDirectoryW(folder_.c_str(), nullptr)) {
        return true;
      }
    }
    folder_.clear();
    return false;
  }
  // Copies a file in; its path there, or empty.
  std::wstring Copy(const std::wstring& from, const std::wstring& name) {
    const std::wstring to = folder_ + L"\\" + name;
    if (!CopyFileW(from.c_str(), to.c_str(), TRUE)) {
      return L"";
    }
    files_.push_back(to);
    return to;
  }
  std::wstring Write(const std::wstring& name, const std::string& text) {
    const std::wstring to = folder_ + L"\\" + name;
    std::ofstream out(to.c_str(), std::ios::binary);
    out << text;
    if (!out.flush()) {
      return L"";
    }
    files_.push_back(to);
    return to;
  }
  ~Scratch() {
    for (const std::wstring& file : files_) {
      DeleteFileW(file.c_str());
    }
    if (!folder_.empty()) {
      RemoveDirectoryW(folder_.c_str());
    }
  }

 private:
  std::wstring folder_;
  std::vector<std::wstring> files_;
};

// Under wine: the program takes the stand-ins ("native") instead of wine's own
// libraries while it runs. The copy's file name is this run's own, so the settings
// touch no other program, not even another run of the same one, and go afterwards.
class WineOverrides {
 public:
  explicit WineOverrides(const std::wstring& program)
      : key_(L"Software\\Wine\\AppDefaults\\" + program) {
    if (GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version") == nullptr) {
      key_.clear();  // Windows: the program's folder comes first anyway
      return;
    }
    HKEY overrides = nullptr;
    const std::wstring path = key_ + L"\\DllOverrides";
    if (RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr,
                        &overrides, nullptr) != ERROR_SUCCESS) {
      key_.clear();
      return;
    }
    const wchar_t native[] = L"native";
    for (const wchar_t* name : {L"winusb", L"setupapi"}) {
      RegSetValueExW(overrides, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(native),
                     sizeof native);
    }
    RegCloseKey(overrides);
  }
  ~WineOverrides() {
    if (!key_.empty()) {
      RegDeleteTreeW(HKEY_CURRENT_USER, key_.c_str());
    }
  }

 private:
  std::wstring key_;
};

// The copy's file name: the program's, marked with this run.
std::wstring CopyName(const std::wstring& program) {
  std::wstring name = FileName(program);
  const size_t dot = name.find_last_of(L'.');
  const std::wstring extension = dot == std::wstring::npos ? L"" : name.substr(dot);
  return name.substr(0, dot) + L"-v7sim" + std::to_wstring(GetCurrentProcessId()) + extension;
}

int Fail(int status, const std::string& message) {
  std::fprintf(stderr, "v7sim: %s\n", message.c_str());
  return status;
}

}  // namespace

int main() {
  const std::vector<std::string> args = Arguments();
  const v7sim::ParseResult parsed = v7sim::Parse(args);
  if (const std::optional<int> status = v7sim::Answer(
          parsed,
          "\nOn Windows the boards sit behind stand-in WINUSB.DLL and SETUPAPI.DLL: the\n"
          "program runs as a copy in a scratch folder beside them. Bulk transfers are not\n"
          "paced (--link fast only), and no board is plugged or unplugged while it runs.\n")) {
    return *status;
  }
  const v7sim::Options& options = *parsed.options;
  if (options.link != vboard::UsbLinkSpeed::Unlimited) {
    return Fail(v7sim::kExitUsage, "--link: the Windows stand-ins do not pace transfers");
  }
  // The options for the hub: everything before the program, then the program's name.
  const size_t optionCount = args.size() - options.command.size();
  std::string optionLines;
  for (size_t i = 0; i < optionCount; ++i) {
    if (args[i].find_first_of("\r\n") != std::string::npos) {
      return Fail(v7sim::kExitUsage, "an option holds a line break: '" + args[i] + "'");
    }
    if (args[i] != "--") {
      optionLines += args[i] + "\n";
    }
  }
  optionLines += "--\nprogram\n";
  std::string error;
  if (!CheckFlashFiles(options, &error)) {
    return Fail(v7sim::kExitSetup, error);
  }

  const std::wstring program = FindProgram(Wide(options.command[0]));
  if (program.empty()) {
    return Fail(v7sim::kExitCannotRun, "cannot run '" + options.command[0] + "': not found");
  }
  Scratch scratch;
  if (!scratch.Make()) {
    return Fail(v7sim::kExitSetup, "cannot make a scratch folder");
  }
  const std::wstring own = OwnFolder();
  for (const wchar_t* dll : kStandIns) {
    if (scratch.Copy(own + L"\\" + dll, dll).empty()) {
      return Fail(v7sim::kExitSetup, "the stand-in " + Utf8(dll) + " is missing beside v7sim.exe");
    }
  }
  const std::wstring copy = scratch.Copy(program, CopyName(program));
  const std::wstring optionsFile = scratch.Write(L"v7sim-options.txt", optionLines);
  if (copy.empty() || optionsFile.empty()) {
    return Fail(v7sim::kExitSetup, "cannot fill the scratch folder");
  }

  std::wstring commandLine = Quoted(copy);
  for (size_t i = 1; i < options.command.size(); ++i) {
    commandLine += L" " + Quoted(Wide(options.command[i]));
  }
  std::vector<wchar_t> environment = Environment(optionsFile);
  const WineOverrides overrides(FileName(copy));
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  if (!CreateProcessW(copy.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                      CREATE_UNICODE_ENVIRONMENT, environment.data(), nullptr, &startup,
                      &process)) {
    return Fail(v7sim::kExitCannotRun, "cannot run '" + options.command[0] + "'");
  }
  // Ctrl-C reaches the program too; v7sim.exe waits for it to end.
  SetConsoleCtrlHandler(nullptr, TRUE);
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 0;
  GetExitCodeProcess(process.hProcess, &status);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return static_cast<int>(status);
}
