// The stand-in's own pipes, driven through the WinUSB names as a backend drives them:
// several overlapped transfers in flight complete in order on both completion paths,
// faults of single OUT transfers, and a board that goes silent.
#include <winusb.h>

#include <memory>
#include <vector>

#include "StandInFixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A request header as the frame table lays it out.
Bytes Header(uint16_t command, uint16_t chunkLength, uint16_t chunkCount) {
  Bytes frame = {0x42, 0x55, 0x62, 0x75};
  for (uint16_t field : {chunkLength, chunkCount, command, uint16_t{0}}) {
    frame.push_back(static_cast<uint8_t>(field));
    frame.push_back(static_cast<uint8_t>(field >> 8));
  }
  frame.insert(frame.end(), 4, 0);
  return frame;
}

constexpr uint16_t kChunk = 16;
constexpr int kChunks = 4;

// One overlapped transfer: its record, event and bytes.
struct Op {
  OVERLAPPED overlap = {};
  Bytes bytes;
  BOOL submitted = FALSE;
  DWORD error = 0;  // of the submission
  explicit Op(Bytes b) : bytes(std::move(b)) {
    overlap.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  }
  ~Op() { CloseHandle(overlap.hEvent); }
  bool Signalled() const { return WaitForSingleObject(overlap.hEvent, 0) == WAIT_OBJECT_0; }
};

class PipesTest : public StandInTest {
 protected:
  void Open(const StandInBoardShape& shape) {
    board_ = AddBoard(shape);
    char path[MAX_PATH];
    ASSERT_LT(StandIn_DevicePath(board_, path, sizeof path), sizeof path);
    file_ = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                        nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    ASSERT_NE(file_, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(WinUsb_Initialize(file_, &usb_));
  }
  void TearDown() override {
    if (usb_ != nullptr) {
      WinUsb_AbortPipe(usb_, 0x81);
      WinUsb_AbortPipe(usb_, 0x02);
      WinUsb_Free(usb_);
    }
    if (file_ != INVALID_HANDLE_VALUE) {
      CloseHandle(file_);
    }
    StandInTest::TearDown();
  }
  Op& Write(Bytes bytes) { return Submit(std::move(bytes), false); }
  Op& Read() { return Submit(Bytes(512), true); }
  Op& Submit(Bytes bytes, bool read) {
    ops_.push_back(std::make_unique<Op>(std::move(bytes)));
    Op& op = *ops_.back();
    ULONG done = 0;
    auto call = read ? WinUsb_ReadPipe : WinUsb_WritePipe;
    op.submitted = call(usb_, read ? 0x81 : 0x02, op.bytes.data(),
                        static_cast<ULONG>(op.bytes.size()), &done, &op.overlap);
    op.error = op.submitted ? ERROR_SUCCESS : GetLastError();
    return op;
  }
  // The result as WinUsb_GetOverlappedResult gives it, waiting or not.
  DWORD Result(Op& op, BOOL wait, DWORD* done = nullptr) {
    DWORD n = 0;
    const BOOL ok = WinUsb_GetOverlappedResult(usb_, &op.overlap, &n, wait);
    if (done != nullptr) {
      *done = n;
    }
    return ok ? ERROR_SUCCESS : GetLastError();
  }
  // A write of kChunks chunks: the header, then each chunk, then a read for the answer.
  void SubmitWrite() {
    Write(Header(0x1003, kChunk, kChunks));
    for (int i = 0; i < kChunks; ++i) {
      Write(Bytes(kChunk, static_cast<uint8_t>(0xA0 + i)));
    }
    Read();
  }
  Bytes Received(uint32_t index) {
    Bytes bytes(StandIn_Transfer(board_, index, nullptr, 0));
    StandIn_Transfer(board_, index, bytes.data(), static_cast<uint32_t>(bytes.size()));
    return bytes;
  }

  int board_ = -1;
  HANDLE file_ = INVALID_HANDLE_VALUE;
  WINUSB_INTERFACE_HANDLE usb_ = nullptr;
  std::vector<std::unique_ptr<Op>> ops_;
};

class QueuedTest : public PipesTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    PipesTest::SetUp();
    StandIn_SetPendingTransfers(GetParam());
    StandIn_SetUnwaitedCompletion(0);  // pending ones complete only when waited for
  }
};

TEST_P(QueuedTest, TransfersInFlightCompleteInOrder) {
  Open(BoardShape());
  SubmitWrite();
  if (GetParam()) {
    EXPECT_EQ(StandIn_InFlight(board_), 6u);
    for (auto& op : ops_) {
      EXPECT_FALSE(op->submitted);
      EXPECT_EQ(op->error, static_cast<DWORD>(ERROR_IO_PENDING));
      EXPECT_FALSE(op->Signalled());
      EXPECT_EQ(Result(*op, FALSE), static_cast<DWORD>(ERROR_IO_INCOMPLETE));
    }
    // Waiting for the read completes every transfer before it first.
    DWORD answered = 0;
    EXPECT_EQ(Result(*ops_.back(), TRUE, &answered), 0u);
    EXPECT_GE(answered, 10u);
  } else {
    for (auto& op : ops_) {
      EXPECT_TRUE(op->submitted);
    }
  }
  EXPECT_EQ(StandIn_MostInFlight(board_), GetParam() ? 6u : 1u);
  EXPECT_EQ(StandIn_InFlight(board_), 0u);
  for (size_t i = 0; i + 1 < ops_.size(); ++i) {
    DWORD done = 0;
    EXPECT_TRUE(ops_[i]->Signalled()) << i;
    EXPECT_EQ(Result(*ops_[i], FALSE, &done), 0u) << i;
    EXPECT_EQ(done, ops_[i]->bytes.size()) << i;
  }
  ASSERT_EQ(StandIn_TransferCount(board_), 1u + kChunks);
  EXPECT_EQ(Received(0), Header(0x1003, kChunk, kChunks));
  for (uint32_t i = 0; i < kChunks; ++i) {
    EXPECT_EQ(Received(1 + i), ops_[1 + i]->bytes) << "chunk " << i;
  }
  // The answer is the board's own.
  EXPECT_EQ(ops_.back()->bytes[2] | ops_.back()->bytes[3] << 8, 0x7453);
}

// A fault of one chunk, on the way in or while the chunks are in flight.
TEST_P(QueuedTest, AFaultyChunkFailsOnlyWhatItShould) {
  struct Case {
    const char* what;
    int kind;
    uint32_t length;
    DWORD chunkError;     // of the faulty chunk (transfer 2)
    DWORD laterError;     // of the transfers after it
    uint32_t received;    // transfers the board took
    uint32_t chunkBytes;  // of the faulty chunk at the board (when it got it)
  };
  const Case cases[] = {
      {"failed chunk", kStandInFailOut, 0, ERROR_GEN_FAILURE, ERROR_SUCCESS, 1 + kChunks - 1, 0},
      {"short chunk", kStandInShortOut, 5, ERROR_SUCCESS, ERROR_SUCCESS, 1 + kChunks, 5},
      {"unplugged in the middle", kStandInUnplugAtOut, 0, ERROR_GEN_FAILURE, ERROR_GEN_FAILURE, 2,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    ops_.clear();
    usb_ = nullptr;
    file_ = INVALID_HANDLE_VALUE;
    SetUp();
    Open(BoardShape());
    StandIn_SetOutFault(board_, 2, c.kind, c.length);
    SubmitWrite();
    DWORD done = 0;
    for (size_t i = 0; i + 1 < ops_.size(); ++i) {
      Op& op = *ops_[i];
      const DWORD expected = i < 2 ? ERROR_SUCCESS : i == 2 ? c.chunkError : c.laterError;
      EXPECT_EQ(op.submitted ? ERROR_SUCCESS : Result(op, TRUE, &done), expected) << i;
      if (i == 2 && c.kind == kStandInShortOut) {
        Result(op, FALSE, &done);
        EXPECT_EQ(done, c.length);
      }
    }
    EXPECT_EQ(StandIn_TransferCount(board_), c.received);
    if (c.chunkBytes != 0) {
      EXPECT_EQ(Received(2).size(), c.chunkBytes);
    }
    if (c.kind == kStandInUnplugAtOut) {
      EXPECT_NE(ops_.back()->submitted ? ERROR_SUCCESS : Result(*ops_.back(), TRUE), 0u);
      Op& after = Write(Header(0x23E8, 0, 0));
      EXPECT_NE(after.submitted ? ERROR_SUCCESS : Result(after, TRUE), 0u);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Completion, QueuedTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "Pending" : "Immediate";
                         });

// A silent board's reads stay in flight until they are aborted, time out, the board
// speaks again or goes away.
TEST_F(PipesTest, ASilentBoardLeavesReadsInFlight) {
  Open(BoardShape());
  StandIn_SetSilent(board_, 1);
  ASSERT_TRUE(Write(Header(0x23E8, 0, 0)).submitted);

  Op& aborted = Read();
  EXPECT_EQ(aborted.error, static_cast<DWORD>(ERROR_IO_PENDING));
  EXPECT_EQ(Result(aborted, FALSE), static_cast<DWORD>(ERROR_IO_INCOMPLETE));
  EXPECT_EQ(StandIn_InFlight(board_), 1u);
  ASSERT_TRUE(WinUsb_AbortPipe(usb_, 0x81));
  EXPECT_TRUE(aborted.Signalled());
  EXPECT_EQ(Result(aborted, TRUE), static_cast<DWORD>(ERROR_OPERATION_ABORTED));

  ULONG timeout = 20;
  ASSERT_TRUE(WinUsb_SetPipePolicy(usb_, 0x81, PIPE_TRANSFER_TIMEOUT, sizeof timeout, &timeout));
  ULONG read = 0;
  ULONG length = sizeof read;
  ASSERT_TRUE(WinUsb_GetPipePolicy(usb_, 0x81, PIPE_TRANSFER_TIMEOUT, &length, &read));
  EXPECT_EQ(read, 20u);
  Op& timedOut = Read();
  EXPECT_EQ(Result(timedOut, TRUE), static_cast<DWORD>(ERROR_SEM_TIMEOUT));
  timeout = 0;
  ASSERT_TRUE(WinUsb_SetPipePolicy(usb_, 0x81, PIPE_TRANSFER_TIMEOUT, sizeof timeout, &timeout));

  // The answer was kept: once the board speaks, the next read takes it.
  Op& answered = Read();
  EXPECT_FALSE(answered.submitted);
  StandIn_SetSilent(board_, 0);
  DWORD done = 0;
  EXPECT_EQ(Result(answered, TRUE, &done), 0u);
  EXPECT_GE(done, 10u);

  StandIn_SetSilent(board_, 1);
  ASSERT_TRUE(Write(Header(0x23E8, 0, 0)).submitted);
  Op& unplugged = Read();
  StandIn_Unplug(board_);
  EXPECT_EQ(Result(unplugged, TRUE), static_cast<DWORD>(ERROR_GEN_FAILURE));
  EXPECT_EQ(StandIn_InFlight(board_), 0u);
}

}  // namespace
