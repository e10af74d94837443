// Write sequences: where blocks land, and what the board refuses.
#include <gtest/gtest.h>

#include "RawWire.h"

namespace vboard::testing {
namespace {

// Addresses count 16-bit words, not bytes. A Begin frame carries this one as two argument words,
// low word first: 0x0000, 0x0080.
constexpr uint32_t kPreset1 = 0x800000;  // in DefaultConfig()
constexpr size_t kPreset1Index = 2;

// The i * 7 term repeats every 256 bytes, so without i >> 9 each 512-byte chunk would look the
// same and swapped chunks would go unnoticed. With seed 3, byte 0 is 3 and byte 512 is 4.
Bytes Pattern(size_t n, uint8_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) {
    b[i] = uint8_t(seed + i * 7 + (i >> 9));
  }
  return b;
}

TEST(BoardProgram, BlocksLandOneAfterAnotherFromTheRangeStart) {
  Board board(DefaultConfig());
  const size_t block = 64 * 256;
  const Bytes content = Pattern(2 * block, 3);
  // There is one status per request: three for the sequence itself plus one per block, hence five
  // here and four for content that fits in one block.
  EXPECT_EQ(WriteSequence(board, kPreset1, content), (std::vector<uint16_t>{0, 0, 0, 0, 0}));
  const Bytes image = board.ReadRange(kPreset1Index);
  // The range holds 0x10000 words, so its image is twice that in bytes. This has to be an ASSERT,
  // because std::equal below reads content.size() bytes from the image without a bound of its own.
  ASSERT_EQ(image.size(), 0x10000u * 2);
  EXPECT_TRUE(std::equal(content.begin(), content.end(), image.begin()));
  EXPECT_TRUE(std::all_of(image.begin() + content.size(), image.end(),
                          [](uint8_t b) { return b == 0xFF; }));
  // Neighbours are untouched.
  const Bytes next = board.ReadRange(kPreset1Index + 1);
  EXPECT_TRUE(std::all_of(next.begin(), next.end(), [](uint8_t b) { return b == 0xFF; }));
  EXPECT_TRUE(board.ReadRange(99).empty());
}

TEST(BoardProgram, BeginStartsAFreshImage) {
  Board board(DefaultConfig());
  const size_t block = 64 * 256;
  WriteSequence(board, kPreset1, Pattern(3 * block, 1));
  const Bytes second = Pattern(block, 9);
  WriteSequence(board, kPreset1, second);
  const Bytes image = board.ReadRange(kPreset1Index);
  EXPECT_TRUE(std::equal(second.begin(), second.end(), image.begin()));
  // The first sequence filled three blocks and the second only one. Blocks two and three must read
  // as erased again, not as leftovers of the first image.
  EXPECT_TRUE(std::all_of(image.begin() + block, image.end(), [](uint8_t b) { return b == 0xFF; }));
}

TEST(BoardProgram, RefusedRequestsWriteNothing) {
  // Chunks of 2048 words: one block of 32 chunks fills a 65536-word range exactly.
  BoardConfig c = DefaultConfig();
  c.chunkWords = 2048;
  // Chunk lengths in frames are in bytes: 2048 words are 4096 bytes, and 32 of them make 131072,
  // the byte size of the range.
  const uint16_t chunk = 4096;
  const Bytes block(32u * chunk, 0x5A);
  const Bytes begin = Frame(kProgBegin, {0x0000, 0x0080});

  struct Case {
    const char* what;
    std::vector<Bytes> before;  // accepted requests first
    Bytes frame;
    // Zero means that the frame goes out without a data phase; otherwise the shared block follows
    // in chunks of this many bytes.
    uint16_t chunkLength;
    uint16_t status;
    size_t blocksExpected;  // blocks of 0x5A in the preset range afterwards
  };
  // The case with another chunk size announces 256 chunks of 512 bytes. That is again 131072
  // bytes, so the total fits the range and only the chunk size differs from the configured one.
  const Case cases[] = {
      {"Begin inside a range", {}, Frame(kProgBegin, {0x0100, 0x0080}), 0, kStatusBadAddress, 0},
      {"Begin past every range", {}, Frame(kProgBegin, {0, 0x1000}), 0, kStatusBadAddress, 0},
      {"Write without Begin", {}, Frame(kProgWrite, {}, chunk, 32), chunk, kStatusNoSequence, 0},
      {"Write after End",
       {begin, Frame(kProgEnd)},
       Frame(kProgWrite, {}, chunk, 32),
       chunk,
       kStatusNoSequence,
       0},
      {"Write past the range end",
       {begin, Frame(kProgWrite, {}, chunk, 32)},
       Frame(kProgWrite, {}, chunk, 32),
       chunk,
       kStatusOutOfRange,
       1},
      {"Write with chunks of another size",
       {begin},
       Frame(kProgWrite, {}, 512, 256),
       512,
       kStatusBadChunk,
       0},
      {"Write without data phase", {begin}, Frame(kProgWrite), 0, kStatusBadArguments, 0},
      {"End without Begin", {}, Frame(kProgEnd), 0, kStatusNoSequence, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // Each case needs its own board, since an open sequence or a written block would change the
    // status of the next case.
    Board board(c);
    for (const Bytes& f : k.before) {
      // The command code is the word at byte 8 of a request. Only a Write among the preparing
      // requests brings a data phase.
      const bool write = Word(f, 8) == kProgWrite;
      ASSERT_EQ(Call(board, f, write ? block : Bytes{}, write ? chunk : 0).Status(), 0);
    }
    EXPECT_EQ(Call(board, k.frame, k.chunkLength ? block : Bytes{}, k.chunkLength).Status(),
              k.status);
    const Bytes image = board.ReadRange(kPreset1Index);
    // This is either 0 or the whole range. With 0 the first check below runs over nothing; with
    // one block the second does.
    const size_t written = k.blocksExpected * block.size();
    EXPECT_TRUE(
        std::all_of(image.begin(), image.begin() + written, [](uint8_t b) { return b == 0x5A; }));
    EXPECT_TRUE(
        std::all_of(image.begin() + written, image.end(), [](uint8_t b) { return b == 0xFF; }));
  }
}

TEST(BoardProgram, ChunkOfTheWrongSizeSpoilsTheBlock) {
  Board board(DefaultConfig());
  const uint16_t chunk = 512;
  ASSERT_EQ(Call(board, Frame(kProgBegin, {0x0000, 0x0080})).Status(), 0);
  ASSERT_TRUE(Send(board, Frame(kProgWrite, {}, chunk, 3)));
  ASSERT_TRUE(Send(board, Bytes(chunk, 1)));
  // The board counts transfers, not bytes: this chunk is two bytes short, yet it uses up the
  // second of the three announced places.
  ASSERT_TRUE(Send(board, Bytes(chunk - 2, 1)));
  EXPECT_FALSE(board.HasResponse());  // the announced data phase is not over yet
  ASSERT_TRUE(Send(board, Bytes(chunk, 1)));
  EXPECT_NE(ReadReply(board).Status(), 0);
  const Bytes image = board.ReadRange(kPreset1Index);
  // The two chunks of the right size are dropped with the bad one; a block is stored whole or not
  // at all.
  EXPECT_TRUE(std::all_of(image.begin(), image.end(), [](uint8_t b) { return b == 0xFF; }));
  // The sequence is still open and in step.
  EXPECT_EQ(Call(board, Frame(kProgWrite, {}, chunk, 1), Bytes(chunk, 2), chunk).Status(), 0);
  // The new data sits at offset 0, so the spoiled block did not move the write position forward.
  EXPECT_EQ(board.ReadRange(kPreset1Index)[0], 2);
}

TEST(BoardProgram, AnEmptyRangeDoesNotHideTheOneStartingWithIt) {
  BoardConfig c = DefaultConfig();
  // ROM and B share the start 0x010000, but ROM ends where it starts. A lookup that took the first
  // matching start would find ROM and have no room for the block.
  c.ranges = {
      {0x000000, 0x010000, 0, "A"}, {0x010000, 0x010000, 0, "ROM"}, {0x010000, 0x020000, 0, "B"}};
  Board board(c);
  EXPECT_EQ(WriteSequence(board, 0x010000, Bytes{0xB9, 0xF6}), (std::vector<uint16_t>{0, 0, 0, 0}));
  EXPECT_TRUE(board.ReadRange(1).empty());
  EXPECT_EQ(board.ReadRange(2)[0], 0xB9);
  // Two bytes were sent, but the slot reports its length in whole blocks: 32 chunks of 256 words,
  // 8192 words.
  EXPECT_EQ(Dword(SlotInfo(board, 0x010000).LongPayload(), 12), 32u * 256);
}

TEST(BoardProgram, BoardsKeepTheirOwnFlash) {
  Board a(DefaultConfig());
  Board b(DefaultConfig());
  WriteSequence(a, kPreset1, Bytes(10, 0x11));
  EXPECT_EQ(a.ReadRange(kPreset1Index)[0], 0x11);
  EXPECT_EQ(b.ReadRange(kPreset1Index)[0], 0xFF);
  // An open sequence on one board does not open one on the other.
  ASSERT_EQ(Call(a, Frame(kProgBegin, {0x0000, 0x0080})).Status(), 0);
  EXPECT_EQ(Call(b, Frame(kProgEnd)).Status(), kStatusNoSequence);
}

}  // namespace
}  // namespace vboard::testing
