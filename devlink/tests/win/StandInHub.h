// The hub's own state, shared by its three parts: the WinUSB names
// (StandInWinUsb.cpp), the SetupAPI names (StandInSetupApi.cpp) and the test
// controls (StandInControl.cpp). Nothing outside the hub DLL includes it.
#pragma once

#define V7_STANDIN_HUB

#include <windows.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "StandIn.h"
#include "vboard/Board.h"

namespace standin {

// {3C9E51A7-6B0D-4F28-9A41-D27E08B5C6F3}
inline constexpr GUID kBoardClass = {
    0x3C9E51A7, 0x6B0D, 0x4F28, {0x9A, 0x41, 0xD2, 0x7E, 0x08, 0xB5, 0xC6, 0xF3}};
inline constexpr uint8_t kInterfaceStringIndex = 4;

struct Board {
  StandInBoardShape shape = {};
  std::vector<StandInPipe> pipes;
  std::map<uint8_t, std::vector<uint8_t>> strings;
  uint8_t stringIndex[3] = {};  // manufacturer, product, serial; 0 for none
  std::string path;
  BY_HANDLE_FILE_INFORMATION fileInfo = {};
  std::unique_ptr<vboard::Board> board;
  StandInPipeUse lastPipes = {};
};

struct PendingTransfer {
  OVERLAPPED* overlap;
  bool read;
  UCHAR pipe;
  PUCHAR buffer;
  ULONG length;
};

struct Interface {
  Board* board;
  HANDLE file;
  std::vector<PendingTransfer> pending;
};

struct DeviceSet {
  std::vector<Board*> boards;
};

struct Hub {
  std::vector<std::unique_ptr<Board>> boards;
  std::vector<std::unique_ptr<Interface>> interfaces;
  std::vector<std::unique_ptr<DeviceSet>> sets;
  std::map<std::string, uint32_t> calls;
  std::map<std::string, uint32_t> loads;
  uint32_t misuses = 0;
  bool pending = false;
  bool classDevsFails = false;
  uint32_t detailSizeReport = 0;
  uint32_t pathSerial = 0;
};

Hub& hub();

inline void Count(const char* name) {
  ++hub().calls[name];
}

inline BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

// Counts a call that the device link must never make and refuses it.
inline BOOL Misuse(const char* name) {
  Count(name);
  ++hub().misuses;
  return Fail(ERROR_NOT_SUPPORTED);
}

inline Board* BoardAt(int index) {
  auto& boards = hub().boards;
  return index >= 0 && static_cast<size_t>(index) < boards.size() ? boards[index].get() : nullptr;
}

}  // namespace standin
