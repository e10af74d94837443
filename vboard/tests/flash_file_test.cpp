// The flash file: kept across runs, and read as untrusted input.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "RawWire.h"

namespace vboard::testing {
namespace {

namespace fs = std::filesystem;

// Two small ranges keep the files small enough to mutate byte by byte.
BoardConfig Small() {
  BoardConfig c;
  c.chunkWords = 128;
  c.ranges = {{0x000000, 0x010000, 1, "Firmware"}, {0x010000, 0x020000, 0, "Preset"}};
  return c;
}

class FlashFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ =
        fs::temp_directory_path() /
        ("vboard-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  static Bytes ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  static void WriteAll(const std::string& path, const Bytes& b) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
  }

  fs::path dir_;
};

TEST_F(FlashFile, RoundTripKeepsContentAndWhatVerificationChecks) {
  Board a(Small());
  Bytes preset = {0xB9, 0xF6};
  preset.resize(2 * 128 - 128, 0);  // the name area
  preset.insert(preset.end(), {'L', 'e', 'a', 'd', 0});
  WriteSequence(a, 0x010000, preset);
  WriteSequence(a, 0x000000, Bytes{'R', 'D', 1, 2, 3});
  a.CorruptRange(0, 3);
  ASSERT_TRUE(a.SaveFlash(Path("flash.v7")));

  Board b(Small());
  ASSERT_TRUE(b.LoadFlash(Path("flash.v7")));
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(b.ReadRange(i), a.ReadRange(i)) << i;
  }
  EXPECT_EQ(Verify(b, 0x000000), 5) << "the corruption came along";
  EXPECT_EQ(Verify(b, 0x010000), 0);
  EXPECT_EQ(Utf16(SlotInfo(b, 0x010000).LongPayload(), 16), "Lead");
  EXPECT_EQ(Dword(SlotInfo(b, 0x010000).LongPayload(), 12), 32u * 128);
}

TEST_F(FlashFile, ErasedBoardSavesSmall) {
  Board board(DefaultConfig());
  ASSERT_TRUE(board.SaveFlash(Path("empty.v7")));
  EXPECT_LT(fs::file_size(Path("empty.v7")), 1024u);
}

TEST_F(FlashFile, BadFilesAreRefusedAndChangeNothing) {
  Board source(Small());
  WriteSequence(source, 0x000000, Bytes(100, 0x42));
  WriteSequence(source, 0x010000, Bytes(300, 0x43));
  ASSERT_TRUE(source.SaveFlash(Path("good.v7")));
  const Bytes good = ReadAll(Path("good.v7"));
  // Layout: 12-byte file header; per range 24 bytes (start, end, stored and record
  // lengths as 64-bit) followed by the stored bytes and the record.
  const size_t range0 = 12;
  const size_t stored0 = 32 * 128 * 2;
  const size_t range1 = range0 + 24 + 2 * stored0;
  ASSERT_EQ(good.size(), range1 + 24 + 2 * stored0);

  auto with = [&](size_t at, std::initializer_list<uint8_t> bytes) {
    Bytes b = good;
    std::copy(bytes.begin(), bytes.end(), b.begin() + at);
    return b;
  };
  auto cut = [&](size_t n) { return Bytes(good.begin(), good.begin() + n); };
  // One byte more in the file, so that only the record's own bound refuses it.
  Bytes recordLonger = with(range1 + 16, {0x01, 0x20});
  recordLonger.push_back(0);
  Bytes trailing = good;
  trailing.push_back(0);
  Bytes oversized = with(range1 + 8, {0x02, 0x00, 0x02});  // 0x20002 bytes, range holds 0x20000
  oversized.resize(oversized.size() + 0x20002, 0);
  const std::pair<const char*, Bytes> cases[] = {
      {"empty", {}},
      {"magic", with(0, {'X'})},
      {"version", with(4, {2})},
      {"range count", with(8, {3})},
      {"range start", with(range0, {0, 0, 2})},
      {"range end", with(range1 + 4, {0, 0, 3})},
      {"stored length beyond the file",
       with(range1 + 8, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})},
      {"record length beyond the file",
       with(range0 + 16, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F})},
      {"stored length beyond the range", oversized},
      {"record longer than stored", recordLonger},
      {"trailing byte", trailing},
      {"cut in the file header", cut(7)},
      {"cut in a range header", cut(range0 + 20)},
      {"cut in the stored bytes", cut(range0 + 24 + 10)},
      {"cut in the last record", cut(good.size() - 1)},
  };

  Board target(Small());
  WriteSequence(target, 0x010000, Bytes(10, 0x77));
  const Bytes before0 = target.ReadRange(0), before1 = target.ReadRange(1);
  for (const auto& [what, file] : cases) {
    SCOPED_TRACE(what);
    WriteAll(Path("bad.v7"), file);
    EXPECT_FALSE(target.LoadFlash(Path("bad.v7")));
    EXPECT_EQ(target.ReadRange(0), before0);
    EXPECT_EQ(target.ReadRange(1), before1);
    EXPECT_EQ(Verify(target, 0x010000), 0);
  }
  EXPECT_FALSE(target.LoadFlash(Path("missing.v7")));

  // A file of another board's layout is refused too.
  BoardConfig other = Small();
  other.ranges[1].end = 0x030000;
  EXPECT_FALSE(Board(other).LoadFlash(Path("good.v7")));
  EXPECT_TRUE(target.LoadFlash(Path("good.v7")));
  EXPECT_EQ(target.ReadRange(1), source.ReadRange(1));
}

TEST_F(FlashFile, SaveReportsAFailure) {
  Board board(Small());
  EXPECT_FALSE(board.SaveFlash(dir_.string()));  // a directory
  EXPECT_FALSE(board.SaveFlash(Path("no/such/dir/flash.v7")));
}

}  // namespace
}  // namespace vboard::testing
