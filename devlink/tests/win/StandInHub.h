// The hub's own state, shared by its three parts: the WinUSB names
// (StandInWinUsb.cpp), the SetupAPI names (StandInSetupApi.cpp) and the test
// controls (StandInControl.cpp). Nothing outside the hub DLL includes it.
#pragma once

#define V7_STANDIN_HUB

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "StandIn.h"
#include "vboard/Board.h"

namespace standin {

// {3C9E51A7-6B0D-4F28-9A41-D27E08B5C6F3}
inline constexpr GUID kBoardClass = {
    0x3C9E51A7, 0x6B0D, 0x4F28, {0x9A, 0x41, 0xD2, 0x7E, 0x08, 0xB5, 0xC6, 0xF3}};
inline constexpr uint8_t kInterfaceStringIndex = 4;

using Clock = std::chrono::steady_clock;

// A fault of one OUT transfer, by the board's count of them.
struct OutFault {
  int kind = 0;  // StandInOutFaultKind
  uint32_t length = 0;
};

struct Board {
  StandInBoardShape shape = {};
  std::vector<StandInPipe> pipes;
  std::map<uint8_t, std::vector<uint8_t>> strings;
  uint8_t stringIndex[3] = {};  // manufacturer, product, serial; 0 for none
  std::string path;
  BY_HANDLE_FILE_INFORMATION fileInfo = {};
  std::unique_ptr<vboard::Board> board;
  StandInPipeUse lastPipes = {};
  bool silent = false;
  uint32_t outTransfers = 0;  // OUT transfers carried or failed so far
  std::map<uint32_t, OutFault> outFaults;
  uint32_t mostInFlight = 0;
};

// An overlapped transfer not yet completed.
struct Operation {
  OVERLAPPED* overlap;
  bool read;
  UCHAR pipe;
  PUCHAR buffer;
  ULONG length;
  uint64_t seq;
  Clock::time_point submitted;
  std::optional<Clock::time_point> deadline;  // the pipe's transfer timeout
};

struct Interface {
  Board* board = nullptr;
  HANDLE file = nullptr;
  std::deque<Operation> inFlight;  // in the order they were submitted
  // Every record ever submitted here, and the error its last transfer ended with
  // (ERROR_IO_PENDING while in flight).
  std::map<OVERLAPPED*, DWORD> results;
  std::map<UCHAR, ULONG> timeouts;  // PIPE_TRANSFER_TIMEOUT per pipe, in ms
};

struct DeviceSet {
  std::vector<Board*> boards;
};

struct Hub {
  std::vector<std::unique_ptr<Board>> boards;
  std::vector<std::unique_ptr<Interface>> interfaces;
  std::vector<std::unique_ptr<DeviceSet>> sets;
  std::map<std::string, uint32_t> calls;
  uint32_t misuses = 0;
  bool pending = false;
  uint64_t seq = 0;
  uint32_t unwaitedMs = 20;
  // Completes what callers do not wait for, and times transfers out.
  bool workerRunning = false;
  std::condition_variable_any wake;
  bool classDevsFails = false;
  uint32_t detailSizeReport = 0;
  uint32_t pathSerial = 0;
};

Hub& hub();

// Plugs the boards of v7sim's options when the environment names them (once, on the
// hub's first use), and saves their flash files at the end (StandInFromOptions.cpp).
void ConfigureFromEnvironment();
void SaveConfiguredFlash();

// One lock for the whole hub: callers' threads and the hub's own worker share it.
std::recursive_mutex& HubMutex();
using HubLock = std::unique_lock<std::recursive_mutex>;

// Adds a board of this shape (strings, pipes, presence) behind a virtual board of
// this config; its number.
int PlugBoard(const StandInBoardShape* shape, vboard::BoardConfig config);

// ---- The pipes' transfers (StandInPipes.cpp) ----
// Takes a transfer; true when it completed at once (its result is then in the
// record), false when it is in flight.
bool Submit(Interface& usb, const Operation& op);
// Completes what can complete of the interface's transfers submitted up to `seq`.
void Advance(Interface& usb, uint64_t seq);
// Ends every transfer in flight on the pipe (all pipes: 0) with `error`.
void EndPipe(Interface& usb, UCHAR pipe, DWORD error);
// The board went away: every transfer in flight on it fails.
void Unplugged(Board& board);
uint32_t InFlight(const Board& board);

inline void Count(const char* name) {
  const HubLock lock(HubMutex());
  ++hub().calls[name];
}

inline BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

// Counts a call that the device link must never make and refuses it.
inline BOOL Misuse(const char* name) {
  const HubLock lock(HubMutex());
  Count(name);
  ++hub().misuses;
  return Fail(ERROR_NOT_SUPPORTED);
}

inline Board* BoardAt(int index) {
  auto& boards = hub().boards;
  return index >= 0 && static_cast<size_t>(index) < boards.size() ? boards[index].get() : nullptr;
}

}  // namespace standin
