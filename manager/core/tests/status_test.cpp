// The status line's sentences: why "Upload" is disabled, and what each action did.
#include <gtest/gtest.h>

#include <string>

#include "app.h"
#include "file_service.h"
#include "inspection.h"
#include "status.h"

namespace {

// Builds the result of a file that did open. Every field not set here is zero from the braces. A
// size of 0 is a valid argument: the cases below use it for a size that could not be read.
inspection_t file(uint8_t type, uint64_t size) {
  inspection_t f{};
  f.opened = true;
  f.open_code = FILE_SUCCESS;
  f.type = type;
  f.size = size;
  return f;
}

// Leaves opened false through the zeroed braces, so upload_rule_text has to choose its sentence
// from open_code alone.
inspection_t unopened(uint32_t code) {
  inspection_t f{};
  f.type = TYPE_NONE;
  f.open_code = code;
  return f;
}

// The rows also fix which reason wins. A file that cannot be opened is reported as such even with
// slot 0 and TYPE_NONE, where an opened soundbank gets the request to select a slot. Slot 11 with
// TYPE_NONE instead counts as a selected slot that takes no upload.
TEST(UploadRuleText, SaysWhyUploadIsDisabledOrThatItIsReady) {
  const struct {
    inspection_t file;
    uint32_t slot;
    uint8_t slot_type;
    // Bytes, like the file's size, and a file of exactly this size fits: 2048 into 2048 is ready.
    // Sizes in the refusal round up, so 2050 bytes read 3 KiB against 2 KiB and not the same
    // figure twice.
    uint64_t slot_size;
    const char* text;
  } cases[] = {
      {unopened(FILE_NO_FILE), 3, TYPE_PRESET, 2048,
       "The file cannot be opened: there is no such file."},
      {unopened(FILE_NO_PATH), 3, TYPE_PRESET, 2048,
       "The file cannot be opened: its folder does not exist."},
      {unopened(FILE_NO_ACCESS), 0, TYPE_NONE, 0,
       "The file cannot be opened: it may not be read, or it is not a file."},
      {unopened(FILE_LOCKED), 3, TYPE_PRESET, 2048,
       "The file cannot be opened: another program holds it."},
      {file(TYPE_NONE, 3), 3, TYPE_PRESET, 2048,
       "The file is not recognised: it is no firmware image, soundbank or QVP preset."},
      {file(TYPE_PRESET, 0), 3, TYPE_PRESET, 2048, "The file's size could not be read."},
      {file(TYPE_SOUNDBANK, 3000), 0, TYPE_NONE, 0,
       "The file is a soundbank: select a slot to upload it into."},
      {file(TYPE_PRESET, 2000), 11, TYPE_NONE, 0, "Slot 11 takes no upload: select another slot."},
      {file(TYPE_SOUNDBANK, 3000), 3, TYPE_PRESET, 131072,
       "The file is a soundbank; slot 3 takes presets."},
      {file(TYPE_PRESET, 2000), 1, TYPE_FIRMWARE, 2097152,
       "The file is a QVP preset; slot 1 takes firmware."},
      {file(TYPE_FIRMWARE, 8192), 2, TYPE_SOUNDBANK, 14680064,
       "The file is a firmware image; slot 2 takes soundbanks."},
      {file(TYPE_PRESET, 2050), 3, TYPE_PRESET, 2048,
       "The file (3 KiB) is larger than slot 3 (2 KiB)."},
      {file(TYPE_PRESET, 131074), 3, TYPE_PRESET, 131072,
       "The file (129 KiB) is larger than slot 3 (128 KiB)."},
      {file(TYPE_PRESET, 2048), 3, TYPE_PRESET, 2048, "Ready to upload a QVP preset into slot 3."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(upload_rule_text(c.file, c.slot, c.slot_type, c.slot_size), c.text) << c.text;
  }
}

TEST(StatusTexts, ActionsAndBoardLists) {
  EXPECT_EQ(uploaded_text("/home/u/presets/Warm Pad.qvp", 3, "1/1: V7 Board"),
            "Uploaded \"Warm Pad.qvp\" into slot 3 of 1/1: V7 Board.");
  // Backslashes part folders as slashes do, and the extension stays in the name, unlike in
  // preset_base_name.
  EXPECT_EQ(uploaded_text("D:\\fw\\v2.bin", 1, "2/2: B"),
            "Uploaded \"v2.bin\" into slot 1 of 2/2: B.");
  EXPECT_EQ(verified_text(4), "Slot 4 passed verification.");
  EXPECT_EQ(cleared_text(4), "Slot 4 was cleared.");
  // Zero has its own wording, and only a count of one takes the singular.
  EXPECT_EQ(boards_found_text(0), "No board found.");
  EXPECT_EQ(boards_found_text(1), "1 board found.");
  EXPECT_EQ(boards_found_text(2), "2 boards found.");
  EXPECT_EQ(boards_changed_text(2, false),
            "A device was plugged in or out: 2 boards are attached.");
  EXPECT_EQ(boards_changed_text(1, false), "A device was plugged in or out: 1 board is attached.");
  // The flag says that the selected board is gone, which replaces the opening about a device being
  // plugged in or out.
  EXPECT_EQ(boards_changed_text(0, true), "The selected board is gone; no board is attached.");
}

}  // namespace
