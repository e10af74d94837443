// The hub's test controls: a test sets the scene (boards, their shapes and
// switches) and reads back what the boards received and what was called.
#include "StandInHub.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace standin {

// The instance is a function-local static, so it is built on the first call, whichever control or
// library function makes it.
Hub& hub() {
  static Hub instance;
  static std::atomic<bool> configured{false};
  // The flag goes up before the configuration runs, because ConfigureFromEnvironment plugs its
  // boards through PlugBoard, which calls hub() again. That nested call finds the flag set and
  // gets the instance; setting the flag afterwards would recurse without end.
  if (!configured.exchange(true)) {
    ConfigureFromEnvironment();
  }
  return instance;
}

// Recursive because locked functions call each other: StandIn_AddConfiguredBoard holds the lock
// while StandIn_AddBoard reaches PlugBoard, which takes it again on the same thread.
std::recursive_mutex& HubMutex() {
  static std::recursive_mutex mutex;
  return mutex;
}

}  // namespace standin

using namespace standin;

namespace {

// A string descriptor of UTF-8 text: UTF-16LE, at most the 126 units one holds.
std::vector<uint8_t> StringDescriptor(const std::string& text) {
  wchar_t units[126];
  // The size passed leaves out the terminator, so count covers the text alone. Empty text, or text
  // that needs more than 126 units, makes the conversion return 0, and the descriptor is then only
  // its two header bytes.
  const int count =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), units, 126);
  // The first byte is the length of the whole descriptor, header included: "V7" gives 2 + 2 * 2 =
  // 6 and the bytes 6, 3, 'V', 0, '7', 0. At 126 units the length is 254, which still fits the
  // byte.
  std::vector<uint8_t> bytes = {static_cast<uint8_t>(2 + 2 * count), 3};
  for (int i = 0; i < count; ++i) {
    bytes.push_back(static_cast<uint8_t>(units[i]));
    bytes.push_back(static_cast<uint8_t>(units[i] >> 8));
  }
  return bytes;
}

// Process attaches of each stand-in DLL; kept apart from the hub's state.
std::map<std::string, uint32_t>& Loads() {
  static std::map<std::string, uint32_t> loads;
  return loads;
}

}  // namespace

extern "C" {

void StandIn_Reset(void) {
  const HubLock lock(HubMutex());
  Hub& h = hub();
  for (auto& board : h.boards) {
    DeleteFileA(board->path.c_str());  // unplugged boards may have one too
  }
  // pathSerial is not set back with the rest, so boards added after a reset get new file names,
  // even if an old file could not be deleted.
  h.boards.clear();
  h.interfaces.clear();
  h.sets.clear();
  h.calls.clear();
  h.misuses = 0;
  h.pending = false;
  h.unwaitedMs = 20;
  h.classDevsFails = false;
  h.detailSizeReport = 0;
}

int StandIn_AddBoard(const StandInBoardShape* shape) {
  vboard::BoardConfig config = vboard::DefaultConfig();
  config.vendorId = shape->vendorId;
  config.productId = shape->productId;
  config.deviceRelease = shape->deviceRelease;
  config.recordTransfers = true;
  config.minResponseBytes = shape->minResponseBytes;
  // The faults pointer is read only when faultCount is above 0, so a zeroed shape may leave it
  // null.
  for (uint32_t i = 0; i < shape->faultCount; ++i) {
    config.faults.push_back({static_cast<vboard::FaultKind>(shape->faults[i].kind),
                             shape->faults[i].exchange, 5, shape->faults[i].chunk});
  }
  return PlugBoard(shape, std::move(config));
}

}  // extern "C"

namespace standin {

// Shared by StandIn_AddBoard and ConfigureFromEnvironment. The shape and what it points to need to
// live only for this call: pipes and texts are copied into the board, and the config is moved into
// the virtual one.
int PlugBoard(const StandInBoardShape* shape, vboard::BoardConfig config) {
  const HubLock lock(HubMutex());
  Hub& h = hub();
  auto board = std::make_unique<Board>();
  board->shape = *shape;
  if (shape->pipes != nullptr) {
    board->pipes.assign(shape->pipes, shape->pipes + shape->pipeCount);
  } else {
    board->pipes = {{kStandInBulk, 0x81}, {kStandInBulk, 0x02}};
  }
  // The structure copy above took the caller's pointers too. They are cleared, here and for the
  // texts below, so that nothing later follows them into memory the caller has given up.
  board->shape.pipes = nullptr;
  board->shape.faults = nullptr;
  const char* texts[3] = {shape->manufacturer, shape->product, shape->serial};
  for (uint8_t i = 0; i < 3; ++i) {
    if (texts[i] != nullptr) {
      // Each text keeps its fixed index even when others are missing: a board with only a product
      // name has stringIndex {0, 2, 0} and its text at strings[2].
      board->stringIndex[i] = static_cast<uint8_t>(i + 1);
      board->strings[i + 1] = StringDescriptor(texts[i]);
    }
  }
  if (shape->interfaceString != 0)
    board->strings[kInterfaceStringIndex] = StringDescriptor("V7");
  board->shape.manufacturer = board->shape.product = board->shape.serial = nullptr;
  board->board = std::make_unique<vboard::Board>(std::move(config));

  // The device path is a file of its own: the device link opens it as it would open
  // a device, and WinUsb_Initialize knows the board by the file's identity.
  char directory[MAX_PATH];
  GetTempPathA(sizeof directory, directory);
  // The process id keeps test programs that run side by side apart, and the serial keeps the
  // boards of one process apart. In process 1234 the first two names end in v7standin-1234-0 and
  // v7standin-1234-1.
  board->path = std::string(directory) + "v7standin-" + std::to_string(GetCurrentProcessId()) +
                "-" + std::to_string(h.pathSerial++);
  // An absent board still gets a path, but no file is made there, so opening the path fails and
  // fileInfo stays all zero.
  if (shape->present) {
    HANDLE file = CreateFileA(board->path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    GetFileInformationByHandle(file, &board->fileInfo);
    CloseHandle(file);
  }
  h.boards.push_back(std::move(board));
  // The number is the position in the list. Boards leave the list only when StandIn_Reset empties
  // it, so a number holds until then, even for an unplugged board.
  return static_cast<int>(h.boards.size() - 1);
}

}  // namespace standin

extern "C" {

void StandIn_SetStringDescriptor(int board, uint8_t index, const uint8_t* bytes, uint32_t length) {
  const HubLock lock(HubMutex());
  if (Board* b = BoardAt(board)) {
    // Length 0 leaves an empty descriptor under the index. The indexes in stringIndex stay as they
    // were, so a text the shape left out is not announced by adding it here.
    b->strings[index].assign(bytes, bytes + length);
  }
}

void StandIn_SetPendingTransfers(int pending) {
  const HubLock lock(HubMutex());
  hub().pending = pending != 0;
}
void StandIn_SetUnwaitedCompletion(uint32_t milliseconds) {
  const HubLock lock(HubMutex());
  hub().unwaitedMs = milliseconds;
  hub().wake.notify_all();
}

uint32_t StandIn_DevicePath(int board, char* buffer, uint32_t capacity) {
  const HubLock lock(HubMutex());
  Board* b = BoardAt(board);
  if (b == nullptr) {
    return 0;
  }
  // A short buffer gets a cut but terminated path, while the return value is the full length
  // without the terminator. With capacity 10 and a path of 40 characters, 9 are copied and 40 is
  // returned, so a result of capacity or more means the path was cut. Capacity 0 leaves the buffer
  // untouched.
  if (capacity > 0) {
    const size_t n = std::min<size_t>(capacity - 1, b->path.size());
    std::memcpy(buffer, b->path.data(), n);
    buffer[n] = '\0';
  }
  return static_cast<uint32_t>(b->path.size());
}

void StandIn_SetSilent(int board, int silent) {
  const HubLock lock(HubMutex());
  if (Board* b = BoardAt(board)) {
    b->silent = silent != 0;
    // Reads held back by the silence may complete now.
    for (auto& usb : hub().interfaces) {
      // With pending transfers switched on, completion is left to the caller's wait or the hub's
      // thread. Otherwise the queue is advanced up to its newest entry, whose seq is at the back.
      if (usb->board == b && !hub().pending && !usb->inFlight.empty()) {
        Advance(*usb, usb->inFlight.back().seq);
      }
    }
  }
}

void StandIn_SetOutFault(int board, uint32_t index, int kind, uint32_t length) {
  const HubLock lock(HubMutex());
  if (Board* b = BoardAt(board)) {
    // Faults are keyed by transfer number, so a second one for the same index replaces the first.
    b->outFaults[index] = {kind, length};
  }
}

void StandIn_Unplug(int board) {
  const HubLock lock(HubMutex());
  if (Board* b = BoardAt(board)) {
    b->board->Unplug();
    // The board stays in the list, which keeps the other boards' numbers valid. Its file stays on
    // disk too, until StandIn_Reset deletes it.
    b->shape.present = 0;
    Unplugged(*b);
  }
}

uint32_t StandIn_InFlight(int board) {
  const HubLock lock(HubMutex());
  Board* b = BoardAt(board);
  return b != nullptr ? InFlight(*b) : 0;
}

uint32_t StandIn_MostInFlight(int board) {
  const HubLock lock(HubMutex());
  Board* b = BoardAt(board);
  return b != nullptr ? b->mostInFlight : 0;
}

void StandIn_SetClassDevsFails(int fails) {
  const HubLock lock(HubMutex());
  hub().classDevsFails = fails != 0;
}
void StandIn_SetDetailSizeReport(uint32_t size) {
  const HubLock lock(HubMutex());
  hub().detailSizeReport = size;
}

uint32_t StandIn_LoadCount(const char* library) {
  const HubLock lock(HubMutex());
  // A name that was never noted gets a new entry of 0, so asking about it is not an error.
  return Loads()[library];
}
// Called under the loader lock, which serialises it: it takes no lock of the hub's
// and leaves the hub alone.
void StandIn_NoteLoad(const char* library) {
  ++Loads()[library];
}
uint32_t StandIn_CallCount(const char* name) {
  const HubLock lock(HubMutex());
  return hub().calls[name];
}
uint32_t StandIn_Misuses(void) {
  const HubLock lock(HubMutex());
  return hub().misuses;
}
uint32_t StandIn_OpenSets(void) {
  const HubLock lock(HubMutex());
  return static_cast<uint32_t>(hub().sets.size());
}
uint32_t StandIn_OpenInterfaces(void) {
  const HubLock lock(HubMutex());
  return static_cast<uint32_t>(hub().interfaces.size());
}

int StandIn_PathInUse(int board) {
  const HubLock lock(HubMutex());
  Board* b = BoardAt(board);
  if (b == nullptr || !b->shape.present) {
    return 0;
  }
  // No sharing at all: refused while any other handle is open.
  HANDLE file = CreateFileA(b->path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    // Only a sharing violation shows another open handle. An open that fails for another reason,
    // such as a missing file, counts as not in use.
    return GetLastError() == ERROR_SHARING_VIOLATION;
  }
  CloseHandle(file);
  return 0;
}

StandInPipeUse StandIn_LastPipes(int board) {
  const HubLock lock(HubMutex());
  Board* b = BoardAt(board);
  return b != nullptr ? b->lastPipes : StandInPipeUse{};
}

uint32_t StandIn_PipeTimeout(int board, uint8_t pipe) {
  const HubLock lock(HubMutex());
  Board* b = BoardAt(board);
  // Later interfaces in the list overwrite the result of earlier ones, also with 0. If the first
  // has 500 on the pipe and the second has none set, the answer is 0.
  uint32_t timeout = 0;
  for (const auto& usb : hub().interfaces) {
    if (usb->board == b && b != nullptr) {
      auto it = usb->timeouts.find(pipe);
      timeout = it != usb->timeouts.end() ? it->second : 0;
    }
  }
  return timeout;
}

uint32_t StandIn_TransferCount(int board) {
  const HubLock lock(HubMutex());
  Board* b = BoardAt(board);
  return b != nullptr ? static_cast<uint32_t>(b->board->ReceivedTransfers().size()) : 0;
}

uint32_t StandIn_Transfer(int board, uint32_t index, uint8_t* buffer, uint32_t capacity) {
  const HubLock lock(HubMutex());
  Board* b = BoardAt(board);
  if (b == nullptr || index >= b->board->ReceivedTransfers().size()) {
    return 0;
  }
  const std::vector<uint8_t>& transfer = b->board->ReceivedTransfers()[index];
  if (capacity != 0) {
    // The copy is capped at capacity but the return value is the whole length, so a caller can ask
    // with capacity 0 first and then size its buffer.
    std::memcpy(buffer, transfer.data(), std::min<size_t>(capacity, transfer.size()));
  }
  return static_cast<uint32_t>(transfer.size());
}

uint32_t StandIn_ExchangeCount(int board) {
  const HubLock lock(HubMutex());
  Board* b = BoardAt(board);
  return b != nullptr ? b->board->ExchangeCount() : 0;
}

uint32_t StandIn_ReadRange(int board, uint32_t range, uint8_t* buffer, uint32_t capacity) {
  const HubLock lock(HubMutex());
  Board* b = BoardAt(board);
  // The range is checked against the board's own configuration before ReadRange is called; a
  // number past the end reads as length 0.
  if (b == nullptr || range >= b->board->Config().ranges.size()) {
    return 0;
  }
  const std::vector<uint8_t> bytes = b->board->ReadRange(range);
  if (capacity != 0) {
    std::memcpy(buffer, bytes.data(), std::min<size_t>(capacity, bytes.size()));
  }
  return static_cast<uint32_t>(bytes.size());
}

}  // extern "C"
