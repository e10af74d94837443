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
  return v7ctl::Run(std::vector<std::string>(argv + 1, argv + argc), env);
}
