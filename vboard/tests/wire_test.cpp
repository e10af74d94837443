// The wire as a host sees it: request frames, data phases, response forms, the IN queue.
#include <gtest/gtest.h>

#include "RawWire.h"

namespace vboard::testing {
namespace {

// The first range carries flag 1 and the second 0, and the second name is longer than its 12-byte
// field, so one table shows both values and the cut.
BoardConfig TwoRanges(uint16_t layout) {
  BoardConfig c;
  c.chunkWords = 64;
  c.layout = layout;
  c.ranges = {{0x000000, 0x120000, 1, "Firmware"}, {0x120000, 0x130000, 0, "ABCDEFGHIJKLMN"}};
  return c;
}

TEST(BoardWire, RangeTableInBothLayouts) {
  struct Case {
    uint16_t layout;
    size_t entryBytes;
    size_t nameAt;
  };
  // Layout 2 is given the same entry form as layout 0; only 1 has the longer entries.
  for (const Case& c : {Case{1, 24, 12}, Case{0, 16, 4}, Case{2, 16, 4}}) {
    SCOPED_TRACE(c.layout);
    Board board(TwoRanges(c.layout));
    // The host's CMD_PROG_INFO frame, byte for byte.
    const Bytes info = {0x42, 0x55, 0x62, 0x75, 0, 0, 0, 0, 0x00, 0x10, 1, 0, 0, 0, 0, 0, 1, 0};
    const Reply r = Call(board, info);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.Magic(), 0x7453);
    EXPECT_EQ(r.Status(), 0);
    const Bytes p = r.LongPayload();
    // 8 bytes of table header and two entries: 56 bytes in layout 1, 40 in the others.
    ASSERT_EQ(p.size(), 8 + 2 * c.entryBytes);
    EXPECT_EQ(Word(p, 0), 64);
    EXPECT_EQ(Word(p, 2), 2);
    EXPECT_EQ(Word(p, 4), c.layout);
    const size_t e0 = 8, e1 = 8 + c.entryBytes;
    // An entry holds only the high words of its start and end, so 0x120000 appears as 0x0012. This
    // works for ranges that lie on 64K-word bounds.
    EXPECT_EQ(Word(p, e0), 0x0000);
    EXPECT_EQ(Word(p, e0 + 2), 0x0012);
    EXPECT_EQ(Word(p, e1), 0x0012);
    EXPECT_EQ(Word(p, e1 + 2), 0x0013);
    // The short entries have no room for the flag: their name begins at byte 4, where the long
    // ones keep it.
    if (c.layout == 1) {
      EXPECT_EQ(Word(p, e0 + 4), 1);
      EXPECT_EQ(Word(p, e1 + 4), 0);
    }
    // "Firmware" padded with NULs; a 14-byte name cut to 12 bytes without NUL.
    EXPECT_EQ(Bytes(p.begin() + e0 + c.nameAt, p.begin() + e0 + c.nameAt + 12),
              Bytes({'F', 'i', 'r', 'm', 'w', 'a', 'r', 'e', 0, 0, 0, 0}));
    EXPECT_EQ(std::string(p.begin() + e1 + c.nameAt, p.begin() + e1 + c.nameAt + 12),
              "ABCDEFGHIJKL");
  }
}

TEST(BoardWire, RangeTableOfManyRangesIsOneLongResponse) {
  BoardConfig c = DefaultConfig();
  c.ranges.clear();
  for (uint32_t i = 0; i < 22; ++i) {
    c.ranges.push_back({i << 16, (i + 1) << 16, 0, "P"});
  }
  Board board(c);
  ASSERT_TRUE(Send(board, Frame(kProgInfo, {1})));
  const Reply first = ReadReply(board, 512);
  const Reply rest = ReadReply(board, 512);
  ASSERT_TRUE(first.ok && rest.ok);
  EXPECT_EQ(first.frame.size(), 512u);
  // 8 + 22 * 24 is 536 payload bytes, or 268 words. The header announces the whole payload, though
  // this read delivers only its first part.
  EXPECT_EQ(Word(first.frame, 8), (8 + 22 * 24) / 2);
  // The full frame has 546 bytes, so 34 are left. They follow without a header of their own.
  EXPECT_EQ(rest.frame.size(), 10 + 8 + 22 * 24 - 512u);
  EXPECT_FALSE(board.HasResponse());
}

TEST(BoardWire, LongResponseArrivesInTwoReads) {
  BoardConfig c = DefaultConfig();
  c.minResponseBytes = 600;
  Board board(c);
  ASSERT_TRUE(Send(board, Frame(kDeviceInfo)));
  const Reply first = ReadReply(board, 512);
  ASSERT_TRUE(first.ok);
  ASSERT_EQ(first.frame.size(), 512u);
  // (600 - 10) / 2: the padding counts as payload, so the announced length covers it.
  EXPECT_EQ(Word(first.frame, 8), 295);
  EXPECT_TRUE(board.HasResponse());
  const Reply rest = ReadReply(board, 512);
  ASSERT_TRUE(rest.ok);
  EXPECT_EQ(rest.frame.size(), 88u);
  EXPECT_EQ(Utf16(first.frame, 10 + 16), "V7 Virtual Firmware");
  EXPECT_FALSE(board.HasResponse());
  uint8_t byte = 0;
  // Starts at a value other than 0, so the check below proves that a failed read sets the count
  // itself.
  size_t got = 7;
  EXPECT_FALSE(board.HostRead(&byte, 1, &got));
  EXPECT_EQ(got, 0u);
}

TEST(BoardWire, ShortFormCarriesPayloadFromOffset8) {
  BoardConfig c = DefaultConfig();
  c.shortForm = true;
  Board board(c);
  const Reply r = Call(board, Frame(kDeviceInfo));
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.Magic(), 0x7473);
  EXPECT_EQ(r.Status(), 0);
  // The header is two bytes shorter than in the long form. Behind it come 16 fixed bytes and 19
  // characters with their NUL, 64 bytes in all.
  EXPECT_EQ(r.frame.size(), 8 + 16 + 2 * (19 + 1u));
  EXPECT_EQ(Utf16(r.frame, 8, 4), "1.00");
  EXPECT_EQ(Utf16(r.frame, 8 + 16), "V7 Virtual Firmware");
}

TEST(BoardWire, DeviceInfoCutsAndPadsTheVersion) {
  struct Case {
    std::string version;
    std::string sent;
  };
  // The version field holds four characters: 10.25 loses its last digit, and 1.2 is filled up so
  // that the name still starts at byte 16.
  for (const Case& c : {Case{"1.2", "1.2"}, Case{"10.25", "10.2"}}) {
    BoardConfig config = DefaultConfig();
    config.firmwareVersion = c.version;
    config.firmwareName = "Fw";
    Board board(config);
    const Bytes p = Call(board, Frame(kDeviceInfo)).LongPayload();
    ASSERT_EQ(p.size(), 16 + 2 * 3u);
    EXPECT_EQ(Utf16(p, 0, 4), c.sent);
    EXPECT_EQ(Utf16(p, 16), "Fw");
  }
}

TEST(BoardWire, MalformedRequestsAreAnsweredWithAnError) {
  Bytes tooManyArgs = Frame(kDeviceInfo);
  // The frame really carries the 130 bytes, so the refusal is about the limit and not about
  // missing data.
  tooManyArgs[10] = 65;  // 130 argument bytes announced
  tooManyArgs.resize(16 + 130, 0);
  Bytes argsMissing = Frame(kSlotInfo);
  argsMissing[10] = 3;  // announces 6 argument bytes, carries none
  Bytes foreign = Frame(kDeviceInfo);
  foreign[0] = 'X';
  struct Case {
    const char* what;
    Bytes transfer;
    // A transfer without a valid header is answered but not counted; one with a good header counts
    // even when its command is refused.
    uint32_t exchanges;  // request frames counted
  };
  const Case cases[] = {
      {"no magic", foreign, 0},
      {"shorter than a header", Bytes{'B', 'U', 'b', 'u', 0, 0}, 0},
      {"empty transfer", Bytes{}, 0},
      {"more than 128 argument bytes", tooManyArgs, 1},
      {"fewer argument bytes than announced", argsMissing, 1},
      {"unknown command", Frame(0x1005), 1},
      {"CMD_PROG_INFO with argument 2", Frame(kProgInfo, {2}), 1},
      {"CMD_PROG_INFO without argument", Frame(kProgInfo), 1},
      {"CMD_SLOT_INFO with two words", Frame(kSlotInfo, {0, 0}), 1},
      {"CMD_PROG_BEGIN with one word", Frame(kProgBegin, {0}), 1},
      {"CMD_DEVICE_INFO with an argument", Frame(kDeviceInfo, {0}), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Board board(DefaultConfig());
    const Reply r = Call(board, c.transfer);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.Magic(), 0x7453);
    EXPECT_NE(r.Status(), 0);
    // Has to be read before the next call, which adds an exchange of its own.
    EXPECT_EQ(board.ExchangeCount(), c.exchanges);
    // The board is still in step: a proper request is answered as usual.
    EXPECT_EQ(Call(board, Frame(kDeviceInfo)).Status(), 0);
  }
}

TEST(BoardWire, StrayDataPhaseIsConsumedBeforeTheAnswer) {
  Board board(DefaultConfig());
  // A data phase on a command that takes none: refused only once both chunks are in.
  ASSERT_TRUE(Send(board, Frame(kDeviceInfo, {}, 4, 2)));
  ASSERT_TRUE(Send(board, Bytes(4, 0xAA)));
  // One of two chunks is in. An answer now would leave the second chunk to be taken for a request.
  EXPECT_FALSE(board.HasResponse());
  ASSERT_TRUE(Send(board, Bytes(4, 0xAA)));
  const Reply r = ReadReply(board);
  EXPECT_EQ(r.Status(), kStatusBadArguments);
  EXPECT_EQ(Call(board, Frame(kDeviceInfo)).Status(), 0);
}

TEST(BoardWire, ResponsesQueueOnePerRequestAndFlushDropsThem) {
  BoardConfig c = DefaultConfig();
  // Must be set before the board is built from the config, or ReceivedTransfers has nothing to
  // show below.
  c.recordTransfers = true;
  Board board(c);
  // Both requests go out before anything is read, so the answers must wait in the queue in the
  // order of their requests.
  ASSERT_TRUE(Send(board, Frame(kDeviceInfo)));
  ASSERT_TRUE(Send(board, Frame(0x7777)));
  // Each read ends at its frame's end, as a bulk transfer ends with its short packet.
  const Reply first = ReadReply(board);
  EXPECT_EQ(first.Status(), 0);
  // The 10-byte header, 16 fixed bytes and 40 for the name. The second answer was already queued,
  // but this read must not run on into it.
  EXPECT_EQ(first.frame.size(), 10 + 16 + 40u);
  EXPECT_EQ(ReadReply(board).Status(), kStatusUnknownCommand);
  EXPECT_FALSE(ReadReply(board).ok);

  ASSERT_TRUE(Send(board, Frame(kDeviceInfo)));
  EXPECT_TRUE(board.HasResponse());
  board.HostFlushIn();
  EXPECT_FALSE(board.HasResponse());
  EXPECT_FALSE(ReadReply(board).ok);

  // The unknown command counts, and so does the request whose answer was flushed: flushing drops
  // responses, not the record of what was received.
  EXPECT_EQ(board.ExchangeCount(), 3u);
  ASSERT_EQ(board.ReceivedTransfers().size(), 3u);
  EXPECT_EQ(board.ReceivedTransfers()[1], Frame(0x7777));
  board.ClearReceivedTransfers();
  EXPECT_TRUE(board.ReceivedTransfers().empty());
}

}  // namespace
}  // namespace vboard::testing
