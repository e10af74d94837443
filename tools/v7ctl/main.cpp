// v7ctl: the process around v7ctl::Run — the platform's USB layer, Ctrl-C, the terminal.
#include <atomic>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "Ctl.h"
#include "UdevRule.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
// after windows.h, which it needs
#include <shellapi.h>
#else
#include <unistd.h>
#endif

namespace {

std::atomic<bool> interrupted{false};

#ifdef _WIN32
BOOL WINAPI OnConsoleEvent(DWORD type) {
  if (type == CTRL_C_EVENT || type == CTRL_BREAK_EVENT) {
    interrupted = true;
    return TRUE;
  }
  return FALSE;
}
#else
void OnInterrupt(int) {
  interrupted = true;
}
#endif

#ifdef _WIN32
// The arguments as UTF-8, which the file service takes: argv holds them in the ANSI
// code page, where a name outside it is lost.
std::vector<std::string> Arguments(int argc, char** argv) {
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) {
    return std::vector<std::string>(argv + 1, argv + argc);
  }
  std::vector<std::string> args;
  for (int i = 1; i < count; ++i) {
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
    std::string arg(bytes > 0 ? static_cast<size_t>(bytes) : 1, '\0');
    if (bytes > 0) {
      WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, arg.data(), bytes, nullptr, nullptr);
    }
    arg.resize(arg.size() - 1);
    args.push_back(arg);
  }
  LocalFree(wide);
  return args;
}
#else
std::vector<std::string> Arguments(int argc, char** argv) {
  return std::vector<std::string>(argv + 1, argv + argc);
}
#endif

bool StderrIsTerminal() {
#ifdef _WIN32
  return _isatty(_fileno(stderr)) != 0;
#else
  return isatty(STDERR_FILENO) != 0;
#endif
}

}  // namespace

int main(int argc, char** argv) {
  static_assert(std::atomic<bool>::is_always_lock_free);
#ifdef _WIN32
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
  // Board and file names are UTF-8.
  SetConsoleOutputCP(CP_UTF8);
#else
  // An upload stops between blocks and clears its slot, as "Abort" does; a second
  // Ctrl-C does not cut that short.
  struct sigaction sa = {};
  sa.sa_handler = OnInterrupt;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
#endif
  v7ctl::Env env;
  env.openLink = [] { return LumoRpcCreate(LUMORPC_VERSION); };
  env.out = &std::cout;
  env.err = &std::cerr;
  env.terminal = StderrIsTerminal();
  env.interrupted = &interrupted;
  env.udevRule = v7ctl::kUdevRule;
  return v7ctl::Run(Arguments(argc, argv), env);
}
