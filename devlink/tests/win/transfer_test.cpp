// The pipes under Call: which pipes are chosen, the immediate and the pending
// completion of overlapped transfers, failures that latch, and a whole write
// sequence as the board receives it.
#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "LumoRpcWin.h"
#include "StandInFixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Runs a WinUSB-backed device against a simulated board and checks both ends: what Call returns to
// the host and what the board recorded. A test describes a board, opens it, makes calls or runs a
// programmer, then compares recorded transfers with frames built by Header. Transfer fetches one
// recorded transfer, asking for its length first and copying it second. Two parameterized fixtures
// repeat their tests with transfers that complete at once and with transfers left pending. Faults
// are tied to an exchange number, so the order of requests in a test decides which request a fault
// hits.
Bytes Transfer(int board, uint32_t index) {
  Bytes bytes(StandIn_Transfer(board, index, nullptr, 0));
  StandIn_Transfer(board, index, bytes.data(), static_cast<uint32_t>(bytes.size()));
  return bytes;
}

// A request header as the frame table lays it out.
Bytes Header(uint16_t command, uint16_t chunkLength, uint16_t chunkCount, uint16_t argWords) {
  // The frame is 16 bytes: four fixed ones, four 16-bit fields with the low byte first, and four
  // zeros. The fields go out as chunk length, chunk count, command and argument words, which is
  // not the parameter order. A chunk length of 512 and a count of 32 become 00 02 20 00.
  Bytes frame = {0x42, 0x55, 0x62, 0x75};
  for (uint16_t field : {chunkLength, chunkCount, command, argWords}) {
    frame.push_back(static_cast<uint8_t>(field));
    frame.push_back(static_cast<uint8_t>(field >> 8));
  }
  frame.insert(frame.end(), 4, 0);
  return frame;
}

// A default board that carries the fault (which must outlive the call).
StandInBoardShape WithFault(const StandInFault& fault) {
  StandInBoardShape shape = BoardShape();
  // The shape holds only the address of the fault, so callers keep the fault in a local or in the
  // test parameter until the test ends.
  shape.faults = &fault;
  shape.faultCount = 1;
  return shape;
}

using PipeTest = StandInTest;

TEST_F(PipeTest, TheFirstBulkPipeOfEachDirectionCarriesTheCalls) {
  struct Case {
    const char* what;
    std::vector<StandInPipe> pipes;
    uint8_t interfaceString;
    uint8_t in;
    uint8_t out;
  };
  // An address with bit 0x80 set is an IN pipe. A zero in the last two columns means that no pipe
  // of that direction is expected to be used.
  const Case cases[] = {
      {"interrupt first, two bulk IN",
       {{kStandInInterrupt, 0x83},
        {kStandInBulk, 0x81},
        {kStandInBulk, 0x02},
        {kStandInBulk, 0x84}},
       1,
       0x81,
       0x02},
      {"OUT listed first", {{kStandInBulk, 0x03}, {kStandInBulk, 0x82}}, 1, 0x82, 0x03},
      {"isochronous and control are never taken",
       {{kStandInIsochronous, 0x01},
        {kStandInControl, 0x85},
        {kStandInBulk, 0x86},
        {kStandInBulk, 0x04}},
       1,
       0x86,
       0x04},
      {"no interface string", {{kStandInBulk, 0x81}, {kStandInBulk, 0x02}}, 0, 0, 0},
      {"no bulk OUT pipe", {{kStandInBulk, 0x81}, {kStandInInterrupt, 0x01}}, 1, 0x81, 0},
  };
  for (const Case& c : cases) {
    StandIn_Reset();
    StandInBoardShape shape = BoardShape();
    shape.pipes = c.pipes.data();
    shape.pipeCount = static_cast<uint32_t>(c.pipes.size());
    shape.interfaceString = c.interfaceString;
    const int board = AddBoard(shape);
    Factory factory = CreateFactory();
    ASSERT_NE(factory, nullptr);
    Device device = OpenFirst(*factory);
    ASSERT_NE(device, nullptr) << c.what;

    // A call needs both pipes. Without a bulk OUT pipe the IN pipe is still expected to be
    // flushed, so 0x81 is compared below even though the call fails.
    const bool works = c.in != 0 && c.out != 0;
    EXPECT_EQ(device->Call(CMD_DEVICE_INFO, nullptr, 0, nullptr, 0, 0), works) << c.what;
    EXPECT_EQ(device->IsConnected(), works) << c.what;
    const StandInPipeUse used = StandIn_LastPipes(board);
    EXPECT_EQ(used.flush, c.in) << c.what;
    EXPECT_EQ(used.write, c.out) << c.what;
    if (works) {
      EXPECT_EQ(used.read, c.in) << c.what;
      EXPECT_EQ(StandIn_ExchangeCount(board), 1u) << c.what;
    } else {
      // The failure has to come before anything is sent: the board must not have seen a single OUT
      // transfer.
      EXPECT_EQ(StandIn_TransferCount(board), 0u) << c.what;
    }
  }
}

// Both ways WinUSB can complete an overlapped transfer.
class OverlappedTest : public StandInTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    StandInTest::SetUp();
    // The completion mode is set after the base SetUp and before a test opens its board, so every
    // transfer of the test runs in that mode.
    StandIn_SetPendingTransfers(GetParam());
  }
  uint32_t Waits() const { return StandIn_CallCount("WinUsb_GetOverlappedResult"); }
};

TEST_P(OverlappedTest, AnExchangeCompletes) {
  StandInBoardShape shape = BoardShape();
  shape.minResponseBytes = 600;  // longer than the first read: two IN transfers
  const int board = OpenBoard(shape);
  ASSERT_NE(device_, nullptr);
  LumoRpc::UsbDevice* device = device_.get();

  ASSERT_TRUE(device->Call(CMD_DEVICE_INFO, nullptr, 0, nullptr, 0, 0));
  EXPECT_TRUE(device->IsConnected());
  EXPECT_EQ(device->GetResponseStatus(), 0);
  // The response length counts 16-bit words and leaves out the 10 bytes in front of them. An
  // answer of 600 bytes therefore needs at least 295 words, since 295 * 2 + 10 = 600.
  EXPECT_GE(device->GetResponseLength() * 2 + 10, 600u);
  EXPECT_EQ(StandIn_CallCount("WinUsb_ReadPipe"), 2u);
  EXPECT_EQ(StandIn_CallCount("WinUsb_WritePipe"), 1u);
  // Pending: every transfer waited for; immediate: none.
  EXPECT_EQ(Waits(), GetParam() ? 3u : 0u);

  // The request went out whole.
  ASSERT_EQ(StandIn_TransferCount(board), 1u);
  EXPECT_EQ(Transfer(board, 0), Header(CMD_DEVICE_INFO, 0, 0, 0));
}

TEST_P(OverlappedTest, AFailedReadLatchesTheConnection) {
  const StandInFault fault = {0 /* FailTransfer */, 1, 0};
  const int board = OpenBoard(WithFault(fault));
  ASSERT_NE(device_, nullptr);
  LumoRpc::UsbDevice* device = device_.get();

  EXPECT_FALSE(device->Call(CMD_DEVICE_INFO, nullptr, 0, nullptr, 0, 0));
  EXPECT_FALSE(device->IsConnected());
  // The count is taken after the first failure. The second call must leave it unchanged, which
  // shows that it was refused on the host and did not merely fail again on the wire.
  const uint32_t transfers = StandIn_CallCount("WinUsb_WritePipe");
  EXPECT_FALSE(device->Call(CMD_DEVICE_INFO, nullptr, 0, nullptr, 0, 0));
  EXPECT_EQ(StandIn_CallCount("WinUsb_WritePipe"), transfers);
  // The board took the first request although its answer was lost, so one exchange is counted; a
  // second would mean the latch had let a request through.
  EXPECT_EQ(StandIn_ExchangeCount(board), 1u);
}

TEST_P(OverlappedTest, AFailedWriteLatchesTheConnection) {
  const StandInFault fault = {6 /* FailRequest */, 1, 0};
  OpenBoard(WithFault(fault));
  ASSERT_NE(device_, nullptr);
  LumoRpc::UsbDevice* device = device_.get();

  EXPECT_FALSE(device->Call(CMD_DEVICE_INFO, nullptr, 0, nullptr, 0, 0));
  EXPECT_FALSE(device->IsConnected());
  // Once the request could not be written there is no answer to expect, so no read may be
  // submitted.
  EXPECT_EQ(StandIn_CallCount("WinUsb_ReadPipe"), 0u);
}

// The programmer's whole write sequence, frame by frame as the board receives it.
TEST_P(OverlappedTest, AWriteSequenceReachesTheBoardByteForByte) {
  const int board = OpenBoard(BoardShape());
  ASSERT_NE(device_, nullptr);
  LumoRpc::UsbDevice* device = device_.get();
  Ref<LumoRpc::LumoProgrammer> programmer(factory_->CreateProgrammer(device));
  ASSERT_NE(programmer, nullptr);
  const uint32_t chunkWords = programmer->GetChunkWords();
  ASSERT_GT(chunkWords, 0u);
  ASSERT_GT(programmer->GetRangeCount(), 2u);
  const uint32_t presetRange = 2;
  LumoRpc::LumoProgrammer::RangeInfo* range = programmer->GetRange(presetRange);
  ASSERT_NE(range, nullptr);
  // Range bounds are in words while the block is in bytes: 32 chunks of chunkWords words are 64 *
  // chunkWords bytes. With 256 words a chunk, that is 8192 words or 16384 bytes.
  ASSERT_GE(range->end - range->start, 32 * chunkWords);

  Bytes block(64 * chunkWords);
  for (size_t i = 0; i < block.size(); ++i) {
    block[i] = static_cast<uint8_t>(i * 7 + 3);
  }
  // Each step is checked twice, because a true return says only that the exchange completed;
  // whether the board accepted the request is in the response status.
  EXPECT_TRUE(range->Begin(range->start));
  EXPECT_EQ(device->GetResponseStatus(), 0);
  EXPECT_TRUE(range->Write(block.data(), chunkWords, 32));
  EXPECT_EQ(device->GetResponseStatus(), 0);
  EXPECT_TRUE(range->End());
  EXPECT_EQ(device->GetResponseStatus(), 0);
  EXPECT_TRUE(range->Finish());
  EXPECT_EQ(device->GetResponseStatus(), 0);

  std::vector<Bytes> expected;
  // The programmer's info request is on the wire before Begin. Its one argument word follows the
  // header within the same transfer.
  Bytes info = Header(CMD_PROG_INFO, 0, 0, 1);
  info.insert(info.end(), {1, 0});
  expected.push_back(info);
  Bytes begin = Header(CMD_PROG_BEGIN, 0, 0, 2);
  // The start address travels as two argument words, low word and low byte first: 0x00012000
  // becomes 00 20 01 00.
  for (int shift : {0, 8, 16, 24}) {
    begin.push_back(static_cast<uint8_t>(range->start >> shift));
  }
  expected.push_back(begin);
  const uint16_t chunkBytes = static_cast<uint16_t>(2 * chunkWords);
  expected.push_back(Header(CMD_PROG_WRITE, chunkBytes, 32, 0));
  // Each chunk is a transfer of its own after the write header, so the whole sequence is 37
  // transfers: info, begin, write header, 32 chunks, end and finish.
  for (size_t chunk = 0; chunk < 32; ++chunk) {
    expected.emplace_back(block.begin() + chunk * chunkBytes,
                          block.begin() + (chunk + 1) * chunkBytes);
  }
  expected.push_back(Header(CMD_PROG_END, 0, 0, 0));
  expected.push_back(Header(CMD_PROG_FINISH, 0, 0, 0));

  ASSERT_EQ(StandIn_TransferCount(board), expected.size());
  for (uint32_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(Transfer(board, i), expected[i]) << "transfer " << i;
  }
  Bytes flash(StandIn_ReadRange(board, presetRange, nullptr, 0));
  StandIn_ReadRange(board, presetRange, flash.data(), static_cast<uint32_t>(flash.size()));
  // The range may be larger than the block, so only its first block.size() bytes are compared;
  // they match because the write began at range->start.
  ASSERT_GE(flash.size(), block.size());
  EXPECT_TRUE(std::equal(block.begin(), block.end(), flash.begin()));
}

// GoogleTest also applies this to the tests of the suite that are defined further down.
INSTANTIATE_TEST_SUITE_P(Completion, OverlappedTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "Pending" : "Immediate";
                         });

// Both pipes carry the transfer timeout; a board that goes silent ends the call with
// the read's timeout (shortened here).
TEST_P(OverlappedTest, EveryPipeHasATimeoutAndASilentBoardFailsTheCall) {
  const StandInFault fault = {8 /* Silent */, 1, 0};
  const int board = OpenBoard(WithFault(fault));
  ASSERT_NE(device_, nullptr);
  // The default timeouts have to be read before the next step shortens them.
  EXPECT_EQ(StandIn_PipeTimeout(board, 0x81), LUMORPC_TRANSFER_TIMEOUT_MS);
  EXPECT_EQ(StandIn_PipeTimeout(board, 0x02), LUMORPC_TRANSFER_TIMEOUT_MS);
  static_cast<LumoRpcWin::UsbDevice_Win&>(*device_).SetTransferTimeout(200);
  EXPECT_FALSE(device_->Call(CMD_DEVICE_INFO, nullptr, 0, nullptr, 0, 0));
  EXPECT_FALSE(device_->IsConnected());
  EXPECT_EQ(StandIn_ExchangeCount(board), 1u);
}

// A data phase longer than the queue: every chunk its own transfer, in order.
TEST_P(OverlappedTest, ADataPhaseLongerThanTheQueueArrivesInOrder) {
  const int board = OpenBoard(BoardShape());
  ASSERT_NE(device_, nullptr);
  // Twice the queue depth plus 5 makes the queue's slots be reused and leaves a remainder that
  // does not fill it; a depth of 16 would give 37 chunks.
  const uint32_t chunks = 2 * LumoRpcWin::UsbDevice_Win::kQueueDepth + 5;
  Bytes data(chunks * 8);
  for (size_t i = 0; i < data.size(); ++i) {
    // Every byte of a chunk holds the chunk's index modulo 256, so bytes 8 to 15 are 1 and a chunk
    // out of place shows up in the comparison.
    data[i] = static_cast<uint8_t>(i / 8);
  }
  // The board refuses such a block by its status; the exchange itself completes.
  ASSERT_TRUE(device_->Call(CMD_PROG_WRITE, nullptr, 0, data.data(), 8, chunks));
  EXPECT_NE(device_->GetResponseStatus(), 0);
  // Transfer 0 is the request header, which puts chunk c at transfer c + 1.
  ASSERT_EQ(StandIn_TransferCount(board), chunks + 1);
  for (uint32_t c = 0; c < chunks; ++c) {
    EXPECT_EQ(Transfer(board, c + 1), Bytes(8, static_cast<uint8_t>(c))) << c;
  }
}

// The write sequence's failures on the queued data phase: the Write (exchange 3)
// fails, the connection latches and sends nothing more, and no write is left in
// flight (the fixture checks that the interface was freed with none pending).
struct DataPhaseFault {
  const char* name;
  StandInFault fault;
  uint8_t firstByte;  // of the slot afterwards: 0xFF erased, 0x5A written
  int outFault = 0;   // a StandInOutFaultKind for the board's OUT transfer outIndex
  uint32_t outIndex = 0;
};

class DataPhaseTest : public StandInTest,
                      public ::testing::WithParamInterface<std::tuple<DataPhaseFault, bool>> {
 protected:
  void SetUp() override {
    StandInTest::SetUp();
    StandIn_SetPendingTransfers(std::get<1>(GetParam()));
  }
};

TEST_P(DataPhaseTest, FailedWriteLatchesAndLeavesTheFlashAlone) {
  const DataPhaseFault& c = std::get<0>(GetParam());
  const int board = OpenBoard(WithFault(c.fault));
  ASSERT_NE(device_, nullptr);
  // This second kind of fault is set on the opened board and counts OUT transfers instead of
  // exchanges. The 10 is the number of bytes that a shortened transfer still delivers.
  if (c.outFault != 0) {
    StandIn_SetOutFault(board, c.outIndex, c.outFault, 10);
  }
  static_cast<LumoRpcWin::UsbDevice_Win&>(*device_).SetTransferTimeout(200);
  Ref<LumoRpc::LumoProgrammer> programmer(factory_->CreateProgrammer(device_.get()));
  ASSERT_NE(programmer, nullptr);
  LumoRpc::LumoProgrammer::RangeInfo* range = programmer->GetRange(2);
  const uint32_t chunkWords = programmer->GetChunkWords();
  const Bytes block(64 * chunkWords, 0x5A);
  // Begin is exchange 2, after the programmer's info request, which makes the Write exchange 3 as
  // the fault table expects. Another request before this point would shift the faults onto the
  // wrong exchange.
  ASSERT_TRUE(range->Begin(range->start));
  EXPECT_FALSE(range->Write(block.data(), chunkWords, 32));
  EXPECT_FALSE(device_->IsConnected());
  const uint32_t writes = StandIn_CallCount("WinUsb_WritePipe");
  EXPECT_FALSE(range->End());
  EXPECT_EQ(StandIn_CallCount("WinUsb_WritePipe"), writes);

  Bytes flash(StandIn_ReadRange(board, 2, nullptr, 0));
  StandIn_ReadRange(board, 2, flash.data(), static_cast<uint32_t>(flash.size()));
  ASSERT_FALSE(flash.empty());
  // When the data phase breaks off, the slot stays erased. When only the answer is missing, the
  // board has already written the block, so the host reports a failure although the flash holds
  // 0x5A.
  EXPECT_EQ(flash[0], c.firstByte);
}

// Seven faults in two completion modes give 14 tests. ShortChunk ties its ordinary fault to
// exchange 99, which the test never reaches, so only the OUT fault acts: transfer 3 is the first
// chunk, and 3 + 4 is the fifth.
INSTANTIATE_TEST_SUITE_P(
    Faults, DataPhaseTest,
    ::testing::Combine(
        ::testing::Values(
            DataPhaseFault{"ChunkFails", {6 /* FailRequest */, 3, 5}, 0xFF},
            DataPhaseFault{"LastChunkFails", {6 /* FailRequest */, 3, 0}, 0xFF},
            DataPhaseFault{"UnplugMidway", {1 /* Unplug */, 3, 17}, 0xFF},
            DataPhaseFault{"UnplugAtTheRequest", {1 /* Unplug */, 3, 0}, 0xFF},
            DataPhaseFault{"AnswerLost", {0 /* FailTransfer */, 3, 0}, 0x5A},
            DataPhaseFault{"BoardGoesSilent", {8 /* Silent */, 3, 0}, 0x5A},
            // OUT transfers 0 to 2 are the three request frames.
            DataPhaseFault{"ShortChunk", {4 /* Status */, 99, 0}, 0xFF, kStandInShortOut, 3 + 4}),
        ::testing::Values(false, true)),
    [](const auto& info) {
      // GoogleTest needs unique names made of letters, digits or underscores, so the mode is
      // appended to the fault's name, as in ChunkFailsPending.
      return std::string(std::get<0>(info.param).name) +
             (std::get<1>(info.param) ? "Pending" : "Immediate");
    });

}  // namespace
