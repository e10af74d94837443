// Control of the stand-in USB stack: the stand-in WINUSB.DLL and SETUPAPI.DLL hand
// every call to the hub DLL (v7standin.dll), which keeps the device interfaces of
// the board class and a virtual board behind each. A test links the hub and sets the
// scene through these functions; the code under test reaches the same state only
// through the WinUSB and SetupAPI names it binds.
#pragma once

#include <stdint.h>

#ifdef V7_STANDIN_HUB
#define STANDIN_API __declspec(dllexport)
#else
#define STANDIN_API __declspec(dllimport)
#endif

extern "C" {

enum StandInPipeType {
  kStandInControl = 0,
  kStandInIsochronous = 1,
  kStandInBulk = 2,
  kStandInInterrupt = 3
};

struct StandInPipe {
  uint8_t type;  // StandInPipeType
  uint8_t id;    // endpoint address; bit 0x80 set for IN
};

// Faults of the virtual board (vboard::FaultKind, by value), for one exchange.
struct StandInFault {
  int kind;
  uint32_t exchange;
  // For FailRequest and Unplug: the 1-based data chunk whose transfer fails (0: the
  // board's own default point).
  uint32_t chunk;
};

struct StandInBoardShape {
  uint16_t vendorId;
  uint16_t productId;
  uint16_t deviceRelease;
  // String descriptors 1, 2 and 3; null gives index 0 in the device descriptor.
  const char* manufacturer;
  const char* product;
  const char* serial;
  // 0: the interface has no string; otherwise the interface string sits at index 4.
  uint8_t interfaceString;
  // 0: the board is unplugged, its device path does not open.
  int present;
  // Bytes the device descriptor read delivers (18 for a whole descriptor).
  uint32_t deviceDescriptorLength;
  // Null: bulk IN 0x81 and bulk OUT 0x02.
  const StandInPipe* pipes;
  uint32_t pipeCount;
  const StandInFault* faults;
  uint32_t faultCount;
  // Pads information answers to at least this many bytes (0: no padding).
  uint32_t minResponseBytes;
};

// Pipe ids of the last flush, write and read on a board (0 before the first).
struct StandInPipeUse {
  uint8_t flush;
  uint8_t write;
  uint8_t read;
};

// Removes every board and its device path; clears the counters and switches.
STANDIN_API void StandIn_Reset(void);
// Adds a board; returns its number (0, 1, ...), the order of its interface.
STANDIN_API int StandIn_AddBoard(const StandInBoardShape* shape);
// Replaces string descriptor `index` of a board with raw bytes as received.
STANDIN_API void StandIn_SetStringDescriptor(int board, uint8_t index, const uint8_t* bytes,
                                             uint32_t length);
// Every bulk transfer from now on first reports ERROR_IO_PENDING. Transfers complete
// in the order they were submitted when the caller waits for one (every one before it
// completes first), or on the hub's own thread some 20 ms after submission, setting
// the record's event. Otherwise a transfer completes at once unless it has to wait.
STANDIN_API void StandIn_SetPendingTransfers(int pending);
// How long a pending transfer that nobody waits for takes (20 ms after a reset; 0:
// until the caller waits for it or one after it).
STANDIN_API void StandIn_SetUnwaitedCompletion(uint32_t milliseconds);
// A silent board answers no IN transfer: each waits, in flight, until WinUsb_AbortPipe
// ends it, the pipe's PIPE_TRANSFER_TIMEOUT runs out (ERROR_SEM_TIMEOUT), the board
// is unplugged, or it speaks again. OUT transfers still reach it. (CancelIoEx on the
// file handle does not reach the stand-in: cancel through WinUsb_AbortPipe.)
STANDIN_API void StandIn_SetSilent(int board, int silent);

enum StandInOutFaultKind {
  kStandInFailOut = 1,     // fails (ERROR_GEN_FAILURE); the board never sees it
  kStandInShortOut = 2,    // carries only `length` bytes, and says so
  kStandInUnplugAtOut = 3  // the board is unplugged as this transfer starts
};
// A fault for the board's OUT transfer number `index` (0 for the first since the
// board was added), whether it completes at once or in flight.
STANDIN_API void StandIn_SetOutFault(int board, uint32_t index, int kind, uint32_t length);
// Unplugs the board now: transfers in flight and later ones fail, and its device
// interface is no longer listed.
STANDIN_API void StandIn_Unplug(int board);
// Transfers in flight on the board now, and the most there were at once.
STANDIN_API uint32_t StandIn_InFlight(int board);
STANDIN_API uint32_t StandIn_MostInFlight(int board);
// Copies the board's device path (null-terminated); returns its length.
STANDIN_API uint32_t StandIn_DevicePath(int board, char* buffer, uint32_t capacity);
// SetupDiGetClassDevsA fails.
STANDIN_API void StandIn_SetClassDevsFails(int fails);
// The detail record's size query reports this size instead of the real one (0: off).
STANDIN_API void StandIn_SetDetailSizeReport(uint32_t size);

// Process attaches of a stand-in DLL ("WINUSB.DLL" or "SETUPAPI.DLL") since the start.
STANDIN_API uint32_t StandIn_LoadCount(const char* library);
// Called by the stand-in DLLs on process attach.
STANDIN_API void StandIn_NoteLoad(const char* library);
// Calls of a WinUSB or SetupAPI name since the last reset.
STANDIN_API uint32_t StandIn_CallCount(const char* name);
// Calls that the device link must never make, or made out of order (see the hub).
STANDIN_API uint32_t StandIn_Misuses(void);
// Device-information sets and WinUSB interfaces not yet given back.
STANDIN_API uint32_t StandIn_OpenSets(void);
STANDIN_API uint32_t StandIn_OpenInterfaces(void);
// True while some handle keeps the board's device path open.
STANDIN_API int StandIn_PathInUse(int board);

STANDIN_API StandInPipeUse StandIn_LastPipes(int board);
// The PIPE_TRANSFER_TIMEOUT (milliseconds) on a pipe of the board's latest open
// interface; 0 for none.
STANDIN_API uint32_t StandIn_PipeTimeout(int board, uint8_t pipe);
// OUT transfers the board received, in order.
STANDIN_API uint32_t StandIn_TransferCount(int board);
// Copies transfer `index`; returns its length (copies at most capacity bytes).
STANDIN_API uint32_t StandIn_Transfer(int board, uint32_t index, uint8_t* buffer,
                                      uint32_t capacity);
// Request frames the board received.
STANDIN_API uint32_t StandIn_ExchangeCount(int board);
// Copies the flash of range `range`; returns its length.
STANDIN_API uint32_t StandIn_ReadRange(int board, uint32_t range, uint8_t* buffer,
                                       uint32_t capacity);
}

// A board whose USB side is `shape` and whose board side is `config` (its ranges,
// strings, request hook and faults); returns its number.
namespace vboard {
struct BoardConfig;
}
STANDIN_API int StandIn_AddConfiguredBoard(const StandInBoardShape* shape,
                                           const vboard::BoardConfig& config);
// Changes one byte of the flash of range `range` at byte `offset`.
extern "C" STANDIN_API void StandIn_CorruptRange(int board, uint32_t range, uint32_t offset);
