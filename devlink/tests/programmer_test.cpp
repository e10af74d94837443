// The programmer over a scripted connection: the range-table request, both layouts and
// their size checks, entries and names, and the write-sequence commands.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ScriptedDevice.h"
#include "core/LumoProgrammer_Core.h"

namespace {

// start and end are the upper 16 bits of an address: 0x0012 stands for 0x120000. kind goes into
// the table only in layout 1.
struct Entry {
  uint16_t start;
  uint16_t end;
  uint16_t kind;
  Bytes name;  // up to 12 bytes, zero-padded
};

void Put16(Bytes& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}

// A range table; `count` may disagree with the entries given, to test the size check.
Bytes Table(uint16_t chunkWords, uint16_t count, uint16_t layout, const std::vector<Entry>& entries,
            size_t extraBytes = 0) {
  // The header is 8 bytes. An entry takes 24 bytes in layout 1 and 16 in layout 0, so two ranges
  // give 56 or 40 bytes.
  Bytes t;
  Put16(t, chunkWords);
  Put16(t, count);
  Put16(t, layout);
  Put16(t, 0xBEEF);  // not read
  for (const Entry& e : entries) {
    Put16(t, e.start);
    Put16(t, e.end);
    if (layout == 1) {
      Put16(t, e.kind);
      t.insert(t.end(), {0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6});  // not read
    }
    Bytes name = e.name;
    // Pads a short name with zeros and would cut a longer one, which keeps the entry size fixed.
    name.resize(12, 0);
    t.insert(t.end(), name.begin(), name.end());
  }
  t.resize(t.size() + extraBytes, 0);
  return t;
}

// Overwrites only the low byte of the layout word, leaving the entries as built, so that layout
// and size can contradict each other. The table is a copy; the caller's stays as it was.
Bytes WithLayout(Bytes table, uint8_t layout) {
  table[4] = layout;
  return table;
}

// The terminating NUL is not copied, so a name of 12 characters fills its field with no NUL at
// all.
Bytes Name(const char* text) {
  return Bytes(text, text + std::strlen(text));
}

const std::vector<Entry> kTwo = {{0x0000, 0x0010, 1, Name("Firmware")},
                                 {0x0012, 0x0080, 18, Name("Soundbank")}};

// Owns a scripted device and the programmer made on it. prog is null when the table was refused,
// so tests check it before use.
struct Programmer {
  ScriptedDevice dev;
  LumoRpc::LumoProgrammer* prog = nullptr;

  explicit Programmer(const Bytes& table) {
    // The answer must be queued first, because Create sends its request and reads the table before
    // it returns.
    dev.Respond(LongFrameWith(table));
    prog = LumoRpcCore::LumoProgrammer_Core::Create(&dev);
  }
  // The destructor body runs before the members are destroyed, so the programmer is released while
  // dev still exists.
  ~Programmer() {
    if (prog != nullptr) {
      prog->Release();
    }
  }
};

TEST(CreateProgrammer, SendsTheEighteenByteInfoFrame) {
  Programmer p(Table(32, 2, 1, kTwo));
  ASSERT_NE(p.prog, nullptr);
  // Sixteen header bytes and one argument word: command 0x1000 at offset 8, word count 1 at offset
  // 10, argument 1 at offset 16.
  const Bytes expected = {0x42, 0x55, 0x62, 0x75, 0x00, 0x00, 0x00, 0x00, 0x00,
                          0x10, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00};
  ASSERT_EQ(p.dev.writes.size(), 1u);
  EXPECT_EQ(p.dev.writes[0], expected);
  // A count of one means that the single Release in the fixture's destructor balances it.
  EXPECT_EQ(p.prog->GetRetainCount(), 1);
}

// rangeCount is compared only for accepted tables; refused ones leave it at 0.
struct TableCase {
  const char* name;
  Bytes table;
  bool accepted;
  uint32_t rangeCount;
};

class CreateProgrammerTable : public testing::TestWithParam<TableCase> {};

TEST_P(CreateProgrammerTable, SizeAndLayoutChecks) {
  const TableCase& c = GetParam();
  Programmer p(c.table);
  // A refused table has no programmer to ask, so the test must return before the calls below.
  if (!c.accepted) {
    EXPECT_EQ(p.prog, nullptr);
    return;
  }
  ASSERT_NE(p.prog, nullptr);
  EXPECT_EQ(p.prog->GetRangeCount(), c.rangeCount);
  EXPECT_EQ(p.prog->GetChunkWords(), 32u);
}

// The size must match exactly. Layout 1 with three ranges needs 8 + 3 * 24 = 80 bytes, so 56 are
// refused, and so are 58 for two ranges. Layout2 is padded to 56 bytes, a valid layout-1 size, so
// its refusal rests on the layout word. A table with no ranges is still valid in both layouts.
INSTANTIATE_TEST_SUITE_P(
    Tables, CreateProgrammerTable,
    testing::Values(TableCase{"Layout1TwoRangesIn56", Table(32, 2, 1, kTwo), true, 2},
                    TableCase{"Layout1TwoRangesIn58", Table(32, 2, 1, kTwo, 2), false, 0},
                    TableCase{"Layout1CountTooHigh", Table(32, 3, 1, kTwo), false, 0},
                    TableCase{"Layout0TwoRangesIn40", Table(32, 2, 0, kTwo), true, 2},
                    // Layout word 1 with the size of a layout-0 table.
                    TableCase{"Layout1In40Bytes", WithLayout(Table(32, 2, 0, kTwo), 1), false, 0},
                    TableCase{"Layout2", Table(32, 2, 2, {}, 48), false, 0},
                    TableCase{"Layout0NoRanges", Table(32, 0, 0, {}), true, 0},
                    TableCase{"Layout1NoRanges", Table(32, 0, 1, {}), true, 0},
                    TableCase{"ShorterThanHeader", Bytes{32, 0, 0, 0}, false, 0},
                    TableCase{"EmptyPayload", Bytes{}, false, 0}),
    CaseName);

// A failed read gives no programmer and also leaves the device disconnected.
TEST(CreateProgrammer, NoProgrammerWhenTheCallFails) {
  ScriptedDevice dev;
  dev.FailNextRead();
  EXPECT_EQ(LumoRpcCore::LumoProgrammer_Core::Create(&dev), nullptr);
  EXPECT_FALSE(dev.IsConnected());
}

TEST(CreateProgrammer, StatusIsNotConsulted) {
  ScriptedDevice dev;
  // The table is valid and only the status is non-zero, so success here shows that Create goes by
  // the payload.
  dev.Respond(LongFrameWith(Table(32, 2, 1, kTwo), 0x0009));
  LumoRpc::LumoProgrammer* prog = LumoRpcCore::LumoProgrammer_Core::Create(&dev);
  ASSERT_NE(prog, nullptr);
  prog->Release();
}

TEST(CreateProgrammer, RangesFromLayout1Entries) {
  const std::vector<Entry> entries = {
      {0x0012, 0x0014, 18, Name("ABCDEFGHIJKL")},         // 12 bytes, no NUL
      {0x0020, 0x0020, 0, Bytes{'A', 'B', 0, 'C', 'D'}},  // bytes after a NUL are dropped
      {0xFFFF, 0xFFFF, 0x1234, Name("")}};
  // A chunk size of 256 has a zero low byte, so the check at the end fails if the high byte is
  // ignored.
  Programmer p(Table(256, 3, 1, entries));
  ASSERT_NE(p.prog, nullptr);
  ASSERT_EQ(p.prog->GetRangeCount(), 3u);

  auto* r0 = p.prog->GetRange(0);
  EXPECT_EQ(r0->start, 0x12u * 65536);
  EXPECT_EQ(r0->end, 0x14u * 65536);
  EXPECT_EQ(r0->kind, 18u);
  // The array's last four elements are zero, so comparing 16 bytes also proves that the name is
  // terminated and padded after its 12 characters.
  const char expected0[16] = {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K', 'L'};
  EXPECT_EQ(0, std::memcmp(r0->name, expected0, 16));

  auto* r1 = p.prog->GetRange(1);
  EXPECT_EQ(r1->start, r1->end);
  const char expected1[16] = {'A', 'B'};
  EXPECT_EQ(0, std::memcmp(r1->name, expected1, 16));

  auto* r2 = p.prog->GetRange(2);
  // The highest start value still fits: 0xFFFF * 65536 is 0xFFFF0000, with no 32-bit overflow.
  EXPECT_EQ(r2->start, 0xFFFF0000u);
  EXPECT_EQ(r2->kind, 0x1234u);
  EXPECT_EQ(r2->name[0], '\0');

  // Valid indexes run from 0 to count - 1; both neighbours of that span give null.
  EXPECT_EQ(p.prog->GetRange(-1), nullptr);
  EXPECT_EQ(p.prog->GetRange(3), nullptr);
  EXPECT_EQ(r0->GetChunkWords(), 256u);
}

TEST(CreateProgrammer, Layout0HasKindZeroAndNamesAtOffsetFour) {
  // kTwo carries kinds 1 and 18, but layout 0 has no field for them, so the programmer has to
  // report 0. The second entry starts at 8 + 16 = 24 and its name at 28.
  Programmer p(Table(64, 2, 0, kTwo));
  ASSERT_NE(p.prog, nullptr);
  auto* r1 = p.prog->GetRange(1);
  EXPECT_EQ(r1->start, 0x12u * 65536);
  EXPECT_EQ(r1->end, 0x80u * 65536);
  EXPECT_EQ(r1->kind, 0u);
  EXPECT_STREQ(r1->name, "Soundbank");
  EXPECT_STREQ(p.prog->GetRange(0)->name, "Firmware");
}

TEST(CreateProgrammer, NoRangesGivesNoRangeAtAll) {
  Programmer p(Table(32, 0, 0, {}));
  ASSERT_NE(p.prog, nullptr);
  EXPECT_EQ(p.prog->GetRange(0), nullptr);
}

// Starts each test with a programmer in place and range 1 at hand.
class WriteSequence : public testing::Test {
 protected:
  WriteSequence() : p(Table(32, 2, 1, kTwo)) {
    range = p.prog->GetRange(1);
    // Drops the table request from the log, so Sent(0) is the first frame of the test's own
    // command.
    p.dev.writes.clear();
  }

  // at() throws on a missing write instead of reading past the end.
  const Bytes& Sent(size_t i) const { return p.dev.writes.at(i); }

  Programmer p;
  LumoRpc::LumoProgrammer::RangeInfo* range = nullptr;
};

TEST_F(WriteSequence, BeginSendsTheAddressLowWordFirst) {
  // Each command that reaches the device reads a response, so one must be queued before every
  // call.
  p.dev.Respond(LongFrame(0, 0));
  ASSERT_TRUE(range->Begin(range->start));
  ASSERT_EQ(p.dev.writes.size(), 1u);
  // Two argument words follow the header. The start 0x120000 splits into low word 0x0000 and high
  // word 0x0012, sent as 00 00 12 00.
  const Bytes expected = {0x42, 0x55, 0x62, 0x75, 0, 0, 0, 0, 0x01, 0x10,
                          0x02, 0x00, 0,    0,    0, 0, 0, 0, 0x12, 0x00};
  EXPECT_EQ(Sent(0), expected);

  p.dev.Respond(LongFrame(0, 0));
  // This address lies beyond the range's end of 0x800000 and is sent as given; its four different
  // bytes show the order in full.
  ASSERT_TRUE(range->Begin(0x12345678));
  EXPECT_EQ(Bytes(Sent(1).begin() + 16, Sent(1).end()), (Bytes{0x78, 0x56, 0x34, 0x12}));
}

TEST_F(WriteSequence, WriteSendsItsHeaderThenThirtyTwoChunks) {
  Bytes block(64 * 32);
  for (size_t i = 0; i < block.size(); ++i) {
    // Mixing in the upper bits makes each 256-byte stretch differ: index 0 gives 0 and index 256
    // gives 1. With the low byte alone, chunks 0 and 4 would be equal and a swap would go unseen.
    block[i] = static_cast<uint8_t>(i ^ (i >> 8));
  }
  // One response serves the whole block; the chunks are not answered one by one.
  p.dev.Respond(LongFrame(0, 0));
  ASSERT_TRUE(range->Write(block.data(), 32, 32));
  ASSERT_EQ(p.dev.writes.size(), 33u);
  // The header holds the chunk length in bytes, 0x40 for 32 words, and the chunk count 0x20.
  const Bytes header = {0x42, 0x55, 0x62, 0x75, 0x40, 0x00, 0x20, 0x00,
                        0x03, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  EXPECT_EQ(Sent(0), header);
  Bytes chunks;
  for (size_t i = 1; i < 33; ++i) {
    EXPECT_EQ(Sent(i).size(), 64u);
    chunks.insert(chunks.end(), Sent(i).begin(), Sent(i).end());
  }
  EXPECT_EQ(chunks, block);
}

// The word count must equal the table's 32; both a smaller and a larger value are refused. The
// refusal is local, so the connection stays usable.
TEST_F(WriteSequence, WriteWithAnotherChunkSizeIsRefusedWithoutTraffic) {
  const Bytes block(64 * 32);
  const size_t before = p.dev.Traffic();
  EXPECT_FALSE(range->Write(block.data(), 16, 32));
  EXPECT_FALSE(range->Write(block.data(), 33, 32));
  EXPECT_EQ(p.dev.Traffic(), before);
  EXPECT_TRUE(p.dev.IsConnected());
}

TEST_F(WriteSequence, EndAndFinishSendBareFrames) {
  struct Step {
    const char* name;
    // The lambdas capture nothing, so they convert to this plain function pointer.
    bool (*run)(LumoRpc::LumoProgrammer*, LumoRpc::LumoProgrammer::RangeInfo*);
    uint8_t command;
  };
  // The range's Finish and the programmer's Finish must send the same command, 0x1004; command
  // holds just its low byte.
  const Step steps[] = {
      {"End", [](auto*, auto* r) { return r->End(); }, 0x02},
      {"RangeFinish", [](auto*, auto* r) { return r->Finish(); }, 0x04},
      {"ProgrammerFinish", [](auto* pr, auto*) { return pr->Finish(); }, 0x04},
  };
  for (const Step& s : steps) {
    p.dev.writes.clear();
    p.dev.Respond(LongFrame(0x0007, 0));  // a non-zero status is not examined
    EXPECT_TRUE(s.run(p.prog, range)) << s.name;
    ASSERT_EQ(p.dev.writes.size(), 1u) << s.name;
    const Bytes expected = {0x42, 0x55, 0x62, 0x75, 0, 0, 0, 0, s.command, 0x10, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(Sent(0), expected) << s.name;
  }
}

TEST_F(WriteSequence, CommandsFailOnceTheConnectionLatched) {
  // Begin still writes its frame and then fails on the response. That is the single write counted
  // below: the later calls fail without sending.
  p.dev.FailNextRead();
  EXPECT_FALSE(range->Begin(range->start));
  const Bytes block(64 * 32);
  EXPECT_FALSE(range->Write(block.data(), 32, 32));
  EXPECT_FALSE(range->End());
  EXPECT_FALSE(p.prog->Finish());
  EXPECT_EQ(p.dev.writes.size(), 1u);
  // The range table was read at creation, so it remains available after the connection is lost.
  EXPECT_EQ(p.prog->GetRangeCount(), 2u);
}

}  // namespace
