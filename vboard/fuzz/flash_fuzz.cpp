// A saved flash file of any content. A file that loads describes the board's ranges
// exactly, saves back to the same bytes, and its slots can be asked about.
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
    FUZZ_CHECK(again.size() == 12 + 24 * config.ranges.size());
    return 0;
  }
  // Only the reserved header word may differ: it is written as 0 and not checked.
  FUZZ_CHECK(again.size() == size);
  for (size_t i = 0; i < size; ++i) {
    FUZZ_CHECK(again[i] == data[i] || i == 6 || i == 7);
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
