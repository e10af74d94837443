// A saved flash file of any content. A file that loads describes the board's ranges
// exactly, saves back to the same bytes (an older version: to the current one), and
// its slots can be asked about.
#include <cstdint>
#include <vector>

#include "FuzzBoard.h"
#include "V7Fuzz.h"

namespace {

// One request and its answer, read with room for any info answer of these ranges.
vboard::testing::Reply Ask(vboard::Board& board, const vboard::testing::Bytes& frame) {
  board.HostFlushIn();
  vboard::testing::Send(board, frame);
  return vboard::testing::ReadReply(board, 4096);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const FuzzScratchFile input(".v7flash");
  static const FuzzScratchFile saved(".v7flash");
  if (!input.Write(data, size)) {
    return 0;
  }
  const vboard::BoardConfig config = FuzzBoardConfig();
  vboard::Board board(config);
  const bool loaded = board.LoadFlash(input.Path());
  FUZZ_CHECK(board.SaveFlash(saved.Path()));
  const std::vector<uint8_t> again = fuzz_read_file(saved.Path());
  if (!loaded) {
    // All or nothing: a refused file leaves the flash erased, which saves as headers
    // alone.
    FUZZ_CHECK(again.size() == 12 + 32 * config.ranges.size());
    return 0;
  }
  if (size >= 6 && data[4] == 2 && data[5] == 0) {
    // Only the reserved words may differ: they are written as 0 and not checked.
    FUZZ_CHECK(again.size() == size);
    size_t reserved = 0;  // the range header's reserved word
    for (size_t at = 12; at + 32 <= size;) {
      reserved = at + 28;
      for (size_t i = at; i < reserved; ++i) {
        FUZZ_CHECK(again[i] == data[i]);
      }
      uint64_t stored = 0, record = 0;
      for (int b = 7; b >= 0; --b) {
        stored = stored << 8 | data[at + 8 + static_cast<size_t>(b)];
        record = record << 8 | data[at + 16 + static_cast<size_t>(b)];
      }
      at += 32;
      for (size_t i = at; i < at + stored + record; ++i) {
        FUZZ_CHECK(again[i] == data[i]);
      }
      at += stored + record;
    }
  } else {
    // An older version saves as the current one, which loads back to the same file.
    FUZZ_CHECK(again.size() == size + 8 * config.ranges.size());
    vboard::Board copy(config);
    FUZZ_CHECK(copy.LoadFlash(saved.Path()));
    FUZZ_CHECK(copy.SaveFlash(input.Path()));
    FUZZ_CHECK(fuzz_read_file(input.Path()) == again);
  }

  for (const vboard::Range& range : config.ranges) {
    const uint16_t lo = static_cast<uint16_t>(range.start);
    const uint16_t hi = static_cast<uint16_t>(range.start >> 16);
    const vboard::testing::Reply info =
        Ask(board, vboard::testing::Frame(vboard::testing::kSlotInfo, {lo, hi, 0}));
    FUZZ_CHECK(info.ok && info.Status() == vboard::kStatusOk);
    FUZZ_CHECK(info.frame.size() >= 10 + 16 + 2);
    Ask(board, vboard::testing::Frame(vboard::testing::kSlotVerify, {lo, hi, 0}));
  }
  return 0;
}
