// Whatever a host sends, the board answers with well-formed frames and stays in step.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include <unistd.h>

#include "RawWire.h"

namespace vboard::testing {
namespace {

TEST(BoardRobustness, RandomTransfersGetWellFormedAnswers) {
  // The fixed seed gives the same transfers on every run, so a failure can be repeated.
  std::mt19937 rng(7);
  auto pick = [&](uint32_t n) { return uint32_t(rng() % n); };
  const uint16_t commands[] = {kProgInfo,   kProgBegin, kProgEnd,    kProgWrite, kProgFinish,
                               kDeviceInfo, kSlotInfo,  kSlotVerify, 0x4242};
  BoardConfig c = DefaultConfig();
  // 16 words are 32 bytes, and 32 such chunks make the 1 KiB block.
  c.chunkWords = 16;  // blocks of 1 KiB: many land inside the small preset ranges
  Board board(c);
  int accepted = 0, refused = 0, blocks = 0;
  for (int i = 0; i < 3000; ++i) {
    Bytes t;
    // About one transfer in eight is pure noise of 0 to 39 bytes, which includes the empty
    // transfer.
    if (pick(8) == 0) {
      t.resize(pick(40));
      for (uint8_t& b : t) {
        b = uint8_t(rng());
      }
    } else {
      const uint16_t cmd = commands[pick(std::size(commands))];
      // Two times in three the high word is 0x80 to 0x88. With a low word of 0 that gives
      // addresses from 0x800000 to 0x880000; fully random addresses would seldom hit the start of
      // a range.
      const uint16_t addrHigh = uint16_t(pick(3) == 0 ? rng() : 0x80 + pick(9));
      const uint16_t first = cmd == kProgInfo ? 1 : uint16_t(pick(4) ? 0 : rng());
      t = Frame(cmd, {first, addrHigh, 0});
      // Mostly the argument length the command takes, sometimes another.
      const size_t words = cmd == kProgInfo                         ? 1
                           : cmd == kProgBegin                      ? 2
                           : cmd == kSlotInfo || cmd == kSlotVerify ? 3
                                                                    : 0;
      const size_t argWords = pick(4) ? words : pick(4);
      // The header takes 16 bytes and each argument word two. Resizing trims or empties the three
      // words that Frame put in.
      t.resize(16 + 2 * argWords);
      // Byte 10 announces the number of argument words. One time in eight it is random, so it can
      // disagree with what the frame really carries.
      t[10] = uint8_t(pick(8) == 0 ? rng() : argWords);
      if (cmd == kProgWrite ? pick(6) != 0 : pick(10) == 0) {
        const uint16_t length = uint16_t(pick(4) ? 32 : pick(80));
        const uint16_t count = uint16_t(pick(4) ? 32 : pick(40));
        // Length and count stay below 80, so writing the low byte of each field is enough.
        t[4] = uint8_t(length);
        t[6] = uint8_t(count);
        board.HostWrite(t.data(), t.size());
        for (uint16_t k = 0; k < count; ++k) {
          // About one chunk in twenty gets a size unrelated to the announced one. The number of
          // chunks still matches the header, so the data phase can end.
          const size_t size = pick(20) ? length : pick(80);
          const Bytes chunk(size, uint8_t(rng()));
          board.HostWrite(chunk.data(), chunk.size());
        }
        // The request has already gone out ahead of its chunks; clearing it keeps the code below
        // from sending it a second time.
        t.clear();
      }
    }
    if (!t.empty() || pick(8) == 0) {
      board.HostWrite(t.data(), t.size());
    }
    while (board.HasResponse()) {
      const Reply r = ReadReply(board);
      ASSERT_TRUE(r.ok);
      // This must come before the length check, which reads the word at offset 8.
      ASSERT_GE(r.frame.size(), 10u);
      ASSERT_EQ(r.Magic(), 0x7453);
      // The word at offset 8 counts the payload in words after a 10-byte header, so a payload of 8
      // words makes a frame of 26 bytes.
      ASSERT_EQ(r.frame.size(), 10 + 2u * Word(r.frame, 8));
      ++(r.Status() == 0 ? accepted : refused);
      // The first word of a response repeats the command, which lets accepted Writes be counted
      // apart. They need an open sequence, so a count above zero shows that the random order got
      // that far.
      blocks += r.Status() == 0 && Word(r.frame, 0) == kProgWrite;
    }
  }
  // The mix reached both the commands' work and their refusals.
  EXPECT_GT(accepted, 100);
  EXPECT_GT(refused, 100);
  EXPECT_GT(blocks, 0);
}

TEST(BoardRobustness, MangledFlashFilesLoadOrFailCleanly) {
  BoardConfig c;
  c.chunkWords = 16;
  c.ranges = {{0, 0x10000, 1, "A"}, {0x10000, 0x20000, 0, "B"}};
  Board source(c);
  WriteSequence(source, 0, Bytes(40, 1));
  WriteSequence(source, 0x10000, Bytes(70, 2));
  // Named per process: two runs at once (two build trees) must not mangle each other's.
  const std::string path =
      ::testing::TempDir() + "vboard-mangled-" + std::to_string(getpid()) + ".v7";
  ASSERT_TRUE(source.SaveFlash(path));
  Bytes good;
  {
    std::ifstream in(path, std::ios::binary);
    good.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // The size is used as a modulus below, so an empty file must stop the test here.
  ASSERT_FALSE(good.empty());
  std::mt19937 rng(11);
  // One board takes all 400 files in turn, so whatever a failed load leaves behind has to remain
  // usable for the next round.
  Board target(c);
  for (int i = 0; i < 400; ++i) {
    Bytes b = good;
    for (int k = 0; k < 3; ++k) {
      b[rng() % b.size()] = uint8_t(rng());
    }
    // One file in four is also cut, to anything from 0 bytes to one less than the full size.
    b.resize(rng() % 4 == 0 ? rng() % b.size() : b.size());
    {
      // The inner scope closes the stream, so the bytes are in the file before LoadFlash opens it.
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
    }
    // Both outcomes are accepted, as a changed byte may or may not matter. After a successful load
    // range A must still have its configured 0x10000 words.
    if (target.LoadFlash(path)) {
      EXPECT_EQ(target.ReadRange(0).size(), 0x20000u);
    }
    EXPECT_EQ(Call(target, Frame(kDeviceInfo)).Status(), 0);
  }
  std::remove(path.c_str());
}

}  // namespace
}  // namespace vboard::testing
