// The board list and the slot table as read from virtual boards.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "app.h"
#include "board_rig.h"
#include "choice.h"
#include "slot_table.h"
#include "temp_dir.h"
#include "transfer.h"

namespace {

constexpr uint32_t kUnit = 0x10000;

vboard::Range range(uint32_t start_units, uint32_t end_units, uint16_t kind, const char* name) {
  return {start_units * kUnit, end_units * kUnit, kind, name};
}

std::string cell(const App& app, uint32_t column, uint32_t row) {
  cell_t c = slot_cell_data_for(&app, column, row);
  return c.text != nullptr ? c.text : "<none>";
}

// A soundbank image whose source name is `name`, `bytes` long.
std::vector<uint8_t> soundbank(const std::string& name, const std::string& version, size_t bytes) {
  std::vector<uint8_t> f(bytes, 0);
  f[0] = 'B';
  f[1] = 'a';
  std::memcpy(f.data() + 18, name.data(), name.size());
  std::memcpy(f.data() + 136, version.data(), version.size());
  return f;
}

uint32_t upload(BoardRig& rig, const std::string& path, uint8_t slot) {
  _upload_t record{};
  record.app = &rig.app;
  record.path = path;
  record.slot_index = slot;
  return upload_work(&record);
}

}  // namespace

TEST(SlotTable, ShowsEveryColumnWithItsAlignment) {
  vboard::BoardConfig config;
  config.ranges = {range(0, 16, 1, "Firmware"), range(16, 17, 0, "Preset 1"),
                   range(17, 17, 0, "Boot"), range(18, 26, 18, "Soundbank"),
                   range(26, 27, 9, "Odd")};
  BoardRig rig(config);
  TempDir dir;
  ASSERT_EQ(upload(rig, dir.Write("b.bin", soundbank("D:\\src\\Grand.sf2", "2.0b", 4000)), 3), 0u);
  fill_slots_for(&rig.app, 0);
  const App& app = rig.app;
  ASSERT_EQ(slot_row_count(&app), 5u);

  const char* rows[][6] = {
      {"1", "Firmware", "Firmware", "2 MiB", "", ""},
      {"2", "Preset 1", "Preset", "128 KiB", "", ""},
      {"3", "Boot", "Preset", "ROM", "", ""},
      {"4", "Soundbank", "Soundbank", "1 MiB", "Grand", "2.0b"},
      {"5", "Odd", "Unknown", "128 KiB", "", ""},
  };
  for (uint32_t r = 0; r < 5; ++r) {
    for (uint32_t c = 0; c < 6; ++c) {
      EXPECT_EQ(cell(app, c, r), rows[r][c]) << "row " << r << " column " << c;
    }
  }
  EXPECT_EQ(app.slots[3].content_length, 64u * 256 / 2);  // one whole block was written
  EXPECT_EQ(app.slots[3].start, 18 * kUnit);
  EXPECT_EQ(app.slots[3].end, 26 * kUnit);
  EXPECT_EQ(app.slots[3].size, 16 * kUnit);
  const cell_align aligns[] = {cell_align::right, cell_align::left, cell_align::center,
                               cell_align::right, cell_align::left, cell_align::left};
  for (uint32_t c = 0; c < 6; ++c) {
    EXPECT_EQ(slot_cell_data_for(&app, c, 0).align, aligns[c]) << c;
  }
  EXPECT_EQ(slot_cell_data_for(&app, 6, 0).text, nullptr);
  EXPECT_EQ(slot_cell_data_for(&app, 0, 5).text, nullptr);

  // A ROM slot offers nothing even when selected; a real one offers its type and size.
  uint8_t type;
  uint64_t size;
  slot_choice(&app, 2, &type, &size);
  EXPECT_EQ(size, 0u);
  slot_choice(&app, 1, &type, &size);
  EXPECT_EQ(type, TYPE_PRESET);
  EXPECT_EQ(size, 2u * kUnit);
}

TEST(SlotTable, ShowsAtMost16Of20Ranges) {
  vboard::BoardConfig config;
  for (uint32_t i = 0; i < 20; ++i) {
    config.ranges.push_back(range(i, i + 1, 0, "P"));
  }
  BoardRig rig(config);
  fill_slots_for(&rig.app, 0);
  EXPECT_EQ(rig.app.slot_count, 16u);
  EXPECT_EQ(rig.logs[0].Count(CMD_SLOT_INFO), 16u);
  EXPECT_EQ(cell(rig.app, 0, 15), "16");
}

TEST(SlotTable, ContentThatRunsOnPointsAtTheSlotWhereItBegins) {
  // Slot 1 holds three units of content from unit 1; slots 2 and 3 start inside it,
  // slot 4 right at its end.
  vboard::BoardConfig config;
  config.ranges = {range(1, 4, 18, "Bank"), range(2, 3, 0, "Inner A"), range(3, 4, 0, "Inner B"),
                   range(4, 5, 0, "After")};
  BoardRig rig(config);
  TempDir dir;
  ASSERT_EQ(upload(rig, dir.Write("b.bin", soundbank("Long", "1", 6 * kUnit)), 0), 0u);
  rig.logs[0].commands.clear();
  fill_slots_for(&rig.app, 0);
  const App& app = rig.app;
  EXPECT_EQ(app.slots[0].content_length, 3 * kUnit);
  EXPECT_EQ(app.slots[0].continued_from, 0u);
  EXPECT_EQ(app.slots[1].continued_from, 1u);
  EXPECT_EQ(app.slots[2].continued_from, 1u);
  EXPECT_EQ(app.slots[3].continued_from, 0u);
  EXPECT_EQ(cell(app, 4, 1), "^Long");
  EXPECT_EQ(cell(app, 5, 1), "");
  EXPECT_EQ(cell(app, 4, 2), "^Long");
  EXPECT_EQ(cell(app, 4, 3), "");
  // Slots 1 and 4 are asked, the covered ones are not.
  EXPECT_EQ(rig.logs[0].Count(CMD_SLOT_INFO), 2u);
  uint8_t type;
  uint64_t size;
  slot_choice(&app, 1, &type, &size);
  EXPECT_EQ(type, TYPE_NONE);
  EXPECT_EQ(size, 0u);
}

// A content runs upward from where it begins: a later row whose range lies below the
// owner's start is never covered by it, whatever the owner holds.
TEST(SlotTable, ARangeBelowTheOwnersStartIsNoContinuation) {
  vboard::BoardConfig config;
  config.ranges = {range(4, 6, 18, "Bank"), range(1, 2, 0, "Low A"), range(6, 7, 0, "Empty"),
                   range(2, 3, 0, "Low B")};
  BoardRig rig(config);
  TempDir dir;
  ASSERT_EQ(upload(rig, dir.Write("b.bin", soundbank("Long", "1", 2 * kUnit)), 0), 0u);
  rig.logs[0].commands.clear();
  fill_slots_for(&rig.app, 0);
  const App& app = rig.app;
  ASSERT_EQ(app.slot_count, 4u);
  EXPECT_EQ(app.slots[0].content_length, kUnit);
  // Below a slot with content, and below one that holds nothing.
  EXPECT_EQ(app.slots[1].continued_from, 0u);
  EXPECT_EQ(app.slots[3].continued_from, 0u);
  EXPECT_EQ(cell(app, 4, 1), "");
  EXPECT_EQ(cell(app, 4, 3), "");
  EXPECT_EQ(rig.logs[0].Count(CMD_SLOT_INFO), 4u);
  uint8_t type;
  uint64_t size;
  slot_choice(&app, 3, &type, &size);
  EXPECT_EQ(type, TYPE_PRESET);
}

TEST(SlotTable, ASlotWhoseInfoFailsIsEmptyAndContinuesNothing) {
  vboard::BoardConfig config;
  config.ranges = {range(1, 4, 18, "Bank"), range(2, 3, 0, "Inner A"), range(4, 5, 0, "After")};
  // The same upload on a twin board tells which exchange asks slot 1: its answer
  // carries status 5, and the next one is cut short.
  BoardRig probe(config);
  TempDir dir;
  std::string path = dir.Write("b.bin", soundbank("Long", "1", 6 * kUnit));
  ASSERT_EQ(upload(probe, path, 0), 0u);
  const uint32_t first_info = probe.board().ExchangeCount() + 1;

  config.faults = {{vboard::FaultKind::Status, first_info, 5},
                   {vboard::FaultKind::ShortResponse, first_info + 1}};
  BoardRig rig(config);
  ASSERT_EQ(upload(rig, path, 0), 0u);
  fill_slots_for(&rig.app, 0);
  const App& app = rig.app;
  ASSERT_EQ(app.slot_count, 3u);
  EXPECT_EQ(app.slots[0].content_length, 0u);
  EXPECT_STREQ(app.slots[0].content, "");
  EXPECT_STREQ(app.slots[0].version, "");
  EXPECT_EQ(app.slots[1].continued_from, 0u);
  EXPECT_EQ(app.slots[1].content_length, 0u);
  EXPECT_EQ(rig.logs[0].Count(CMD_SLOT_INFO), 3u);
  // The connection stays usable: only answers were refused.
  EXPECT_TRUE(rig.app.devices[0]->IsConnected());
}

TEST(SlotTable, BoardWithoutProgrammerShowsFirmwareButNoSlots) {
  vboard::BoardConfig config = vboard::DefaultConfig();
  config.faults = {{vboard::FaultKind::BadRangeTable, 1}};
  BoardRig rig(config);
  ASSERT_EQ(rig.app.board_count, 1u);
  EXPECT_EQ(rig.app.programmers[0], nullptr);
  char name[64], version[8];
  EXPECT_TRUE(read_device_info(rig.app.devices[0], name, version));
  EXPECT_STREQ(name, "V7 Virtual Firmware");
  EXPECT_STREQ(version, "1.00");
  fill_slots_for(&rig.app, 0);
  EXPECT_EQ(rig.app.slot_count, 0u);
}

TEST(SlotTable, NoBoardSelectedAsksNothing) {
  BoardRig rig(vboard::DefaultConfig());
  for (int popup : {-1, 1, 200}) {
    EXPECT_EQ(selected_board(&rig.app, popup), NO_INDEX) << popup;
    fill_slots_for(&rig.app, selected_board(&rig.app, popup));
    EXPECT_EQ(rig.app.slot_count, 0u);
  }
  EXPECT_EQ(selected_board(&rig.app, 0), 0u);
  EXPECT_TRUE(rig.logs[0].commands.empty());
  // A refill after a full table empties every record first.
  fill_slots_for(&rig.app, 0);
  EXPECT_EQ(rig.app.slot_count, 10u);
  fill_slots_for(&rig.app, NO_INDEX);
  EXPECT_EQ(rig.app.slot_count, 0u);
  EXPECT_EQ(rig.app.slots[9].size, 0u);
  EXPECT_STREQ(rig.app.slots[0].name, "");
}

TEST(DeviceInfo, AcceptsOnlyAStatusZeroAnswerOfMoreThan8Words) {
  const struct {
    vboard::FaultKind kind;
    bool accepted;
  } cases[] = {
      {vboard::FaultKind::Status, false},
      {vboard::FaultKind::ShortResponse, false},
      {vboard::FaultKind::ForeignMagic, false},
      {vboard::FaultKind::FailTransfer, false},
  };
  for (const auto& c : cases) {
    vboard::BoardConfig config = vboard::DefaultConfig();
    config.faults = {{c.kind, 2, 5}};
    BoardRig rig(config);
    char name[64], version[8];
    std::memset(name, 'x', sizeof name);
    std::memset(version, 'x', sizeof version);
    EXPECT_EQ(read_device_info(rig.app.devices[0], name, version), c.accepted);
    EXPECT_STREQ(name, "");
    EXPECT_STREQ(version, "");
  }
}

TEST(DeviceInfo, CutsNameAndVersionToTheirFields) {
  vboard::BoardConfig config = vboard::DefaultConfig();
  config.firmwareName = std::string(100, 'F');
  config.firmwareVersion = "12345678";
  config.shortForm = true;
  BoardRig rig(config);
  char name[64], version[8];
  ASSERT_TRUE(read_device_info(rig.app.devices[0], name, version));
  EXPECT_EQ(std::string(name), std::string(63, 'F'));
  EXPECT_STREQ(version, "1234");
}

namespace {

// A connection that answers each command with a fixed payload: what a board may send
// and the virtual board never does. Each payload lives in a buffer of exactly its size,
// so a read past it is caught by the address sanitizer.
class FixedAnswers : public LumoRpc::UsbDevice {
 public:
  uint16_t GetVendorId() override { return 0; }
  uint16_t GetProductId() override { return 0; }
  uint16_t GetDeviceRelease() override { return 0; }
  const char* GetManufacturer() override { return nullptr; }
  const char* GetProduct() override { return nullptr; }
  const char* GetSerialNumber() override { return nullptr; }
  bool IsConnected() override { return true; }
  bool Call(uint16_t command, const void*, uint32_t, const void*, uint32_t, uint32_t) override {
    auto found = answers.find(command);
    current_ = found != answers.end() ? found->second : std::vector<uint8_t>{};
    return true;
  }
  uint32_t GetResponseLength() override { return static_cast<uint32_t>(current_.size() / 2); }
  const uint8_t* GetResponseData() override { return current_.data(); }
  uint16_t GetResponseStatus() override { return 0; }

  std::map<uint16_t, std::vector<uint8_t>> answers;

 private:
  std::vector<uint8_t> current_;
};

void put_units(std::vector<uint8_t>& p, size_t count, uint16_t unit) {
  for (size_t i = 0; i < count; ++i) {
    p.push_back(static_cast<uint8_t>(unit));
    p.push_back(static_cast<uint8_t>(unit >> 8));
  }
}

std::vector<uint8_t> units(size_t count, uint16_t unit) {
  std::vector<uint8_t> p;
  put_units(p, count, unit);
  return p;
}

}  // namespace

TEST(DeviceInfo, NeverReadsPastAPayloadWithoutNul) {
  FixedAnswers board;
  char name[64], version[8];
  // 9 words: the version, 4 unread bytes and one name character, no NUL anywhere.
  board.answers[CMD_DEVICE_INFO] = units(9, 'A');
  ASSERT_TRUE(read_device_info(&board, name, version));
  EXPECT_STREQ(name, "A");
  EXPECT_STREQ(version, "AAAA");
  board.answers[CMD_DEVICE_INFO] = units(8, 'A');
  EXPECT_FALSE(read_device_info(&board, name, version));
  // A long name without NUL is cut to its field.
  board.answers[CMD_DEVICE_INFO] = units(200, 'N');
  ASSERT_TRUE(read_device_info(&board, name, version));
  EXPECT_EQ(std::string(name), std::string(63, 'N'));
}

namespace {

// A board of FixedAnswers behind the rig's factory, with a layout-1 table of preset
// ranges named "Scripted" and chunks of 256 words.
struct FixedSlots {
  explicit FixedSlots(std::initializer_list<std::pair<uint16_t, uint16_t>> unit_ranges) {
    std::vector<uint8_t> table = {0x00, 0x01, static_cast<uint8_t>(unit_ranges.size()), 0, 1, 0,
                                  0,    0};
    for (auto [start, end] : unit_ranges) {
      put_units(table, 1, start);
      put_units(table, 1, end);
      table.resize(table.size() + 8, 0);  // kind 0 and the unread bytes
      const char range_name[12] = {'S', 'c', 'r', 'i', 'p', 't', 'e', 'd'};
      table.insert(table.end(), range_name, range_name + 12);
    }
    board.answers[CMD_PROG_INFO] = table;
  }
  // Opens the board as the refresh does and fills the table from it.
  const App& fill() {
    App& app = rig.app;
    app.devices[0] = &board;
    app.programmers[0] = app.factory->CreateProgrammer(&board);
    EXPECT_NE(app.programmers[0], nullptr);
    app.board_count = app.programmers[0] != nullptr ? 1 : 0;
    fill_slots_for(&app, 0);
    return app;
  }
  // Handed back before the rig releases what it opened: the fixture is not counted.
  ~FixedSlots() {
    App& app = rig.app;
    if (app.programmers[0] != nullptr) {
      app.programmers[0]->Release();
    }
    app.programmers[0] = nullptr;
    app.devices[0] = nullptr;
    app.board_count = 0;
  }

  FixedAnswers board;
  BoardRig rig{std::vector<vboard::BoardConfig>{}};
};

// The slot answer: six version characters, the content length, then `name` units.
std::vector<uint8_t> slot_answer(uint32_t length_words, size_t name_units, uint16_t unit) {
  std::vector<uint8_t> info = units(6, 'V');
  for (int i = 0; i < 4; ++i) {
    info.push_back(static_cast<uint8_t>(length_words >> (8 * i)));
  }
  put_units(info, name_units, unit);
  return info;
}

}  // namespace

TEST(SlotTable, NeverReadsPastASlotAnswerWithoutNul) {
  FixedSlots fixed({{1, 2}});
  fixed.board.answers[CMD_SLOT_INFO] = slot_answer(5, 8, 'S');  // the name runs to the end
  const App& app = fixed.fill();
  EXPECT_EQ(app.slot_count, 1u);
  EXPECT_STREQ(app.slots[0].name, "Scripted");
  EXPECT_STREQ(app.slots[0].content, "SSSSSSSS");
  EXPECT_STREQ(app.slots[0].version, "VVVVVV");
  EXPECT_EQ(app.slots[0].content_length, 5u);
}

// The content holds at most 127 characters, and so does the "^" row of its continuation.
TEST(SlotTable, LongContentNameIsCutInItsRowAndInTheContinuation) {
  FixedSlots fixed({{1, 2}, {2, 3}});
  fixed.board.answers[CMD_SLOT_INFO] = slot_answer(0x20000, 200, 'L');
  const App& app = fixed.fill();
  ASSERT_EQ(app.slot_count, 2u);
  EXPECT_EQ(std::string(app.slots[0].content), std::string(127, 'L'));
  EXPECT_EQ(app.slots[1].continued_from, 1u);
  EXPECT_EQ(std::string(app.slots[1].content), "^" + std::string(126, 'L'));
  EXPECT_STREQ(app.slots[1].version, "");
}

// Cut to fit after the "^", the owner's content still ends on a whole character.
TEST(SlotTable, ContinuationKeepsWholeCharactersOfTheOwnersContent) {
  FixedSlots fixed({{1, 2}, {2, 3}});
  std::vector<uint8_t> info = slot_answer(0x20000, 1, 'a');
  put_units(info, 100, 0x00E9);  // e acute: two bytes each
  fixed.board.answers[CMD_SLOT_INFO] = info;
  const App& app = fixed.fill();
  std::string e_acute_63;
  for (int i = 0; i < 63; ++i) {
    e_acute_63 += "\xC3\xA9";
  }
  ASSERT_EQ(std::string(app.slots[0].content), "a" + e_acute_63);  // 127 bytes
  EXPECT_EQ(std::string(app.slots[1].content), "^a" + e_acute_63.substr(0, 124));
}

TEST(BoardList, OpensUpTo32BoardsAndNamesThem) {
  std::vector<vboard::BoardConfig> configs(33, vboard::DefaultConfig());
  configs[1].product.reset();
  BoardRig rig(configs);
  ASSERT_EQ(rig.app.board_count, 32u);
  char text[48];
  board_entry_text(0, rig.app.board_count, rig.app.devices[0]->GetProduct(), text);
  EXPECT_STREQ(text, "1/32: V7 Virtual Board");
  board_entry_text(1, rig.app.board_count, rig.app.devices[1]->GetProduct(), text);
  EXPECT_STREQ(text, "2/32: (null)");
  for (uint32_t i = 0; i < 32; ++i) {
    EXPECT_NE(rig.app.programmers[i], nullptr) << i;
  }
  EXPECT_TRUE(rig.logs[32].commands.empty());  // the 33rd board is not looked at
  // A refresh without a factory releases everything.
  refresh_devices(&rig.app, nullptr);
  EXPECT_EQ(rig.app.board_count, 0u);
  EXPECT_EQ(rig.app.devices[0], nullptr);
  EXPECT_EQ(rig.app.enumerator, nullptr);
}
