// The write sequences and the verification. upload_work and verify_work run on a
// worker thread: they touch the board and their record, never a widget.
#include <cstring>
#include <memory>

#include "file_service.h"
#include "inspection.h"
#include "transfer.h"

namespace {

using RangeInfo = LumoRpc::LumoProgrammer::RangeInfo;

// Progress counts whole units of 65,536 words.
constexpr uint32_t kProgressUnitWords = 65536;
// The preset name area: the last 128 bytes of the first chunk.
constexpr uint32_t kNameAreaBytes = 128;

struct board_t {
  LumoRpc::UsbDevice* device;
  LumoRpc::LumoProgrammer* programmer;
};

board_t board_of(const App* app, uint8_t index) {
  if (app == nullptr || index >= app->board_count || index >= MAX_BOARDS) {
    return {nullptr, nullptr};
  }
  return {app->devices[index], app->programmers[index]};
}

bool usable(const board_t& b) {
  return b.device != nullptr && b.device->IsConnected();
}

RangeInfo* range_of(const board_t& b, uint8_t slot) {
  if (b.programmer == nullptr || slot >= b.programmer->GetRangeCount()) {
    return nullptr;
  }
  return b.programmer->GetRange(slot);
}

uint64_t block_bytes(uint32_t chunk_words) {
  return uint64_t{64} * chunk_words;
}

// The preset's base name into the name area of the first block. The area lies inside
// the first chunk, so a chunk under 64 words has none, and nothing is written.
void write_name_area(uint8_t* block, uint32_t chunk_words, const char* path) {
  if (chunk_words * uint64_t{2} < kNameAreaBytes) {
    return;
  }
  char name[kNameAreaBytes];
  preset_base_name(path, name);
  std::memcpy(block + (uint64_t{2} * chunk_words - kNameAreaBytes), name, std::strlen(name) + 1);
}

// The blocks that carry `words` fit the range: a file grown since it was inspected, or
// a chunk size that cannot carry it, must not write past the range's end.
bool fits_range(const RangeInfo* r, uint64_t words, uint32_t chunk_words) {
  if (words == 0) {
    return true;
  }
  // A chunk's byte length travels in a 16-bit field of the request.
  if (chunk_words == 0 || chunk_words > 0x7FFF || r->end < r->start) {
    return false;
  }
  uint64_t block_words = uint64_t{BLOCK_CHUNKS} * chunk_words;
  uint64_t blocks = (words + block_words - 1) / block_words;
  return blocks * block_words <= uint64_t{r->end} - r->start;
}

uint32_t finish_upload(file_t** file, RangeInfo* r, uint32_t result) {
  r->End();
  r->Finish();
  file_close(file);
  return result;
}

}  // namespace

uint32_t upload_work(_upload_t* record) {
  uint32_t code = FILE_OK;
  file_t* file = file_open_read(record->path.c_str(), &code);
  if (file == nullptr) {
    return code;
  }
  uint8_t first[2] = {0, 0};
  if (!file_read(file, first, 2, nullptr, &code) || !file_seek(file, 0, &code)) {
    file_close(&file);
    return code;
  }
  const uint16_t first_word = static_cast<uint16_t>(first[0] | (first[1] << 8));

  board_t board = board_of(record->app, record->board_index);
  if (!usable(board)) {
    file_close(&file);
    return UPLOAD_NOT_CONNECTED;
  }
  RangeInfo* r = range_of(board, record->slot_index);
  if (r == nullptr) {
    file_close(&file);
    return UPLOAD_BAD_SLOT;
  }
  uint64_t size = 0;
  if (!file_size(file, &size, &code)) {
    file_close(&file);
    return code;
  }
  const uint64_t words = size / 2;
  const uint32_t w = board.programmer->GetChunkWords();
  if (!fits_range(r, words, w)) {
    file_close(&file);
    return UPLOAD_REFUSED;
  }
  const uint32_t start = r->start;
  const uint32_t end = static_cast<uint32_t>(start + words);
  const uint64_t units = words / kProgressUnitWords;

  if (!r->Begin(start)) {
    return finish_upload(&file, r, 0);
  }
  const uint64_t bytes = block_bytes(w);
  std::unique_ptr<uint8_t[]> block(new uint8_t[bytes]);
  uint32_t last = FILE_OK;
  for (uint32_t pos = start; pos < end;) {
    record->fraction = units == 0 ? NO_FRACTION
                                  : static_cast<float>((pos - start) / kProgressUnitWords) /
                                        static_cast<float>(units);
    if (record->stop) {
      break;
    }
    uint32_t got = 0;
    if (!file_read(file, block.get(), static_cast<uint32_t>(bytes), &got, &last)) {
      record->stop = true;
      break;
    }
    // Zero fill after a short read; a full block needs none.
    std::memset(block.get() + got, 0, bytes - got);
    if (pos == start && first_word == PRESET_HEADER_PARAM) {
      write_name_area(block.get(), w, record->path.c_str());
    }
    pos += BLOCK_CHUNKS * w;
    if (!r->Write(block.get(), w, BLOCK_CHUNKS)) {
      record->stop = true;
      break;
    }
  }
  block.reset();
  finish_upload(&file, r, 0);
  if (!record->stop) {
    return 0;
  }
  return last == FILE_OK ? UPLOAD_STOPPED : last;
}

uint32_t verify_work(_verify_t* record) {
  board_t board = board_of(record->app, record->board_index);
  if (!usable(board)) {
    return VERIFY_NOT_CONNECTED;
  }
  RangeInfo* r = range_of(board, record->slot_index);
  if (r == nullptr) {
    return VERIFY_BAD_SLOT;
  }
  const uint8_t args[6] = {static_cast<uint8_t>(r->start),
                           static_cast<uint8_t>(r->start >> 8),
                           static_cast<uint8_t>(r->start >> 16),
                           static_cast<uint8_t>(r->start >> 24),
                           0,
                           0};
  if (!board.device->Call(CMD_SLOT_VERIFY, args, sizeof args, nullptr, 0, 0)) {
    return VERIFY_CALL_FAILED;
  }
  return board.device->GetResponseStatus();
}

bool remove_slot_content(App* app, uint8_t board_index, uint8_t slot) {
  board_t board = board_of(app, board_index);
  if (!usable(board)) {
    return false;
  }
  RangeInfo* r = range_of(board, slot);
  if (r == nullptr) {
    return false;
  }
  if (r->Begin(r->start)) {
    const uint32_t w = board.programmer->GetChunkWords();
    // A board without a chunk size takes no data; the write would carry nothing.
    if (w != 0) {
      std::unique_ptr<uint8_t[]> zeros(new uint8_t[block_bytes(w)]());
      r->Write(zeros.get(), w, BLOCK_CHUNKS);
    }
  }
  r->End();
  r->Finish();
  return true;
}
