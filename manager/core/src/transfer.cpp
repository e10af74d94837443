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

// The largest chunk whose byte length a request can announce (a 16-bit field).
constexpr uint32_t kMaxChunkWords = 0x7FFF;

uint64_t block_bytes(uint32_t chunk_words) {
  return uint64_t{64} * chunk_words;
}

uint64_t range_words(const RangeInfo* r) {
  return r->end > r->start ? uint64_t{r->end} - r->start : 0;
}

// Chunks of the next block that starts `done` words into the range: a whole block, or
// what is left before the range's end.
uint32_t chunks_that_fit(const RangeInfo* r, uint64_t done, uint32_t chunk_words) {
  const uint64_t left = range_words(r) - done;
  const uint64_t chunks = left / chunk_words;
  return chunks < BLOCK_CHUNKS ? static_cast<uint32_t>(chunks) : BLOCK_CHUNKS;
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

// Whether `words` can go into the range: 0 when it can, else why not.
uint32_t fit_of(const RangeInfo* r, uint64_t words, uint32_t chunk_words) {
  if (words == 0) {
    return 0;
  }
  if (words > range_words(r)) {
    return UPLOAD_TOO_LARGE;
  }
  if (chunk_words == 0 || chunk_words > kMaxChunkWords) {
    return UPLOAD_BAD_CHUNK;
  }
  // Chunks go whole: the file's last chunk must end inside the range.
  const uint64_t chunks = (words + chunk_words - 1) / chunk_words;
  return chunks * chunk_words <= range_words(r) ? 0 : UPLOAD_BAD_CHUNK;
}

// One step of a write sequence, with the board's answer read: the first failure is
// kept, and a failed exchange outranks a refusal since the board must then be opened
// again.
class sequence_t {
 public:
  explicit sequence_t(LumoRpc::UsbDevice* device) : device_(device) {}

  bool step(bool exchanged) {
    if (!exchanged) {
      failure_ = UPLOAD_LINK_FAILED;
      return false;
    }
    if (device_->GetResponseStatus() != 0) {
      if (failure_ == 0) {
        failure_ = UPLOAD_BOARD_REFUSED;
      }
      return false;
    }
    return true;
  }
  // End and Finish after every sequence, whatever happened before.
  void close(RangeInfo* r) {
    step(r->End());
    step(r->Finish());
  }
  uint32_t failure() const { return failure_; }

 private:
  LumoRpc::UsbDevice* device_;
  uint32_t failure_ = 0;
};

}  // namespace

after_task after_upload(uint32_t result) {
  switch (result) {
    case 0:
    case FILE_OK:
    case UPLOAD_TOO_LARGE:
    case UPLOAD_BAD_CHUNK:
      return after_task::keep;
    case UPLOAD_LINK_FAILED:
      return after_task::reopen_then_clear;
    default:
      // The file service's codes before anything was sent change nothing on the board.
      if (result < FILE_OK) {
        return after_task::keep;
      }
      return after_task::clear;
  }
}

after_task after_verify(uint32_t result) {
  if (result == 0) {
    return after_task::keep;
  }
  return result == VERIFY_CALL_FAILED ? after_task::reopen_then_clear : after_task::clear;
}

const char* upload_result_text(uint32_t result) {
  switch (result) {
    case 0:
      return nullptr;
    case FILE_NO_PATH:
      return "Upload: the file's folder does not exist.";
    case FILE_NO_FILE:
      return "Upload: the file does not exist.";
    case FILE_NAME_TOO_LONG:
      return "Upload: the file's name is too long.";
    case FILE_NO_ACCESS:
      return "Upload: the file may not be read.";
    case FILE_LOCKED:
      return "Upload: the file is held by another program.";
    case FILE_OK:
      return "Upload: the file is empty.";
    case UPLOAD_NOT_CONNECTED:
      return "Upload: the board is not connected.";
    case UPLOAD_BAD_SLOT:
      return "Upload: the board has no such slot.";
    case UPLOAD_STOPPED:
      return "Upload stopped.";
    case UPLOAD_READ_FAILED:
      return "Upload: reading the file failed during the upload.";
    case UPLOAD_BOARD_REFUSED:
      return "Upload: the board refused the data.";
    case UPLOAD_LINK_FAILED:
      return "Upload: the connection to the board failed.";
    case UPLOAD_TOO_LARGE:
      return "Upload refused: the file no longer fits the slot.";
    case UPLOAD_BAD_CHUNK:
      return "Upload refused: the board's chunk size cannot carry the file into the slot.";
    default:
      return "Upload: the file could not be read.";
  }
}

const char* verify_result_text(uint32_t result) {
  switch (result) {
    case 0:
      return nullptr;
    case VERIFY_CALL_FAILED:
      return "Verify: the connection to the board failed.";
    default:
      return "Verify: the slot failed its check.";
  }
}

const char* remove_result_text(uint32_t result) {
  switch (result) {
    case REMOVE_OK:
      return nullptr;
    case REMOVE_NOT_CONNECTED:
      return "Remove: the board is not connected.";
    case REMOVE_BAD_SLOT:
      return "Remove: the board has no such slot.";
    case REMOVE_REFUSED:
      return "Remove: the board refused to clear the slot.";
    default:
      return "Remove: the connection to the board failed.";
  }
}

uint32_t upload_work(_upload_t* record) {
  uint32_t code = FILE_OK;
  file_holder file(file_open_read(record->path.c_str(), &code));
  if (file == nullptr) {
    return code;
  }
  uint8_t first[2] = {0, 0};
  if (!file_read(file.get(), first, 2, nullptr, &code) || !file_seek(file.get(), 0, &code)) {
    return code;
  }
  const uint16_t first_word = static_cast<uint16_t>(first[0] | (first[1] << 8));

  board_t board = board_of(record->app, record->board_index);
  if (!usable(board)) {
    return UPLOAD_NOT_CONNECTED;
  }
  RangeInfo* r = range_of(board, record->slot_index);
  if (r == nullptr) {
    return UPLOAD_BAD_SLOT;
  }
  uint64_t size = 0;
  if (!file_size(file.get(), &size, &code)) {
    return code;
  }
  const uint64_t words = size / 2;
  const uint32_t w = board.programmer->GetChunkWords();
  if (uint32_t refused = fit_of(r, words, w)) {
    return refused;
  }
  const uint64_t units = words / kProgressUnitWords;

  sequence_t sequence(board.device);
  uint32_t read_code = FILE_OK;
  if (sequence.step(r->Begin(r->start))) {
    std::unique_ptr<uint8_t[]> block(new uint8_t[block_bytes(w)]);
    for (uint64_t done = 0; done < words;) {
      record->fraction =
          units == 0 ? NO_FRACTION
                     : static_cast<float>(done / kProgressUnitWords) / static_cast<float>(units);
      if (record->stop) {
        break;
      }
      const uint32_t chunks = chunks_that_fit(r, done, w);
      const uint32_t bytes = chunks * 2 * w;
      uint32_t got = 0;
      if (!file_read(file.get(), block.get(), bytes, &got, &read_code)) {
        record->stop = true;
        break;
      }
      // Zero fill after a short read; a full block needs none.
      std::memset(block.get() + got, 0, bytes - got);
      if (done == 0 && first_word == PRESET_HEADER_PARAM) {
        write_name_area(block.get(), w, record->path.c_str());
      }
      done += uint64_t{chunks} * w;
      if (!sequence.step(r->Write(block.get(), w, chunks))) {
        record->stop = true;
        break;
      }
    }
  }
  sequence.close(r);
  file.reset();
  if (sequence.failure() == UPLOAD_LINK_FAILED) {
    return UPLOAD_LINK_FAILED;
  }
  if (read_code != FILE_OK) {
    record->file_code = read_code;
    return UPLOAD_READ_FAILED;
  }
  if (sequence.failure() != 0) {
    return sequence.failure();
  }
  return record->stop ? UPLOAD_STOPPED : 0;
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

uint32_t remove_slot_content(App* app, uint8_t board_index, uint8_t slot) {
  board_t board = board_of(app, board_index);
  if (!usable(board)) {
    return REMOVE_NOT_CONNECTED;
  }
  RangeInfo* r = range_of(board, slot);
  if (r == nullptr) {
    return REMOVE_BAD_SLOT;
  }
  sequence_t sequence(board.device);
  if (sequence.step(r->Begin(r->start))) {
    const uint32_t w = board.programmer->GetChunkWords();
    // A board without a usable chunk size, or a slot shorter than one chunk, takes no
    // data: there is nothing that could be written.
    const uint32_t chunks = w == 0 || w > kMaxChunkWords ? 0 : chunks_that_fit(r, 0, w);
    if (chunks > 0) {
      std::unique_ptr<uint8_t[]> zeros(new uint8_t[block_bytes(w)]());
      sequence.step(r->Write(zeros.get(), w, chunks));
    }
  }
  sequence.close(r);
  switch (sequence.failure()) {
    case 0:
      return REMOVE_OK;
    case UPLOAD_LINK_FAILED:
      return REMOVE_LINK_FAILED;
    default:
      return REMOVE_REFUSED;
  }
}
