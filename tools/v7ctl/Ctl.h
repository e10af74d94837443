// v7ctl: the manager's work from the command line. Run() is the whole tool apart from
// what only a process has (signals, the terminal, the platform's USB layer), so that
// tests drive it in-process against virtual boards.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "devlink/LumoRpc.h"

namespace v7ctl {

// Exit codes, one per outcome.
enum Exit : int {
  kOk = 0,
  kFailure = 1,      // the USB layer could not be initialised, or another failure
  kUsage = 2,        // bad command line
  kNoBoard = 3,      // no board, no such board, or several and no choice
  kPermission = 4,   // a board was seen but access to it was denied
  kFile = 5,         // the file cannot be read, or is of no known kind
  kSlot = 6,         // no such slot, or the slot does not take this action or file
  kTransfer = 7,     // the board stopped answering or the upload broke off
  kVerify = 8,       // the board did not pass the slot's content
  kInterrupted = 9,  // stopped by Ctrl-C
};

struct Env {
  // The platform's factory (LumoRpcCreate); null when the USB layer is unavailable.
  std::function<LumoRpc*()> openLink;
  std::ostream* out = nullptr;
  std::ostream* err = nullptr;
  // Standard error is a terminal: progress bars are drawn there.
  bool terminal = false;
  // Set from outside (Ctrl-C) to stop uploads between blocks.
  const std::atomic<bool>* interrupted = nullptr;
  // How often progress is shown and the interrupt flag looked at.
  std::chrono::milliseconds tick{100};
  // The udev rule `udev-rule` prints; empty when the build carries none.
  std::string udevRule;
};

int Run(const std::vector<std::string>& args, const Env& env);

// A whole number in decimal (a leading 0 is still decimal) or hexadecimal with 0x,
// within [low, high]; none for anything else.
std::optional<uint64_t> ParseNumber(const std::string& text, uint64_t low, uint64_t high);

// Display width of UTF-8 text in terminal columns (one per code point).
size_t TextWidth(const std::string& text);

}  // namespace v7ctl
