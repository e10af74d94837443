// Every fault the virtual board can make, at every exchange of a refresh, an upload, a
// verification and a removal, through the real device link: nothing crashes or hangs,
// every result is true, and a slot ends complete or cleared, or the user is told.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "app.h"
#include "fault_link.h"
#include "slot_table.h"
#include "transfer.h"

namespace {

using vboard::FaultKind;

constexpr uint16_t kChunkWords = 64;
constexpr size_t kBlockBytes = 64 * kChunkWords;
constexpr size_t kSlot = 1;       // the firmware slot
constexpr uint16_t kRefusal = 9;  // the status of a Status fault

vboard::BoardConfig matrix_board() {
  vboard::BoardConfig c;
  c.serial = "MX0001";
  c.chunkWords = kChunkWords;
  c.ranges = {{0, 0x10000, 0, "Preset 1"}, {0x10000, 0x20000, 1, "Firmware"}};
  return c;
}

// Three blocks of firmware image named "MX Firmware".
std::vector<uint8_t> firmware_file() {
  std::vector<uint8_t> b(3 * kBlockBytes);
  for (size_t i = 0; i < b.size(); ++i) {
    b[i] = static_cast<uint8_t>(i * 13 + 7);
  }
  b[0] = 'R';
  b[1] = 'D';
  std::memset(b.data() + 42, 0, 64);
  std::memcpy(b.data() + 42, "MX Firmware", 11);
  b[2046] = 0x00;
  b[2047] = 0x04;
  std::memcpy(b.data() + 2048, "1.23", 4);
  return b;
}

std::vector<uint8_t> flashed_image() {
  std::vector<uint8_t> image(0x20000, 0xFF);
  std::vector<uint8_t> file = firmware_file();
  std::copy(file.begin(), file.end(), image.begin());
  return image;
}

std::vector<uint8_t> cleared_image() {
  std::vector<uint8_t> image(0x20000, 0xFF);
  std::fill_n(image.begin(), kBlockBytes, 0);
  return image;
}

// The exchanges, counted from the board's first: the refresh reads the range table (1),
// the firmware (2) and both slots (3, 4); an upload of three blocks is Begin (5), the
// blocks (6 to 8), End (9) and Finish (10), and the slots are read again (11, 12); a
// verification or a removal follows it.
enum class Phase { refresh, upload, verify, remove };

enum Outcome {
  // After a refresh.
  LISTED,       // the board, its firmware and both slots
  NO_FIRMWARE,  // the board and its slots; the firmware boxes stay empty
  NO_SLOTS,     // the board without slots
  // After a task.
  DONE,     // the upload wrote the whole file, the slot passed, the removal cleared it
  CLEARED,  // the task failed and its slot was cleared
  TOLD,     // the task failed and the slot could not be cleared: the user is told
};

const char* outcome_name(int o) {
  const char* names[] = {"LISTED", "NO_FIRMWARE", "NO_SLOTS", "DONE", "CLEARED", "TOLD"};
  return names[o];
}

constexpr FaultKind kKinds[] = {
    FaultKind::FailTransfer,  FaultKind::Unplug,           FaultKind::ForeignMagic,
    FaultKind::ShortResponse, FaultKind::Status,           FaultKind::BadRangeTable,
    FaultKind::FailRequest,   FaultKind::FailContinuation, FaultKind::Silent,
};
constexpr size_t kKindCount = sizeof kKinds / sizeof kKinds[0];

const char* kind_name(FaultKind k) {
  const char* names[] = {"FailTransfer",  "Unplug",           "ForeignMagic",
                         "ShortResponse", "Status",           "BadRangeTable",
                         "FailRequest",   "FailContinuation", "Silent"};
  return names[static_cast<int>(k)];
}

struct Row {
  Phase phase;
  const char* step;
  uint32_t exchange;
  // One outcome per fault kind, in the order of kKinds.
  Outcome outcome[kKindCount];
};

// clang-format off
// A response with a foreign word where the form is told only loses its payload, and a
// fault on the continuation of an answer touches only answers longer than one read:
// neither spoils a step of the write sequence. A refresh reads the range table without
// its status. A removal that fails is reported and not tried again; a failed task's
// removal opens a latched board again first.
//                                                       FailTransfer Unplug  ForeignMagic ShortResponse Status  BadRangeTable FailRequest FailContinuation Silent
const Row kMatrix[] = {
    {Phase::refresh, "range table",   1, {NO_SLOTS, NO_SLOTS, NO_SLOTS,    NO_SLOTS,    LISTED,      NO_SLOTS, NO_SLOTS, LISTED,   NO_SLOTS}},
    {Phase::refresh, "firmware",      2, {NO_SLOTS, NO_SLOTS, NO_FIRMWARE, NO_FIRMWARE, NO_FIRMWARE, LISTED,   NO_SLOTS, LISTED,   NO_SLOTS}},
    // A slot whose answer is lost shows no content, which is what the empty slot holds.
    {Phase::refresh, "first slot",    3, {LISTED,   LISTED,   LISTED,      LISTED,      LISTED,      LISTED,   LISTED,   LISTED,   LISTED}},
    {Phase::refresh, "last slot",     4, {LISTED,   LISTED,   LISTED,      LISTED,      LISTED,      LISTED,   LISTED,   LISTED,   LISTED}},
    {Phase::upload,  "Begin",         5, {CLEARED,  TOLD,     DONE,        CLEARED,     CLEARED,     DONE,     CLEARED,  DONE,     CLEARED}},
    {Phase::upload,  "first block",   6, {CLEARED,  TOLD,     DONE,        CLEARED,     CLEARED,     DONE,     CLEARED,  DONE,     CLEARED}},
    {Phase::upload,  "middle block",  7, {CLEARED,  TOLD,     DONE,        CLEARED,     CLEARED,     DONE,     CLEARED,  DONE,     CLEARED}},
    {Phase::upload,  "last block",    8, {CLEARED,  TOLD,     DONE,        CLEARED,     CLEARED,     DONE,     CLEARED,  DONE,     CLEARED}},
    {Phase::upload,  "End",           9, {CLEARED,  TOLD,     DONE,        CLEARED,     CLEARED,     DONE,     CLEARED,  DONE,     CLEARED}},
    {Phase::upload,  "Finish",       10, {CLEARED,  TOLD,     DONE,        CLEARED,     CLEARED,     DONE,     CLEARED,  DONE,     CLEARED}},
    {Phase::verify,  "verification", 13, {CLEARED,  TOLD,     DONE,        CLEARED,     CLEARED,     DONE,     CLEARED,  DONE,     CLEARED}},
    {Phase::remove,  "Begin",        13, {TOLD,     TOLD,     DONE,        TOLD,        TOLD,        DONE,     TOLD,     DONE,     TOLD}},
    {Phase::remove,  "block",        14, {TOLD,     TOLD,     DONE,        TOLD,        TOLD,        DONE,     TOLD,     DONE,     TOLD}},
    {Phase::remove,  "End",          15, {TOLD,     TOLD,     DONE,        TOLD,        TOLD,        DONE,     TOLD,     DONE,     TOLD}},
    {Phase::remove,  "Finish",       16, {TOLD,     TOLD,     DONE,        TOLD,        TOLD,        DONE,     TOLD,     DONE,     TOLD}},
};
// clang-format on

// The manager's steps on one board, as the window takes them, with every outcome read
// back from the board.
class Manager {
 public:
  explicit Manager(FaultLink& link) : link_(link) {
    refresh_devices(&app_, link.factory());
    quicken();
    if (app_.board_count > 0) {
      firmware_ = read_device_info(app_.devices[0], fw_name_, fw_version_);
    }
    fill_slots_for(&app_, 0);
  }
  ~Manager() { refresh_devices(&app_, nullptr); }

  Outcome refreshed() const {
    if (app_.slot_count == 0) {
      return NO_SLOTS;
    }
    return firmware_ ? LISTED : NO_FIRMWARE;
  }

  // Uploads the firmware and settles the slot as the window's end function does.
  uint32_t upload(const std::string& path) {
    _upload_t record{};
    record.app = &app_;
    record.path = path;
    record.board_index = 0;
    record.slot_index = kSlot;
    const uint32_t result = upload_work(&record);
    settle(after_upload(result));
    return result;
  }

  uint32_t verify() {
    _verify_t record{&app_, 0, kSlot};
    const uint32_t result = verify_work(&record);
    settle(after_verify(result));
    return result;
  }

  uint32_t remove() {
    const uint32_t result = remove_slot_content(&app_, 0, kSlot);
    fill_slots_for(&app_, 0);
    told_ = result != REMOVE_OK;
    return result;
  }

  const App& app() const { return app_; }
  bool told() const { return told_; }
  bool cleared() const { return cleared_; }

 private:
  void quicken() {
    for (uint32_t i = 0; i < app_.board_count; ++i) {
      link_.quick_timeouts(app_.devices[i]);
    }
  }

  void settle(after_task after) {
    cleared_ = false;
    told_ = false;
    const bool reached = after != after_task::reopen_then_clear || reopen_board(&app_, 0);
    quicken();
    fill_slots_for(&app_, 0);
    if (after == after_task::keep) {
      return;
    }
    if (!reached || remove_slot_content(&app_, 0, kSlot) != REMOVE_OK) {
      told_ = true;
      return;
    }
    cleared_ = true;
    fill_slots_for(&app_, 0);
  }

  FaultLink& link_;
  App app_{};
  bool firmware_ = false;
  char fw_name_[64] = {};
  char fw_version_[8] = {};
  bool told_ = false;
  bool cleared_ = false;
};

class FaultMatrix : public ::testing::TestWithParam<Row> {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("v7-fault-matrix-" + std::to_string(std::random_device()()));
    std::filesystem::create_directories(dir_);
    path_ = (dir_ / "fw.bin").string();
    std::vector<uint8_t> file = firmware_file();
    std::ofstream out(path_, std::ios::binary);
    out.write(reinterpret_cast<const char*>(file.data()),
              static_cast<std::streamsize>(file.size()));
    ASSERT_TRUE(out.good());
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  std::filesystem::path dir_;
  std::string path_;
};

TEST_P(FaultMatrix, EveryFaultKind) {
  const Row& row = GetParam();
  for (size_t k = 0; k < kKindCount; ++k) {
    const FaultKind kind = kKinds[k];
    SCOPED_TRACE(kind_name(kind));
    vboard::BoardConfig config = matrix_board();
    config.faults = {{kind, row.exchange, kRefusal}};
    FaultLink link(config);
    Manager m(link);
    int outcome = -1;
    if (row.phase == Phase::refresh) {
      outcome = m.refreshed();
      // What the table shows is the board's: the ranges' names, and no content.
      for (uint32_t i = 0; i < m.app().slot_count; ++i) {
        EXPECT_STREQ(m.app().slots[i].name, i == 0 ? "Preset 1" : "Firmware");
        EXPECT_STREQ(m.app().slots[i].content, "");
      }
    } else {
      ASSERT_EQ(m.refreshed(), LISTED);
      uint32_t result = 0;
      if (row.phase == Phase::upload) {
        result = m.upload(path_);
      } else {
        // A whole upload first; the fault lies after it.
        ASSERT_EQ(m.upload(path_), 0u);
        result = row.phase == Phase::verify ? m.verify() : m.remove();
      }
      const std::vector<uint8_t> flash = link.range(kSlot);
      const bool whole = flash == flashed_image();
      const bool zeroed = flash == cleared_image();
      if (result == 0) {
        // Success is claimed only for what the board holds.
        EXPECT_TRUE(row.phase == Phase::remove ? zeroed : whole);
        outcome = DONE;
      } else if (m.cleared()) {
        EXPECT_TRUE(zeroed);
        outcome = CLEARED;
      } else {
        EXPECT_TRUE(m.told());
        outcome = TOLD;
      }
      // The table says nothing false: either nothing, or what the slot now holds.
      if (m.app().slot_count > kSlot) {
        EXPECT_STREQ(m.app().slots[kSlot].content, whole ? "MX Firmware" : "")
            << "result " << result;
      }
    }
    EXPECT_EQ(std::string(outcome_name(outcome)), outcome_name(row.outcome[k]))
        << row.step << " (exchange " << row.exchange << ")";
  }
}

std::string row_name(const ::testing::TestParamInfo<Row>& info) {
  const char* phases[] = {"Refresh", "Upload", "Verify", "Remove"};
  std::string name =
      std::string(phases[static_cast<int>(info.param.phase)]) + "_" + info.param.step;
  std::replace(name.begin(), name.end(), ' ', '_');
  return name;
}

INSTANTIATE_TEST_SUITE_P(Steps, FaultMatrix, ::testing::ValuesIn(kMatrix), row_name);

}  // namespace
