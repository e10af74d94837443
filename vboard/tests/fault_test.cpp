// Faults injected at a chosen exchange, as a failing board or cable would show them.
#include <gtest/gtest.h>

#include "RawWire.h"

namespace vboard::testing {
namespace {

// The range at word address 0x00800000, which the tests open with the arguments {0x0000, 0x0080},
// low word first.
constexpr size_t kPreset1Index = 2;

// Exchanges count from 1, and a request together with its whole data phase is one exchange.
Board WithFault(FaultKind kind, uint32_t exchange, uint16_t status = 5) {
  BoardConfig c = DefaultConfig();
  c.faults.push_back({kind, exchange, status});
  return Board(c);
}

// Exchange 1 is always clean here; the fault hits exchange 2.
TEST(BoardFaults, ResponseFaultsChangeOnlyTheirExchange) {
  struct Case {
    const char* what;
    FaultKind kind;
    uint16_t command;
    size_t frameBytes;  // of the faulty response
    uint16_t magic;
    uint16_t status;
  };
  // 10 bytes of long-form header and 56 of payload, 66 in all.
  const size_t infoBytes = 10 + 16 + 40;
  const Case cases[] = {
      {"foreign magic", FaultKind::ForeignMagic, kDeviceInfo, infoBytes, 0x5858, 0},
      {"short response", FaultKind::ShortResponse, kDeviceInfo, 6, 0x7453, 0},
      {"status", FaultKind::Status, kDeviceInfo, infoBytes, 0x7453, 0x1234},
      {"bad range table", FaultKind::BadRangeTable, kProgInfo, 10 + 8 + 240 + 2, 0x7453, 0},
      {"bad range table on another command", FaultKind::BadRangeTable, kDeviceInfo, infoBytes,
       0x7453, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Every case is given the status 0x1234, but only the Status fault may let it show in the
    // response.
    Board board = WithFault(c.kind, 2, 0x1234);
    const Bytes frame = c.command == kProgInfo ? Frame(kProgInfo, {1}) : Frame(c.command);
    const Reply clean = Call(board, frame);
    const Reply faulty = Call(board, frame);
    const Reply after = Call(board, frame);
    ASSERT_TRUE(clean.ok && faulty.ok && after.ok);
    // Word 4 numbers the exchange; everything else must match.
    EXPECT_EQ(Bytes(clean.frame.begin() + 6, clean.frame.end()),
              Bytes(after.frame.begin() + 6, after.frame.end()))
        << "only exchange 2 is touched";
    ASSERT_EQ(faulty.frame.size(), c.frameBytes);
    EXPECT_EQ(Word(faulty.frame, 2), c.magic);
    // The short response has 6 bytes, and Status() reads bytes 6 and 7 through at(), which would
    // throw.
    if (faulty.frame.size() >= 8) {
      EXPECT_EQ(faulty.Status(), c.status);
    }
    if (c.kind == FaultKind::BadRangeTable && c.command == kProgInfo) {
      EXPECT_EQ(Word(faulty.frame, 10 + 2), 10) << "count unchanged";
      // That is 125 words, or 250 bytes, and the frame really carries them: 260 with its header.
      // The frame agrees with its own length field, so only the table inside is wrong.
      EXPECT_EQ(Word(faulty.frame, 8), (8 + 240) / 2 + 1) << "size one word off";
    }
  }
}

TEST(BoardFaults, FailTransferLosesTheResponseOfAnExecutedRequest) {
  Board board = WithFault(FaultKind::FailTransfer, 1);
  ASSERT_TRUE(Send(board, Frame(kProgBegin, {0x0000, 0x0080})));
  // The request's own transfer succeeded; it is the read that fails, and it takes the response
  // with it.
  EXPECT_FALSE(ReadReply(board).ok);
  EXPECT_FALSE(board.HasResponse());
  EXPECT_TRUE(board.IsPlugged());
  // Begin was carried out: the sequence is open.
  EXPECT_EQ(Call(board, Frame(kProgEnd)).Status(), 0);
}

TEST(BoardFaults, SilentCarriesOutTheRequestAndNeverAnswers) {
  Board board = WithFault(FaultKind::Silent, 1);
  ASSERT_TRUE(Send(board, Frame(kProgBegin, {0x0000, 0x0080})));
  // Asked before any read, which sets this fault apart from FailTransfer: here no response is
  // queued at all.
  EXPECT_FALSE(board.HasResponse());
  EXPECT_TRUE(board.IsPlugged());
  // Begin was carried out, and the next exchange is answered again.
  EXPECT_EQ(Call(board, Frame(kProgEnd)).Status(), 0);
}

TEST(BoardFaults, FailRequestFailsTheCompletingTransferAndSkipsTheRequest) {
  Board board = WithFault(FaultKind::FailRequest, 2);
  const uint16_t chunk = 512;
  ASSERT_EQ(Call(board, Frame(kProgBegin, {0x0000, 0x0080})).Status(), 0);
  // Two chunks are announced, so the second one completes the request and is the transfer that has
  // to fail.
  ASSERT_TRUE(Send(board, Frame(kProgWrite, {}, chunk, 2)));
  ASSERT_TRUE(Send(board, Bytes(chunk, 1)));
  EXPECT_FALSE(Send(board, Bytes(chunk, 1)));
  EXPECT_FALSE(board.HasResponse());
  // The first chunk's transfer succeeded, yet its bytes are not in flash: a chunk taken in is not
  // yet a chunk programmed.
  EXPECT_EQ(board.ReadRange(kPreset1Index)[0], 0xFF);
  // Nothing is out of step afterwards.
  EXPECT_EQ(Call(board, Frame(kProgWrite, {}, chunk, 1), Bytes(chunk, 2), chunk).Status(), 0);
  // The new data lands at byte 0, so the skipped request did not move the write position.
  EXPECT_EQ(board.ReadRange(kPreset1Index)[0], 2);
}

// A fault at a chunk fails that chunk's transfer; FailRequest still takes in the rest
// and carries out nothing, Unplug fails everything from there on.
TEST(BoardFaults, FaultsAtAChunkOfTheDataPhase) {
  const uint16_t chunk = 512;
  for (FaultKind kind : {FaultKind::FailRequest, FaultKind::Unplug}) {
    BoardConfig c = DefaultConfig();
    // The last value is the chunk, counted from 1: the first passes and the second fails.
    c.faults.push_back({kind, 2, 0, 2});
    Board board(c);
    ASSERT_EQ(Call(board, Frame(kProgBegin, {0x0000, 0x0080})).Status(), 0);
    ASSERT_TRUE(Send(board, Frame(kProgWrite, {}, chunk, 3)));
    EXPECT_TRUE(Send(board, Bytes(chunk, 1)));
    EXPECT_FALSE(Send(board, Bytes(chunk, 1)));
    // After FailRequest the board still expects the third announced chunk and accepts it; after
    // Unplug there is nothing to send to.
    EXPECT_EQ(Send(board, Bytes(chunk, 1)), kind == FaultKind::FailRequest);
    EXPECT_FALSE(board.HasResponse());
    EXPECT_EQ(board.IsPlugged(), kind == FaultKind::FailRequest);
    EXPECT_EQ(board.ReadRange(kPreset1Index)[0], 0xFF);
  }
}

TEST(BoardFaults, FailContinuationLosesTheRestOfALongResponse) {
  BoardConfig c = DefaultConfig();
  // Stretches the response past one read of 512 bytes, leaving 88 for the continuation that fails.
  c.minResponseBytes = 600;
  c.faults.push_back({FaultKind::FailContinuation, 1, 0});
  Board board(c);
  ASSERT_TRUE(Send(board, Frame(kDeviceInfo)));
  const Reply first = ReadReply(board, 512);
  ASSERT_TRUE(first.ok);
  EXPECT_EQ(first.frame.size(), 512u);
  EXPECT_FALSE(ReadReply(board, 512).ok);
  EXPECT_FALSE(board.HasResponse());
  // Call reads with a far larger buffer, so all 600 bytes arrive at once and no continuation is
  // needed.
  EXPECT_EQ(Call(board, Frame(kDeviceInfo)).frame.size(), 600u);
}

TEST(BoardFaults, UnplugFailsEveryTransferUntilPluggedBack) {
  Board board = WithFault(FaultKind::Unplug, 2);
  ASSERT_EQ(Call(board, Frame(kProgBegin, {0x0000, 0x0080})).Status(), 0);
  EXPECT_FALSE(Send(board, Frame(kDeviceInfo)));
  EXPECT_FALSE(board.IsPlugged());
  EXPECT_FALSE(Send(board, Frame(kDeviceInfo)));
  EXPECT_FALSE(ReadReply(board).ok);
  EXPECT_FALSE(board.HasResponse());

  board.Plug();
  EXPECT_TRUE(board.IsPlugged());
  EXPECT_EQ(Call(board, Frame(kDeviceInfo)).Status(), 0);
  // The sequence opened by exchange 1 does not survive the unplug, so End finds none to close.
  EXPECT_EQ(Call(board, Frame(kProgEnd)).Status(), kStatusNoSequence) << "starts afresh";
}

TEST(BoardFaults, UnplugByCallDropsWhatWasQueued) {
  Board board(DefaultConfig());
  ASSERT_TRUE(Send(board, Frame(kDeviceInfo)));
  board.Unplug();
  EXPECT_FALSE(board.HasResponse());
  EXPECT_FALSE(ReadReply(board).ok);
  board.Plug();
  // Asked again once plugged in, to show that the response is gone and not just out of reach while
  // the cable was out.
  EXPECT_FALSE(board.HasResponse());
}

TEST(BoardFaults, RequestHookSeesEachExchangeBeforeItRuns) {
  BoardConfig c = DefaultConfig();
  std::vector<std::pair<uint32_t, uint16_t>> seen;
  // The hook goes into the configuration before the board exists, so it reaches the board through
  // this pointer. It has to be set before the third exchange, which dereferences it.
  Board* self = nullptr;
  c.onRequest = [&](uint32_t exchange, uint16_t command) {
    seen.emplace_back(exchange, command);
    if (exchange == 3) {
      self->Unplug();  // a test may pull the cable right at this request
    }
  };
  Board board(c);
  self = &board;
  const uint16_t chunk = 512;
  ASSERT_EQ(Call(board, Frame(kProgBegin, {0x0000, 0x0080})).Status(), 0);
  ASSERT_EQ(Call(board, Frame(kProgWrite, {}, chunk, 1), Bytes(chunk, 1), chunk).Status(), 0);
  EXPECT_FALSE(Call(board, Frame(kProgWrite, {}, chunk, 1), Bytes(chunk, 2), chunk).ok);
  EXPECT_EQ(seen, (std::vector<std::pair<uint32_t, uint16_t>>{
                      {1, kProgBegin}, {2, kProgWrite}, {3, kProgWrite}}));
  // Exchange 2 filled bytes 0 to 511, so the third request would have started at 512. The range
  // can still be read here although the board is unplugged.
  EXPECT_EQ(board.ReadRange(kPreset1Index)[chunk], 0xFF) << "the third request did not run";
}

}  // namespace
}  // namespace vboard::testing
