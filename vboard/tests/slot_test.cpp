// What slots report about their content, and verification against the last write.
#include <gtest/gtest.h>

#include <cstring>

#include "RawWire.h"

namespace vboard::testing {
namespace {

constexpr uint32_t kFirmware = 0x000000;
constexpr uint32_t kSoundbank = 0x100000;
constexpr uint32_t kPreset1 = 0x800000;
// One block is 32 chunks of 256 words: 8192 words, or 16384 bytes. Slot lengths are reported in
// multiples of this.
constexpr uint32_t kBlockWords = 32 * 256;

// Overwrites in place and grows the buffer with zeros when the text runs past its end; it never
// shrinks it. No terminator is written, so a text ends only by what already follows it.
void Put(Bytes& b, size_t at, const std::string& s) {
  if (b.size() < at + s.size()) {
    b.resize(at + s.size(), 0);
  }
  std::memcpy(b.data() + at, s.data(), s.size());
}

// The version text is found through a pointer: the word at byte 2046 holds a word offset, doubled
// to get the byte. 1100 puts the text at byte 2200, and 1024 puts it at byte 2048, right behind
// the pointer.
Bytes Firmware(const std::string& name, uint16_t versionWord, const std::string& version) {
  Bytes b(4096, 0);
  Put(b, 0, "RD");
  // The 64-byte name field is filled first and the name laid over it, so the 0xFF bytes left over
  // mark the end of a shorter name. A name of 64 characters has no end mark at all.
  Put(b, 42, std::string(64, '\xFF'));
  Put(b, 42, name);
  b[2046] = uint8_t(versionWord);
  b[2047] = uint8_t(versionWord >> 8);
  Put(b, 2u * versionWord, version);
  return b;
}

// The buffer starts as zeros, which end both texts. The source path has bytes 18 to 135 before the
// version begins.
Bytes Soundbank(const std::string& source, const std::string& version) {
  Bytes b(512, 0);
  Put(b, 0, "Ba");
  Put(b, 18, source);
  Put(b, 136, version);
  return b;
}

Bytes Preset(const std::string& name) {
  Bytes b = {0xB9, 0xF6, 0x01, 0x00};
  Put(b, 384, name);  // name area at 2 * 256 - 128
  return b;
}

struct Shown {
  uint16_t status;
  std::string version;
  uint32_t length;
  std::string name;
  // EXPECT_EQ compares whole Shown values, so a slot's four reported properties are checked at
  // once.
  bool operator==(const Shown&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Shown& s) {
  return os << s.status << " '" << s.version << "' " << s.length << " '" << s.name << "'";
}

Shown Show(Board& board, uint32_t start) {
  const Reply r = SlotInfo(board, start);
  const Bytes p = r.LongPayload();
  // 16 fixed bytes and the NUL of an empty name make 18, the least that the reads below need.
  if (p.size() < 18) {
    return {r.Status(), "<short payload>", 0, ""};
  }
  const std::string name = Utf16(p, 16);
  // A name of 8 characters must give 16 + 2 * 9 = 34 bytes, so anything after the NUL also fails
  // here.
  EXPECT_EQ(p.size(), 16 + 2 * (name.size() + 1)) << "name not NUL-terminated at its end";
  return {r.Status(), Utf16(p, 0, 6), Dword(p, 12), name};
}

TEST(BoardSlots, ReportTheHeadersOfWhatWasWritten) {
  const std::string longName(64, 'N');
  std::string presetName(127, 'p');
  presetName += "overflow";
  struct Case {
    const char* what;
    uint32_t start;
    Bytes content;
    Shown shown;
  };
  // For soundbanks the directory goes first and then the last extension, so grand.piano.sf2 keeps
  // its inner dot. In the other order, old.dir\bank would lose its name at the directory's dot.
  // Firmware with version word 0 points back to byte 0, which is why its version reads RD.
  const Case cases[] = {
      {"firmware",
       kFirmware,
       Firmware("Synth OS", 1100, "2.15"),
       {0, "2.15", kBlockWords, "Synth OS"}},
      {"firmware name filling its field",
       kFirmware,
       Firmware(longName, 1024, "3.0"),
       {0, "3.0", kBlockWords, longName}},
      {"firmware version word 0", kFirmware, Firmware("X", 0, ""), {0, "RD", kBlockWords, "X"}},
      {"soundbank with drive, directory, dots",
       kSoundbank,
       Soundbank("C:\\banks\\grand.piano.sf2", "1.0.3b"),
       {0, "1.0.3b", kBlockWords, "grand.piano"}},
      {"soundbank dot only in the directory",
       kSoundbank,
       Soundbank("old.dir\\bank", "7"),
       {0, "7", kBlockWords, "bank"}},
      {"soundbank plain name",
       kSoundbank,
       Soundbank("strings", ""),
       {0, "", kBlockWords, "strings"}},
      {"soundbank of two blocks",
       kSoundbank,
       [] {
         Bytes b = Soundbank("/x/y.sf2", "1");
         // 32767 bytes, one short of two blocks: the reported length must round up to 16384 words.
         b.resize(2 * kBlockWords * 2 - 1, 0x33);
         return b;
       }(),
       {0, "1", 2 * kBlockWords, "y"}},
      {"preset", kPreset1, Preset("Warm Pad"), {0, "", kBlockWords, "Warm Pad"}},
      {"preset name of 127 bytes and more",
       kPreset1,
       Preset(presetName),
       {0, "", kBlockWords, presetName.substr(0, 127)}},
      {"unknown first word", kPreset1, Bytes{'X', 'Y', 1, 2}, {0, "", 0, ""}},
      {"one zero block, as a removal writes", kFirmware, Bytes(2, 0), {0, "", 0, ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Board board(DefaultConfig());
    WriteSequence(board, c.start, c.content);
    EXPECT_EQ(Show(board, c.start), c.shown);
  }
}

TEST(BoardSlots, ErasedAndRemovedSlotsReportNoContent) {
  Board board(DefaultConfig());
  const Shown none{0, "", 0, ""};
  EXPECT_EQ(Show(board, kPreset1), none);
  WriteSequence(board, kPreset1, Preset("Gone"));
  ASSERT_EQ(Show(board, kPreset1).name, "Gone");
  // A full block of zeros, not of 0xFF. The slot counts as empty because its first word is no
  // known mark, although its flash is not erased.
  WriteSequence(board, kPreset1, Bytes(64 * 256, 0));
  EXPECT_EQ(Show(board, kPreset1), none);
}

TEST(BoardSlots, UnknownStartIsRefused) {
  Board board(DefaultConfig());
  // One word past the preset's start, the middle of its range, and an address beyond it: lying
  // inside a range is not enough, only its exact start names a slot.
  for (uint32_t start : {0x800001u, 0x810000u - 0x8000u, 0x1000000u}) {
    EXPECT_NE(SlotInfo(board, start).Status(), 0) << start;
    EXPECT_NE(Verify(board, start), 0) << start;
  }
}

TEST(BoardSlots, InfoIsPaddedToTheMinimumResponseSize) {
  BoardConfig c = DefaultConfig();
  c.minResponseBytes = 601;
  Board board(c);
  WriteSequence(board, kPreset1, Preset("Pad"));
  const Reply r = SlotInfo(board, kPreset1);
  // The odd minimum of 601 is rounded up, since a frame's payload is counted in whole words.
  ASSERT_EQ(r.frame.size(), 602u);
  EXPECT_EQ(Utf16(r.LongPayload(), 16), "Pad");
}

TEST(BoardSlots, VerifyPassesExactlyWhileTheSlotHoldsItsLastWrite) {
  Board board(DefaultConfig());
  const size_t presetIndex = 2;
  EXPECT_EQ(Verify(board, kPreset1), 0) << "never written, still erased";
  WriteSequence(board, kPreset1, Preset("Warm"));
  EXPECT_EQ(Verify(board, kPreset1), 0);

  board.CorruptRange(presetIndex, 100);  // inside what was written
  // Offset 100 is a byte offset within the 388 bytes that Preset built. The corruption changes the
  // flash but not what the board remembers of the last write, so the two disagree.
  EXPECT_EQ(Verify(board, kPreset1), 5);
  EXPECT_EQ(Verify(board, kSoundbank), 0) << "other slots are not affected";

  WriteSequence(board, kPreset1, Preset("Warm"));
  EXPECT_EQ(Verify(board, kPreset1), 0);
  // Byte 0x1FFFF is the last of the range and far behind the content, so verification has to cover
  // the erased part as well.
  board.CorruptRange(presetIndex, 0x20000 - 1);  // the erased tail
  EXPECT_EQ(Verify(board, kPreset1), 5);
  EXPECT_EQ(board.ReadRange(presetIndex).back(), 0x00);

  board.CorruptRange(presetIndex, 0x20000);  // past the range: nothing happens
  board.CorruptRange(99, 0);
  EXPECT_EQ(board.ReadRange(presetIndex).size(), 0x20000u);
}

}  // namespace
}  // namespace vboard::testing
