// Range table parsing and the write-sequence commands.
#include "core/LumoProgrammer_Core.h"

#include <cstring>
#include <new>

#include "core/WireBytes.h"

using devlink_wire::ReadLe16;

namespace {

constexpr uint32_t kTableHeaderSize = 8;
constexpr uint32_t kLayout1EntrySize = 24;
constexpr uint32_t kLayout0EntrySize = 16;
constexpr uint32_t kNameBytes = 12;

// Up to the first NUL or 12 bytes; the rest of the field stays NUL.
void CopyName(char (&name)[16], const uint8_t* entryName) {
  // At most 12 of the 16 bytes are filled, so the name is NUL-terminated even when the board uses
  // its whole field.
  std::memset(name, 0, sizeof name);
  for (uint32_t i = 0; i < kNameBytes && entryName[i] != 0; ++i) {
    name[i] = static_cast<char>(entryName[i]);
  }
}

}  // namespace

LumoRpc::LumoProgrammer* LumoRpcCore::CreateProgrammer(UsbDevice* device) {
  return LumoProgrammer_Core::Create(device);
}

// Copies everything it needs out of the response, because the table pointer is only valid until
// the next Call on this connection. The caller owns the returned reference.
LumoRpcCore::LumoProgrammer_Core* LumoRpcCore::LumoProgrammer_Core::Create(UsbDevice* device) {
  if (device == nullptr) {
    return nullptr;
  }
  const uint8_t args[2] = {0x01, 0x00};
  if (!device->Call(CMD_PROG_INFO, args, sizeof args, nullptr, 0, 0)) {
    return nullptr;
  }
  const uint32_t size = 2 * device->GetResponseLength();
  const uint8_t* table = device->GetResponseData();
  // Every valid table holds at least its header; a shorter payload is refused before
  // any header field is read.
  if (size < kTableHeaderSize || table == nullptr) {
    return nullptr;
  }
  const uint32_t chunkWords = ReadLe16(table);
  const uint32_t count = ReadLe16(table + 2);
  const uint16_t layout = ReadLe16(table + 4);
  uint32_t entrySize = 0;
  // The payload must match the announced count exactly, which keeps the entry loop inside it: 3
  // ranges take 8 + 24 * 3 = 80 bytes in layout 1 and 8 + 16 * 3 = 56 in layout 0.
  if (layout == 1 && size == kTableHeaderSize + kLayout1EntrySize * count) {
    entrySize = kLayout1EntrySize;
  } else if (layout == 0 && size == kTableHeaderSize + kLayout0EntrySize * count) {
    entrySize = kLayout0EntrySize;
  } else {
    return nullptr;
  }

  LumoProgrammer_Core* programmer =
      new (std::nothrow) LumoProgrammer_Core(device, chunkWords, count);
  if (programmer == nullptr) {
    return nullptr;
  }
  if (count == 0) {
    return programmer;
  }
  programmer->ranges_ = new (std::nothrow) RangeInfo_Core[count];
  if (programmer->ranges_ == nullptr) {
    // Drops the only reference, which destroys the half-built programmer; its null ranges_ is
    // harmless to delete[].
    programmer->Release();
    return nullptr;
  }
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* entry = table + kTableHeaderSize + i * entrySize;
    RangeInfo_Core& range = programmer->ranges_[i];
    range.programmer_ = programmer;
    // The table gives the upper 16 bits of each word address, so a range starts and ends on a
    // multiple of 65536 words: an entry value of 0x0002 becomes 0x00020000.
    range.start = uint32_t{ReadLe16(entry)} << 16;
    range.end = uint32_t{ReadLe16(entry + 2)} << 16;
    if (entrySize == kLayout1EntrySize) {
      range.kind = ReadLe16(entry + 4);
      CopyName(range.name, entry + 12);
    } else {
      range.kind = 0;
      CopyName(range.name, entry + 4);
    }
  }
  return programmer;
}

LumoRpcCore::LumoProgrammer_Core::LumoProgrammer_Core(UsbDevice* device, uint32_t chunkWords,
                                                      uint32_t rangeCount)
    : chunkWords_(chunkWords), rangeCount_(rangeCount), device_(device) {}

LumoRpcCore::LumoProgrammer_Core::~LumoProgrammer_Core() {
  delete[] ranges_;
}

LumoRpc::LumoProgrammer::RangeInfo* LumoRpcCore::LumoProgrammer_Core::GetRange(int32_t index) {
  // The sign is tested before the cast, which would turn a negative index into a large unsigned
  // one.
  if (index < 0 || static_cast<uint32_t>(index) >= rangeCount_ || ranges_ == nullptr) {
    return nullptr;
  }
  return &ranges_[index];
}

bool LumoRpcCore::LumoProgrammer_Core::Finish() {
  // True means that a response came back, here as in Begin, Write and End; what the board answered
  // is in the connection's GetResponseStatus.
  return device_->Call(CMD_PROG_FINISH, nullptr, 0, nullptr, 0, 0);
}

// Sends the address as given, in words, without comparing it to start and end. For example,
// 0x00012345 goes out as 45 23 01 00.
bool LumoRpcCore::LumoProgrammer_Core::RangeInfo_Core::Begin(uint32_t address) {
  // Little-endian, low 16-bit word first.
  const uint8_t args[4] = {static_cast<uint8_t>(address), static_cast<uint8_t>(address >> 8),
                           static_cast<uint8_t>(address >> 16),
                           static_cast<uint8_t>(address >> 24)};
  return programmer_->device_->Call(CMD_PROG_BEGIN, args, sizeof args, nullptr, 0, 0);
}

bool LumoRpcCore::LumoProgrammer_Core::RangeInfo_Core::Write(const void* data,
                                                             uint32_t wordsPerChunk,
                                                             uint32_t chunkCount) {
  // The chunk size is the one the board announced in its table header.
  if (wordsPerChunk != programmer_->chunkWords_) {
    return false;
  }
  // Call counts chunk lengths in bytes, hence the doubling: 256 words make chunks of 512 bytes,
  // and data must hold chunkCount of them back to back.
  return programmer_->device_->Call(CMD_PROG_WRITE, nullptr, 0, data, 2 * wordsPerChunk,
                                    chunkCount);
}

bool LumoRpcCore::LumoProgrammer_Core::RangeInfo_Core::End() {
  // Carries no address or range, so the board has only the order of the commands to tell which
  // write sequence ends.
  return programmer_->device_->Call(CMD_PROG_END, nullptr, 0, nullptr, 0, 0);
}
