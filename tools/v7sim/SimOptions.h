// Command line of v7sim and the boards it describes.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "vboard/Board.h"
#include "vboard/UsbLink.h"

namespace v7sim {

inline constexpr int kMaxBoards = 32;

struct Options {
  int boards = 1;
  std::optional<uint16_t> layout;
  std::vector<vboard::Range> ranges;  // empty: the board's default ranges
  std::optional<uint16_t> chunkWords;
  std::optional<std::string> product;
  std::optional<std::string> serial;  // "%d" stands for the board number
  bool shortForm = false;
  std::optional<std::string> flash;  // "%d" stands for the board number
  std::vector<vboard::Fault> faults;
  vboard::UsbLinkSpeed link = vboard::UsbLinkSpeed::Unlimited;
  // Boards that answer from this recording instead of virtual boards.
  std::optional<std::string> replay;
  bool help = false;                 // --help: nothing else was looked at
  bool version = false;              // --version: likewise
  std::vector<std::string> command;  // the program to run and its arguments
};

struct ParseResult {
  std::optional<Options> options;
  std::string error;                  // set when options is empty
  std::vector<std::string> warnings;  // the options work, but a user should know these
};

// Exit statuses of v7sim itself; otherwise it exits with the program's status.
inline constexpr int kExitSetup = 1;        // a board or its flash file could not be set up
inline constexpr int kExitUsage = 2;        // the command line is wrong
inline constexpr int kExitCannotRun = 127;  // the program could not be started

ParseResult Parse(const std::vector<std::string>& args);
// What v7sim does first with its parsed command line, on either system: for a wrong
// one a message and kExitUsage; for --help the help (then `helpNote`) and 0; for
// --version the version and 0. Otherwise it prints the warnings and gives nothing.
std::optional<int> Answer(const ParseResult& parsed, const char* helpNote = "");
std::string Usage();
std::string VersionText();

// The longest product or serial string a USB string descriptor holds, in UTF-16 units.
inline constexpr size_t kMaxUsbStringUnits = 126;
// The longest range name the range table holds: 12 bytes, read by hosts as UTF-8.
inline constexpr size_t kMaxRangeNameBytes = 12;

// A warning when board `number` gets the serial of a board before it; empty otherwise.
std::string DuplicateSerial(const Options& options, int number);

// Replaces each "%d" in pattern with number; nothing else in it is special.
std::string WithNumber(const std::string& pattern, int number);

// The config of board `number` (1-based) under these options.
vboard::BoardConfig BoardFor(const Options& options, int number);

}  // namespace v7sim
