// The flash file: kept across runs, and read as untrusted input.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "RawWire.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace vboard::testing {
namespace {

namespace fs = std::filesystem;

// Two small ranges keep the files small enough to mutate byte by byte.
BoardConfig Small() {
  BoardConfig c;
  // A chunk is 256 bytes, so WriteSequence pads content to blocks of 32 * 256 = 8192 bytes.
  c.chunkWords = 128;
  c.ranges = {{0x000000, 0x010000, 1, "Firmware"}, {0x010000, 0x020000, 0, "Preset"}};
  return c;
}

class FlashFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder carries the test's name, so tests run side by side do not touch each other's
    // files.
    dir_ =
        fs::temp_directory_path() /
        ("vboard-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    // An aborted run may have left files behind, and one test counts what is in the folder.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  // A file that cannot be opened gives empty Bytes rather than an error.
  static Bytes ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // The stream is flushed and closed on return, before a board opens the same path.
  static void WriteAll(const std::string& path, const Bytes& b) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
  }

  fs::path dir_;
};

TEST_F(FlashFile, RoundTripKeepsContentAndWhatVerificationChecks) {
  Board a(Small());
  Bytes preset = {0xB9, 0xF6};
  // The first chunk is 256 bytes and its last 128 are the name area, so the name has to start at
  // byte 128.
  preset.resize(2 * 128 - 128, 0);  // the name area
  preset.insert(preset.end(), {'L', 'e', 'a', 'd', 0});
  WriteSequence(a, 0x010000, preset);
  WriteSequence(a, 0x000000, Bytes{'R', 'D', 1, 2, 3});
  // Changes one of the written bytes after the sequence has ended, so content and record now
  // differ.
  a.CorruptRange(0, 3);
  ASSERT_TRUE(a.SaveFlash(Path("flash.v7")));

  Board b(Small());
  ASSERT_TRUE(b.LoadFlash(Path("flash.v7")));
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(b.ReadRange(i), a.ReadRange(i)) << i;
  }
  // Verification compares content with record, so this fails only if the file kept both, each as
  // it was.
  EXPECT_EQ(Verify(b, 0x000000), 5) << "the corruption came along";
  EXPECT_EQ(Verify(b, 0x010000), 0);
  EXPECT_EQ(Utf16(SlotInfo(b, 0x010000).LongPayload(), 16), "Lead");
  // The length counts what was written, not what was meant: 133 bytes were padded to one block of
  // 8192, which is 4096 words.
  EXPECT_EQ(Dword(SlotInfo(b, 0x010000).LongPayload(), 12), 32u * 128);
}

TEST_F(FlashFile, ErasedBoardSavesSmall) {
  Board board(DefaultConfig());
  ASSERT_TRUE(board.SaveFlash(Path("empty.v7")));
  // An erased range stores and records nothing, so it takes only its 32-byte header.
  EXPECT_LT(fs::file_size(Path("empty.v7")), 1024u);
}

TEST_F(FlashFile, BadFilesAreRefusedEachWithItsReasonAndChangeNothing) {
  Board source(Small());
  WriteSequence(source, 0x000000, Bytes(100, 0x42));
  WriteSequence(source, 0x010000, Bytes(300, 0x43));
  ASSERT_TRUE(source.SaveFlash(Path("good.v7")));
  const Bytes good = ReadAll(Path("good.v7"));
  // Layout: 12-byte file header; per range 32 bytes (start, end, stored and record
  // lengths as 64-bit, flags, reserved) followed by the stored bytes and the record.
  const size_t range0 = 12;
  // 8192 bytes: the 100 and the 300 bytes above are each padded to one block, so both ranges have
  // the same length.
  const size_t stored0 = 32 * 128 * 2;
  const size_t range1 = range0 + 32 + 2 * stored0;
  ASSERT_EQ(good.size(), range1 + 32 + 2 * stored0);

  // Patches a copy in place. The file keeps its length, so a case can aim at one field without
  // also looking cut short.
  auto with = [&](size_t at, std::initializer_list<uint8_t> bytes) {
    Bytes b = good;
    std::copy(bytes.begin(), bytes.end(), b.begin() + at);
    return b;
  };
  auto cut = [&](size_t n) { return Bytes(good.begin(), good.begin() + n); };
  // One byte more in the file, so that only the record's own bound refuses it.
  Bytes recordLonger = with(range1 + 16, {0x01, 0x20});
  // The patch makes the record length 0x2001, or 8193, against 8192 bytes stored.
  recordLonger.push_back(0);
  Bytes trailing = good;
  trailing.push_back(0);
  Bytes oversized = with(range1 + 8, {0x02, 0x00, 0x02});  // 0x20002 bytes, range holds 0x20000
  // Supplies the bytes the length claims, so that the end of the file gives no second reason to
  // refuse it.
  oversized.resize(oversized.size() + 0x20002, 0);
  // `says` is a part of the expected message. Patched numbers are little-endian: {0, 0, 2} over
  // the start of range 1 turns 0x00000000 into 0x00020000.
  const struct {
    const char* what;
    Bytes file;
    const char* says;
  } cases[] = {
      {"empty", {}, "is empty"},
      {"magic", with(0, {'X'}), "is not a flash file"},
      {"version", with(4, {3}), "version 3"},
      {"range count", with(8, {3}), "holds 3 ranges; the board has 2"},
      {"range start", with(range0, {0, 0, 2}), "range 1 spans 0x20000-0x10000"},
      {"range end", with(range1 + 4, {0, 0, 3}), "range 2 spans 0x10000-0x30000"},
      {"stored length beyond the file",
       with(range1 + 8, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), "range 2 stores"},
      {"record length beyond the file",
       with(range0 + 16, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}),
       "range 1 records more bytes"},
      {"stored length beyond the range", oversized, "range 2 stores 131074 bytes"},
      {"record longer than stored", recordLonger, "range 2 records more bytes"},
      {"unknown flags", with(range0 + 24, {0x03}), "unknown flags 0x3"},
      {"trailing byte", trailing, "has 1 bytes after its last range"},
      {"cut in the file header", cut(7), "too short"},
      {"cut in a range header", cut(range0 + 20), "ends inside the header of range 1"},
      {"cut in the stored bytes", cut(range0 + 32 + 10), "ends inside the contents of range 1"},
      {"cut in the last record", cut(good.size() - 1),
       "ends inside the contents of range 2 (1 bytes missing)"},
  };

  Board target(Small());
  // Content unlike that of the good file, so that even a partly applied load would show.
  WriteSequence(target, 0x010000, Bytes(10, 0x77));
  const Bytes before0 = target.ReadRange(0), before1 = target.ReadRange(1);
  for (const auto& [what, file, says] : cases) {
    SCOPED_TRACE(what);
    WriteAll(Path("bad.v7"), file);
    std::string error;
    EXPECT_EQ(target.LoadFlash(Path("bad.v7"), &error), FlashLoad::Refused);
    EXPECT_NE(error.find(says), std::string::npos) << error;
    EXPECT_NE(error.find("bad.v7"), std::string::npos) << error;
    EXPECT_EQ(target.ReadRange(0), before0);
    EXPECT_EQ(target.ReadRange(1), before1);
    // ReadRange shows only the content; this shows that the record and the completion flag are
    // unchanged too.
    EXPECT_EQ(Verify(target, 0x010000), 0);
    EXPECT_EQ(ReadAll(Path("bad.v7")), file) << "a refused file is left as it is";
  }
  std::string error;
  EXPECT_EQ(target.LoadFlash(Path("missing.v7"), &error), FlashLoad::Missing);
  EXPECT_FALSE(target.LoadFlash(Path("missing.v7")));
  // A path that cannot be read for another reason is not taken as a missing file.
  EXPECT_EQ(target.LoadFlash(Path("good.v7") + "/inner.v7", &error), FlashLoad::Refused);
  EXPECT_NE(error.find("cannot read the flash file"), std::string::npos) << error;

  // A file of another board's layout is refused too.
  BoardConfig other = Small();
  // Only the end differs, and the stored bytes would fit the larger range. Start and end have to
  // match exactly all the same.
  other.ranges[1].end = 0x030000;
  EXPECT_FALSE(Board(other).LoadFlash(Path("good.v7")));
  EXPECT_TRUE(target.LoadFlash(Path("good.v7")));
  EXPECT_EQ(target.ReadRange(1), source.ReadRange(1));
}

TEST_F(FlashFile, VersionOneFilesStillLoad) {
  // Written before ranges had flags: header, then per range start, end, stored, record.
  Bytes v1 = {'V', '7', 'F', 'L', 1, 0, 0, 0, 2, 0, 0, 0};
  // Appends v in the given number of bytes, lowest first, as the file format has it.
  auto put = [&](uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) {
      v1.push_back(uint8_t(v >> (8 * i)));
    }
  };
  // Three bytes stored and three recorded, which is why 1, 2, 3 follows twice. The second range
  // has neither, so the file ends with its header.
  put(0x000000, 4), put(0x010000, 4), put(3, 8), put(3, 8);
  v1.insert(v1.end(), {1, 2, 3, 1, 2, 3});
  put(0x010000, 4), put(0x020000, 4), put(0, 8), put(0, 8);
  WriteAll(Path("v1.v7"), v1);
  Board board(Small());
  std::string error;
  ASSERT_EQ(board.LoadFlash(Path("v1.v7"), &error), FlashLoad::Loaded) << error;
  const Bytes range0 = board.ReadRange(0);
  EXPECT_EQ(Bytes(range0.begin(), range0.begin() + 4), (Bytes{1, 2, 3, 0xFF}));
  // Passes because a range without flags counts as complete.
  EXPECT_EQ(Verify(board, 0x000000), 0);
}

#ifndef _WIN32
TEST_F(FlashFile, OnlyRegularFilesAreReadOrReplacedAndNothingWaits) {
  // Opening a pipe for reading normally waits for a writer, and there is none here. A load that
  // opened it that way would hang the test.
  ASSERT_EQ(mkfifo(Path("pipe.v7").c_str(), 0600), 0);
  const struct {
    std::string path;
    const char* says;
  } cases[] = {
      {Path("pipe.v7"), "named pipe"},
      {dir_.string(), "folder"},
      {"/dev/null", "device"},
  };
  Board board(Small());
  for (const auto& [path, says] : cases) {
    SCOPED_TRACE(path);
    std::string error;
    EXPECT_EQ(board.LoadFlash(path, &error), FlashLoad::Refused);
    EXPECT_NE(error.find(says), std::string::npos) << error;
    // Saving has to refuse these as well: a rename over the pipe would put a regular file in its
    // place.
    EXPECT_FALSE(board.SaveFlash(path, &error));
    EXPECT_NE(error.find(says), std::string::npos) << error;
  }
  EXPECT_TRUE(fs::is_fifo(Path("pipe.v7"))) << "not replaced";
}
#endif

TEST_F(FlashFile, SaveReportsAFailureAndLeavesNoTemporaryFile) {
  Board board(Small());
  std::string error;
  EXPECT_FALSE(board.SaveFlash(dir_.string()));  // a directory
  EXPECT_FALSE(board.SaveFlash(Path("no/such/dir/flash.v7"), &error));
  EXPECT_NE(error.find("no/such/dir/flash.v7"), std::string::npos) << error;

  WriteSequence(board, 0x010000, Bytes(10, 0x55));
  ASSERT_TRUE(board.SaveFlash(Path("flash.v7"), &error)) << error;
  WriteSequence(board, 0x010000, Bytes(10, 0x66));
  ASSERT_TRUE(board.SaveFlash(Path("flash.v7"), &error)) << error;
  // The second save replaced an existing file, so this covers the temporary file of a first save
  // and of a replacement.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1)
      << "only the flash file itself";
  Board copy(Small());
  ASSERT_TRUE(copy.LoadFlash(Path("flash.v7")));
  EXPECT_EQ(copy.ReadRange(1), board.ReadRange(1));
}

TEST_F(FlashFile, SequenceCutShortLeavesItsRangeUnverifiableAcrossSaves) {
  Board board(Small());
  const uint16_t chunk = 2 * 128;
  // The low word comes first, so this is address 0x00010000, the second range.
  const auto begin = Frame(kProgBegin, {0x0000, 0x0001});
  const auto block = [&] {
    return Call(board, Frame(kProgWrite, {}, chunk, 32), Bytes(32 * chunk, 1), chunk);
  };
  // Closed by Finish without End, by another Begin, and by an unplug.
  const std::function<void()> cuts[] = {
      [&] { Call(board, Frame(kProgFinish)); },
      [&] {
        // The other sequence is on the first range, so its End completes that one and must not
        // complete the range left open.
        Call(board, Frame(kProgBegin, {0x0000, 0x0000})), Call(board, Frame(kProgEnd));
      },
      [&] { board.Unplug(), board.Plug(); },
  };
  for (const auto& cutShort : cuts) {
    // Begin erases the range and its record, so each round starts afresh whatever the one before
    // left.
    ASSERT_EQ(Call(board, begin).Status(), 0);
    ASSERT_EQ(block().Status(), 0);
    cutShort();
    // The bytes in flash equal the record here; it is the missing End alone that makes
    // verification fail.
    EXPECT_EQ(Verify(board, 0x010000), kStatusVerifyFailed);
    ASSERT_TRUE(board.SaveFlash(Path("cut.v7")));
    Board again(Small());
    ASSERT_TRUE(again.LoadFlash(Path("cut.v7")));
    EXPECT_EQ(Verify(again, 0x010000), kStatusVerifyFailed) << "the file keeps it";
  }
  WriteSequence(board, 0x010000, Bytes(10, 0x55));
  EXPECT_EQ(Verify(board, 0x010000), 0) << "a whole sequence mends it";
}

TEST_F(FlashFile, KeptFileFollowsEverySequence) {
  BoardConfig c = Small();
  std::vector<std::string> failures;
  // The hook keeps a reference to failures, which is declared before the board and so outlives it.
  c.onFlashSaveFailed = [&](const std::string& e) { failures.push_back(e); };
  Board board(c);
  board.KeepFlashIn(Path("kept.v7"));
  // Loads the file into a fresh board, so the comparison is with what is on disk and not with the
  // first board's memory.
  auto onDisk = [&] {
    Board b(Small());
    EXPECT_TRUE(b.LoadFlash(Path("kept.v7")));
    return b.ReadRange(1);
  };
  WriteSequence(board, 0x010000, Bytes(10, 0x55));
  EXPECT_EQ(onDisk(), board.ReadRange(1));
  // Begun: the range is erased on disk as in the board.
  ASSERT_EQ(Call(board, Frame(kProgBegin, {0x0000, 0x0001})).Status(), 0);
  // 0x20000 bytes are the whole range. The sequence is still open, so the save came with Begin and
  // did not wait for End.
  EXPECT_EQ(onDisk(), Bytes(0x20000, 0xFF));
  EXPECT_TRUE(failures.empty());

  // A save that fails is reported and the board goes on.
  board.KeepFlashIn(Path("gone/kept.v7"));
  // End saves into a folder that does not exist. The failure goes to the hook, and the host still
  // gets status 0.
  EXPECT_EQ(Call(board, Frame(kProgEnd)).Status(), 0);
  // Stops the test if nothing was reported, since the next line reads failures[0].
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_NE(failures[0].find("gone/kept.v7"), std::string::npos) << failures[0];
}

}  // namespace
}  // namespace vboard::testing
