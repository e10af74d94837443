// The board's side of the wire under any sequence of OUT transfers, interleaved with
// reads, flushes and unplugging. Reads never deliver more than asked for nor write past
// it, and whatever the flash ends up holding saves and loads again.
//
// Input: a configuration byte, then operations, each a byte and its operands:
//   0 raw transfer     length byte, that many bytes
//   1 request frame    command choice (bit 7: a 16-bit command follows), argument
//                      words, chunk length (16 bits), chunk count, the argument words
//   2 data chunk       length (below 128: the board's chunk), fill byte
//   3 read             capacity / 4
//   4 flush
//   5 unplug or plug again
#include <cstdint>
#include <cstring>
#include <vector>

#include "FuzzBoard.h"
#include "V7Fuzz.h"

namespace {

using vboard::testing::Bytes;

constexpr uint16_t kCommands[] = {
    vboard::testing::kProgInfo,  vboard::testing::kProgBegin,  vboard::testing::kProgEnd,
    vboard::testing::kProgWrite, vboard::testing::kProgFinish, vboard::testing::kDeviceInfo,
    vboard::testing::kSlotInfo,  vboard::testing::kSlotVerify,
};
constexpr uint16_t kChunkWords[] = {64, 1, 256, 0};
constexpr uint8_t kSentinel = 0xA5;

class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool Empty() const { return at_ >= size_; }
  uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  uint16_t Word() {
    const uint8_t lo = Byte();
    return static_cast<uint16_t>(lo | (Byte() << 8));
  }
  Bytes Take(size_t n) {
    n = std::min(n, size_ - std::min(at_, size_));
    Bytes b(data_ + at_, data_ + at_ + n);
    at_ += n;
    return b;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in(data, size);
  const uint8_t setup = in.Byte();
  vboard::BoardConfig config = FuzzBoardConfig(kChunkWords[setup & 3]);
  config.layout = (setup & 4) != 0 ? 0 : 1;
  config.shortForm = (setup & 8) != 0;
  config.minResponseBytes = (setup & 16) != 0 ? 600 : 0;
  vboard::Board board(config);

  std::vector<uint8_t> buffer;
  while (!in.Empty()) {
    switch (in.Byte() % 6) {
      case 0: {
        const Bytes transfer = in.Take(in.Byte());
        board.HostWrite(transfer.data(), transfer.size());
        break;
      }
      case 1: {
        const uint8_t choice = in.Byte();
        const uint16_t command = (choice & 0x80) != 0 ? in.Word() : kCommands[choice % 8];
        const uint8_t argWords = in.Byte() % 8;
        const uint16_t chunkLength = in.Word();
        const uint16_t chunkCount = in.Byte() % 4;
        Bytes frame = vboard::testing::Frame(command, {}, chunkLength, chunkCount);
        frame[10] = argWords;
        const Bytes args = in.Take(2u * argWords);
        frame.insert(frame.end(), args.begin(), args.end());
        board.HostWrite(frame.data(), frame.size());
        break;
      }
      case 2: {
        const uint8_t choice = in.Byte();
        const size_t length = choice < 128 ? 2u * config.chunkWords : choice;
        const Bytes chunk(length, in.Byte());
        board.HostWrite(chunk.data(), chunk.size());
        break;
      }
      case 3: {
        const size_t capacity = 4u * in.Byte();
        buffer.assign(capacity + 16, kSentinel);
        size_t delivered = 0;
        if (board.HostRead(buffer.data(), capacity, &delivered)) {
          FUZZ_CHECK(delivered <= capacity);
        } else {
          FUZZ_CHECK(delivered == 0);
        }
        for (size_t i = delivered; i < buffer.size(); ++i) {
          FUZZ_CHECK(buffer[i] == kSentinel);
        }
        break;
      }
      case 4:
        board.HostFlushIn();
        break;
      default:
        if (board.IsPlugged()) {
          board.Unplug();
        } else {
          board.Plug();
        }
        break;
    }
  }

  // What the flash holds now must survive a save and a load into a like board.
  static const FuzzScratchFile file(".v7flash");
  static const FuzzScratchFile again(".v7flash");
  if (board.SaveFlash(file.Path())) {
    vboard::Board copy(config);
    FUZZ_CHECK(copy.LoadFlash(file.Path()));
    FUZZ_CHECK(copy.SaveFlash(again.Path()));
    FUZZ_CHECK(fuzz_read_file(again.Path()) == fuzz_read_file(file.Path()));
  }
  return 0;
}
