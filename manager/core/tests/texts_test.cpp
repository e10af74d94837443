// Texts the window shows: sizes, types, board entries, preset names, board strings.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "app.h"
#include "inspection.h"
#include "slot_table.h"
#include "src/utf16_text.h"

// The unit follows from the raw size, before rounding: 1048574 is below one MiB and so reads 1024
// KiB. The exact halves here go to the even neighbour: 512 bytes are 0.5 KiB and give 0, 1536 are
// 1.5 and give 2. Size 0 is shown as ROM.
TEST(SlotSizeText, RoundsToNearestAndSwitchesUnitAtOneMiB) {
  const struct {
    uint32_t size;
    const char* text;
  } cases[] = {
      {0, "ROM"},           {2, "0 KiB"},
      {512, "0 KiB"},       {1536, "2 KiB"},
      {131072, "128 KiB"},  {1048574, "1024 KiB"},
      {1048576, "1 MiB"},   {1572864, "2 MiB"},
      {14680064, "14 MiB"}, {0xFFFFFFFE, "4096 MiB"},
  };
  for (const auto& c : cases) {
    char text[16];
    slot_size_text(c.size, text);
    EXPECT_STREQ(text, c.text) << c.size;
  }
}

// Rounding up keeps a file of one byte from reading 0 KiB, and 1048577 bytes become 2 MiB. Zero
// stays 0 KiB here, where a slot would read ROM. The last row needs a size wider than 32 bits.
TEST(FileSizeText, RoundsUpAndSwitchesUnitAtOneMiB) {
  const struct {
    uint64_t size;
    const char* text;
  } cases[] = {
      {0, "0 KiB"},       {1, "1 KiB"},          {1024, "1 KiB"},
      {1025, "2 KiB"},    {1048575, "1024 KiB"}, {1048576, "1 MiB"},
      {1048577, "2 MiB"}, {8388608, "8 MiB"},    {uint64_t{1} << 40, "1048576 MiB"},
  };
  for (const auto& c : cases) {
    // The longest row, 1048576 MiB, takes 12 of these bytes with its terminator.
    char text[16];
    file_size_text(c.size, text);
    EXPECT_STREQ(text, c.text) << c.size;
  }
}

TEST(SlotTypeText, NamesTheKnownCodesAndNoneForNone) {
  EXPECT_STREQ(slot_type_text(TYPE_PRESET), "Preset");
  EXPECT_STREQ(slot_type_text(TYPE_FIRMWARE), "Firmware");
  EXPECT_STREQ(slot_type_text(TYPE_SOUNDBANK), "Soundbank");
  EXPECT_STREQ(slot_type_text(2), "Unknown");
  EXPECT_STREQ(slot_type_text(254), "Unknown");
  // A null pointer, not an empty string, so a caller must check for it before using the text.
  EXPECT_EQ(slot_type_text(TYPE_NONE), nullptr);
}

TEST(BoardEntryText, NumbersTheBoardAndCutsTo47Characters) {
  char text[48];
  board_entry_text(0, 2, "V7 Board", text);
  EXPECT_STREQ(text, "1/2: V7 Board");
  // The index counts from zero and the text from one, so 31 becomes 32. A null name is accepted
  // and printed as a word.
  board_entry_text(31, 32, nullptr, text);
  EXPECT_STREQ(text, "32/32: (null)");
  std::string longName(100, 'x');
  board_entry_text(0, 1, longName.c_str(), text);
  EXPECT_EQ(std::strlen(text), 47u);
  // The prefix "1/1: " takes 5 of the 47 characters, which leaves 42 for the name; the 48th byte
  // is the terminator.
  EXPECT_EQ(std::string(text), "1/1: " + std::string(42, 'x'));
}

TEST(PresetBaseName, TakesTheLastPathPartWithoutExtension) {
  // Its dot is at index 150, past the 127 bytes that fit, so it is not seen as the start of an
  // extension. In the last row the dot is at index 100, inside the cut, and ends the name there.
  const std::string long_name = std::string(150, 'a') + "." + std::string(49, 'b');  // 200 bytes
  const struct {
    std::string path;
    std::string name;
  } cases[] = {
      {"D:\\presets\\Hall.Large.qvp", "Hall.Large"},
      {"D:\\presets\\Warm Pad.qvp", "Warm Pad"},
      {"/home/user/presets/Warm Pad.QVP", "Warm Pad"},
      {"/home/user/pre.sets/NoDot", "NoDot"},
      {"Bare.qvp", "Bare"},
      {"mixed/dir\\last.qvp", "last"},
      {"/tmp/.qvp", ""},
      // The first 127 bytes hold no dot: kept whole.
      {"/tmp/" + long_name, std::string(127, 'a')},
      {"/tmp/" + std::string(100, 'c') + ".d" + std::string(98, 'e'), std::string(100, 'c')},
  };
  for (const auto& c : cases) {
    char name[128];
    // Filled with a nonzero byte so that a missing terminator shows up as extra characters, above
    // all where the expected name is empty.
    std::memset(name, 0x55, sizeof name);
    preset_base_name(c.path.c_str(), name);
    EXPECT_EQ(std::string(name), c.name) << c.path;
  }
}

namespace {

// UTF-16LE units as payload bytes.
std::vector<uint8_t> utf16(std::initializer_list<uint16_t> units) {
  std::vector<uint8_t> bytes;
  for (uint16_t u : units) {
    // The low byte goes first whatever the host's own order: 0x20AC becomes AC 20.
    bytes.push_back(static_cast<uint8_t>(u));
    bytes.push_back(static_cast<uint8_t>(u >> 8));
  }
  return bytes;
}

std::string convert(const std::vector<uint8_t>& payload, size_t payload_bytes, size_t max_chars,
                    size_t out_size) {
  // Four guard bytes follow the space that the converter is told about; the first of them shows a
  // write past the end.
  std::vector<char> out(out_size + 4, '#');
  size_t n = utf16_payload_text(payload.data(), payload_bytes, 0, max_chars, out.data(), out_size);
  // The returned length leaves out the terminator, so it must index the terminator itself.
  EXPECT_EQ(out[n], '\0');
  EXPECT_EQ(out[out_size], '#') << "wrote past the output";
  return std::string(out.data());
}

}  // namespace

TEST(BoardText, StopsAtNulCountOutputAndPayloadEnd) {
  auto abc = utf16({'A', 'B', 'C', 0, 'D'});
  EXPECT_EQ(convert(abc, abc.size(), 10, 16), "ABC");
  EXPECT_EQ(convert(abc, abc.size(), 2, 16), "AB");
  // An output of 3 bytes holds two characters and the terminator.
  EXPECT_EQ(convert(abc, abc.size(), 10, 3), "AB");
  // No NUL inside the payload: the text ends with the payload, not after it.
  auto open = utf16({'X', 'Y', 'Z'});
  EXPECT_EQ(convert(open, 4, 10, 16), "XY");
  EXPECT_EQ(convert(open, 5, 10, 16), "XY");  // half a unit is not read
  EXPECT_EQ(convert(open, 0, 10, 16), "");
}

TEST(BoardText, ConvertsToUtf8WithoutCuttingACharacter) {
  // In UTF-8 these take 2, 3, 4, 3 and 1 bytes: the pair D83C DFB9 joins into U+1F3B9, and the
  // lone D800 becomes the replacement character EF BF BD. The first two need 6 bytes with the
  // terminator, one more than the output of 5 below.
  auto text = utf16({0x00E9, 0x20AC, 0xD83C, 0xDFB9, 0xD800, 'z'});
  EXPECT_EQ(convert(text, text.size(), 10, 32),
            "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB9\xEF\xBF\xBDz");
  // Room for é and only part of €: the € is left out whole.
  EXPECT_EQ(convert(text, text.size(), 10, 5), "\xC3\xA9");
  // A high surrogate whose low half lies past the payload end.
  EXPECT_EQ(convert(text, 6, 10, 32), "\xC3\xA9\xE2\x82\xAC\xEF\xBF\xBD");
}

TEST(BoardText, ReadsFromAnOffsetInsideThePayloadOnly) {
  auto text = utf16({'v', '1', 'N', 'a'});
  std::vector<char> out(8, '#');
  // The offset counts bytes, not units: 4 skips two units.
  EXPECT_EQ(utf16_payload_text(text.data(), text.size(), 4, 10, out.data(), 8), 2u);
  EXPECT_STREQ(out.data(), "Na");
  // An offset of 16 lies past the 8 payload bytes. The output still holds "Na" from the call
  // before, so the empty text proves that a terminator is written even when nothing is read.
  EXPECT_EQ(utf16_payload_text(text.data(), text.size(), 16, 10, out.data(), 8), 0u);
  EXPECT_STREQ(out.data(), "");
}
