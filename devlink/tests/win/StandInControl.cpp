// The hub's test controls: a test sets the scene (boards, their shapes and
// switches) and reads back what the boards received and what was called.
#include "StandInHub.h"

#include <algorithm>
#include <cstring>

namespace standin {

Hub& hub() {
  static Hub instance;
  return instance;
}

}  // namespace standin

using namespace standin;

namespace {

std::vector<uint8_t> StringDescriptor(const std::string& text) {
  std::vector<uint8_t> bytes = {static_cast<uint8_t>(2 + 2 * text.size()), 3};
  for (unsigned char c : text) {
    bytes.push_back(c);
    bytes.push_back(0);
  }
  return bytes;
}

}  // namespace

extern "C" {

void StandIn_Reset(void) {
  Hub& h = hub();
  for (auto& board : h.boards) {
    if (board->shape.present) {
      DeleteFileA(board->path.c_str());
    }
  }
  h.boards.clear();
  h.interfaces.clear();
  h.sets.clear();
  h.calls.clear();
  h.misuses = 0;
  h.pending = false;
  h.classDevsFails = false;
  h.detailSizeReport = 0;
}

int StandIn_AddBoard(const StandInBoardShape* shape) {
  Hub& h = hub();
  auto board = std::make_unique<Board>();
  board->shape = *shape;
  if (shape->pipes != nullptr) {
    board->pipes.assign(shape->pipes, shape->pipes + shape->pipeCount);
  } else {
    board->pipes = {{kStandInBulk, 0x81}, {kStandInBulk, 0x02}};
  }
  board->shape.pipes = nullptr;
  board->shape.faults = nullptr;
  const char* texts[3] = {shape->manufacturer, shape->product, shape->serial};
  for (uint8_t i = 0; i < 3; ++i) {
    if (texts[i] != nullptr) {
      board->stringIndex[i] = static_cast<uint8_t>(i + 1);
      board->strings[i + 1] = StringDescriptor(texts[i]);
    }
  }
  if (shape->interfaceString != 0)
    board->strings[kInterfaceStringIndex] = StringDescriptor("V7");
  board->shape.manufacturer = board->shape.product = board->shape.serial = nullptr;

  vboard::BoardConfig config = vboard::DefaultConfig();
  config.vendorId = shape->vendorId;
  config.productId = shape->productId;
  config.deviceRelease = shape->deviceRelease;
  config.recordTransfers = true;
  config.minResponseBytes = shape->minResponseBytes;
  for (uint32_t i = 0; i < shape->faultCount; ++i) {
    config.faults.push_back(
        {static_cast<vboard::FaultKind>(shape->faults[i].kind), shape->faults[i].exchange, 5});
  }
  board->board = std::make_unique<vboard::Board>(std::move(config));

  // The device path is a file of its own: the device link opens it as it would open
  // a device, and WinUsb_Initialize knows the board by the file's identity.
  char directory[MAX_PATH];
  GetTempPathA(sizeof directory, directory);
  board->path = std::string(directory) + "v7standin-" + std::to_string(GetCurrentProcessId()) +
                "-" + std::to_string(h.pathSerial++);
  if (shape->present) {
    HANDLE file = CreateFileA(board->path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    GetFileInformationByHandle(file, &board->fileInfo);
    CloseHandle(file);
  }
  h.boards.push_back(std::move(board));
  return static_cast<int>(h.boards.size() - 1);
}

void StandIn_SetStringDescriptor(int board, uint8_t index, const uint8_t* bytes, uint32_t length) {
  if (Board* b = BoardAt(board)) {
    b->strings[index].assign(bytes, bytes + length);
  }
}

void StandIn_SetPendingTransfers(int pending) {
  hub().pending = pending != 0;
}
void StandIn_SetClassDevsFails(int fails) {
  hub().classDevsFails = fails != 0;
}
void StandIn_SetDetailSizeReport(uint32_t size) {
  hub().detailSizeReport = size;
}

uint32_t StandIn_LoadCount(const char* library) {
  return hub().loads[library];
}
void StandIn_NoteLoad(const char* library) {
  ++hub().loads[library];
}
uint32_t StandIn_CallCount(const char* name) {
  return hub().calls[name];
}
uint32_t StandIn_Misuses(void) {
  return hub().misuses;
}
uint32_t StandIn_OpenSets(void) {
  return static_cast<uint32_t>(hub().sets.size());
}
uint32_t StandIn_OpenInterfaces(void) {
  return static_cast<uint32_t>(hub().interfaces.size());
}

int StandIn_PathInUse(int board) {
  Board* b = BoardAt(board);
  if (b == nullptr || !b->shape.present) {
    return 0;
  }
  // No sharing at all: refused while any other handle is open.
  HANDLE file = CreateFileA(b->path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return GetLastError() == ERROR_SHARING_VIOLATION;
  }
  CloseHandle(file);
  return 0;
}

StandInPipeUse StandIn_LastPipes(int board) {
  Board* b = BoardAt(board);
  return b != nullptr ? b->lastPipes : StandInPipeUse{};
}

uint32_t StandIn_TransferCount(int board) {
  Board* b = BoardAt(board);
  return b != nullptr ? static_cast<uint32_t>(b->board->ReceivedTransfers().size()) : 0;
}

uint32_t StandIn_Transfer(int board, uint32_t index, uint8_t* buffer, uint32_t capacity) {
  Board* b = BoardAt(board);
  if (b == nullptr || index >= b->board->ReceivedTransfers().size()) {
    return 0;
  }
  const std::vector<uint8_t>& transfer = b->board->ReceivedTransfers()[index];
  if (capacity != 0) {
    std::memcpy(buffer, transfer.data(), std::min<size_t>(capacity, transfer.size()));
  }
  return static_cast<uint32_t>(transfer.size());
}

uint32_t StandIn_ExchangeCount(int board) {
  Board* b = BoardAt(board);
  return b != nullptr ? b->board->ExchangeCount() : 0;
}

uint32_t StandIn_ReadRange(int board, uint32_t range, uint8_t* buffer, uint32_t capacity) {
  Board* b = BoardAt(board);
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
