// The enabling rules over the remembered choice.
#include <gtest/gtest.h>

#include "app.h"
#include "choice.h"

// The choice outlives a single test, so it is reset on both sides: no test inherits a selection or
// leaves one behind.
class Choice : public ::testing::Test {
 protected:
  void SetUp() override { choice_reset(); }
  void TearDown() override { choice_reset(); }
};

TEST_F(Choice, StartsWithNothingChosen) {
  const choice_t& c = remembered_choice();
  EXPECT_EQ(c.chosen_slot_type, TYPE_NONE);
  EXPECT_EQ(c.chosen_slot_size, 0u);
  EXPECT_EQ(c.chosen_file_type, TYPE_NONE);
  EXPECT_EQ(c.chosen_file_size, 0u);
  EXPECT_FALSE(choice_actions_enabled());
  EXPECT_FALSE(choice_upload_enabled());
}

// Actions need a slot type other than TYPE_NONE and a slot size above 0. Upload also needs the
// file's type to equal the slot's and its size to be from 1 up to the slot's: 2048 bytes fit a
// slot of 2048, 2050 do not.
TEST_F(Choice, EnablesActionsAndUploadByTypeAndSize) {
  const struct {
    uint8_t slot_type;
    uint64_t slot_size;
    uint8_t file_type;
    uint64_t file_size;
    bool actions;
    bool upload;
  } cases[] = {
      {TYPE_PRESET, 2048, TYPE_PRESET, 2000, true, true},
      {TYPE_PRESET, 2048, TYPE_PRESET, 2048, true, true},
      {TYPE_PRESET, 2048, TYPE_PRESET, 2050, true, false},
      {TYPE_FIRMWARE, 2048, TYPE_PRESET, 2000, true, false},
      {TYPE_PRESET, 0, TYPE_PRESET, 0, false, false},  // a ROM slot
      {TYPE_NONE, 2048, TYPE_NONE, 2000, false, false},
      {TYPE_SOUNDBANK, 1 << 20, TYPE_NONE, 100, true, false},
      {TYPE_SOUNDBANK, 1 << 20, TYPE_SOUNDBANK, 0, true, false},
      {7, 4096, 7, 100, true, true},  // an unnamed type still matches itself
  };
  for (const auto& c : cases) {
    // All four values are given, so no row depends on the one before it.
    choice_update(&c.slot_type, &c.slot_size, &c.file_type, &c.file_size);
    EXPECT_EQ(choice_actions_enabled(), c.actions) << int(c.slot_type) << " " << c.slot_size;
    EXPECT_EQ(choice_upload_enabled(), c.upload)
        << int(c.slot_type) << " " << c.slot_size << " " << int(c.file_type) << " " << c.file_size;
  }
}

TEST_F(Choice, KeepsWhatIsNotGiven) {
  const uint8_t preset = TYPE_PRESET;
  const uint64_t slot = 2048, file = 100;
  // A null pointer leaves its field as it was. The file alone enables nothing; adding the slot
  // enables the upload without naming the file again.
  choice_update(nullptr, nullptr, &preset, &file);
  EXPECT_FALSE(choice_upload_enabled());
  choice_update(&preset, &slot, nullptr, nullptr);
  EXPECT_TRUE(choice_upload_enabled());
  // A new board selection resets the slot half only.
  const uint8_t none = TYPE_NONE;
  const uint64_t zero = 0;
  choice_update(&none, &zero, nullptr, nullptr);
  EXPECT_FALSE(choice_actions_enabled());
  EXPECT_EQ(remembered_choice().chosen_file_type, TYPE_PRESET);
  EXPECT_EQ(remembered_choice().chosen_file_size, 100u);
}
