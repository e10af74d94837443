// The device link through the real libusb against virtual boards on the emulated bus.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "LumoRpcLibusb.h"
#include "devlink/LumoRpc.h"
#include "vboard/UsbBus.h"

namespace {

using vboard::BoardConfig;
using vboard::MsOsDescriptors;
using vboard::UsbBus;
using vboard::UsbEndpoint;
using vboard::UsbShape;
using Bytes = std::vector<uint8_t>;

// Releases a device-link object at the end of a scope.
template <class T>
struct Ref {
  T* p = nullptr;
  Ref(T* q = nullptr) : p(q) {}  // NOLINT: implicit on purpose, for brevity
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  ~Ref() {
    if (p) {
      p->Release();
    }
  }
  T* operator->() const { return p; }
  explicit operator bool() const { return p != nullptr; }
};

BoardConfig Config(const std::string& serial) {
  BoardConfig c = vboard::DefaultConfig();
  c.serial = serial;
  c.recordTransfers = true;
  return c;
}

std::string Str(const char* s) {
  return s ? s : "<none>";
}

// The IN and OUT pipe ids a connection chose; -1, -1 for one not made by this backend.
std::pair<int, int> Pipes(LumoRpc::UsbDevice* d) {
  auto* u = dynamic_cast<LumoRpcLibusb::UsbDevice_Libusb*>(d);
  return u ? std::pair<int, int>{u->GetInPipe(), u->GetOutPipe()} : std::pair<int, int>{-1, -1};
}

class LibusbBackend : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(UsbBus::InMockEnvironment()) << "run through v7-usb-run"; }

  // Boards are plugged before the factory, whose context scans the bus at creation.
  LumoRpc* Rpc() {
    if (!rpc_) {
      rpc_.p = LumoRpcCreate(LUMORPC_VERSION);
    }
    return rpc_.p;
  }
  // The first board the enumerator stands on, opened by the caller.
  LumoRpc::UsbDevice* OpenFirst() {
    Ref<LumoRpc::Enumerator> e = Rpc()->CreateEnumerator(0xFFFF, 0xFFFF);
    return e->IsValid() ? e->OpenDevice() : nullptr;
  }
  // The serial numbers of every board the enumerator stands on, in its order; a
  // board the caller cannot open again shows as "<lost>".
  std::vector<std::string> SerialsOfAll() {
    std::vector<std::string> found;
    for (Ref<LumoRpc::Enumerator> e = Rpc()->CreateEnumerator(0xFFFF, 0xFFFF); e->IsValid();
         e->Next()) {
      Ref<LumoRpc::UsbDevice> d = e->OpenDevice();
      found.push_back(d ? Str(d->GetSerialNumber()) : "<lost>");
    }
    return found;
  }

  UsbBus bus_;
  Ref<LumoRpc> rpc_;
};

TEST_F(LibusbBackend, CreateAcceptsOnlyVersion256) {
  EXPECT_EQ(LumoRpcCreate(255), nullptr);
  EXPECT_EQ(LumoRpcCreate(0x101), nullptr);
  ASSERT_NE(Rpc(), nullptr);
  const double t0 = Rpc()->GetTime();
  EXPECT_GE(Rpc()->GetTime(), t0);
}

TEST_F(LibusbBackend, TwoBoardsInOrderEachOpenedTwice) {
  bus_.Plug(Config("A1"));
  bus_.Plug(Config("B2"));
  Ref<LumoRpc::Enumerator> e = Rpc()->CreateEnumerator(0xFFFF, 0xFFFF);
  ASSERT_TRUE(e->IsValid());
  {
    Ref<LumoRpc::UsbDevice> d = e->OpenDevice();
    ASSERT_TRUE(d);
    EXPECT_EQ(Str(d->GetSerialNumber()), "A1");
    EXPECT_EQ(Str(d->GetProduct()), "V7 Virtual Board");
    EXPECT_EQ(Str(d->GetManufacturer()), "Virtual");
    EXPECT_EQ(d->GetVendorId(), 0xF055);
    EXPECT_EQ(d->GetProductId(), 0x0007);
    EXPECT_EQ(d->GetDeviceRelease(), 0x0100);
    EXPECT_TRUE(d->IsConnected());
    // The bus puts board n on root port n + 2 of bus 1.
    EXPECT_EQ(d->GetBusNumber(), 1);
    EXPECT_EQ(Str(d->GetPortPath()), "2");
  }
  ASSERT_TRUE(e->Next());
  {
    Ref<LumoRpc::UsbDevice> d = e->OpenDevice();
    ASSERT_TRUE(d);
    EXPECT_EQ(Str(d->GetSerialNumber()), "B2");
    EXPECT_EQ(Str(d->GetPortPath()), "3");
  }
  EXPECT_FALSE(e->Next());
  EXPECT_FALSE(e->IsValid());
  EXPECT_EQ(e->OpenDevice(), nullptr);
  EXPECT_FALSE(e->Next());
  // Once by the search step, once by the caller; nothing was sent on the pipes.
  for (int id = 0; id < 2; ++id) {
    const vboard::UsbStats s = bus_.Stats(id);
    EXPECT_EQ(s.opens, 2u);
    EXPECT_EQ(s.claims, 2u);
    EXPECT_EQ(s.releases, 2u);
    EXPECT_EQ(s.bulkOut, 0u);
  }
}

TEST_F(LibusbBackend, BoardPluggedWhileRunningIsFoundByTheNextFactory) {
  bus_.Plug(Config("A1"));
  ASSERT_NE(Rpc(), nullptr);
  bus_.Plug(Config("B2"));
  // As the manager's refresh does: everything released, then a new factory.
  rpc_.p->Release();
  rpc_.p = nullptr;
  const std::vector<std::string> found = SerialsOfAll();
  EXPECT_EQ(found, (std::vector<std::string>{"A1", "B2"}));
}

TEST_F(LibusbBackend, FiltersSelectBoards) {
  BoardConfig other = Config("C3");
  other.productId = 0x0042;
  bus_.Plug(Config("A1"));
  bus_.Plug(other);
  {
    Ref<LumoRpc::Enumerator> e = Rpc()->CreateEnumerator(0x1234, 0xFFFF);
    EXPECT_FALSE(e->IsValid());
    EXPECT_EQ(e->OpenDevice(), nullptr);
  }
  Ref<LumoRpc::Enumerator> e = Rpc()->CreateEnumerator(0xF055, 0x0042);
  ASSERT_TRUE(e->IsValid());
  Ref<LumoRpc::UsbDevice> d = e->OpenDevice();
  ASSERT_TRUE(d);
  EXPECT_EQ(Str(d->GetSerialNumber()), "C3");
  EXPECT_FALSE(e->Next());
}

TEST_F(LibusbBackend, UnpluggedBoardIsSkippedOrRefused) {
  bus_.Plug(Config("A1"));
  bus_.Plug(Config("B2"));
  bus_.Plug(Config("C3"));
  Ref<LumoRpc::Enumerator> e = Rpc()->CreateEnumerator(0xFFFF, 0xFFFF);
  ASSERT_TRUE(e->IsValid());
  // Gone between the search step and the caller's open.
  bus_.Unplug(0);
  EXPECT_EQ(e->OpenDevice(), nullptr);
  // Gone before the search step reaches it.
  bus_.Unplug(1);
  ASSERT_TRUE(e->Next());
  Ref<LumoRpc::UsbDevice> d = e->OpenDevice();
  ASSERT_TRUE(d);
  EXPECT_EQ(Str(d->GetSerialNumber()), "C3");
  // A was refused by the caller's open, B by the search step: one line each, in order.
  for (uint32_t i = 0; i < 2; ++i) {
    const char* reason = LumoRpcGetSkipReason(e.p, i);
    ASSERT_NE(reason, nullptr);
    const std::string expected = "bus 1 device " + std::to_string(i + 2) + " (f055:0007): ";
    EXPECT_EQ(Str(reason).rfind(expected, 0), 0u) << reason;
  }
  EXPECT_EQ(LumoRpcGetSkipReason(e.p, 2), nullptr);
}

struct Announce {
  const char* name;
  MsOsDescriptors msOs;
  std::string guid;
  bool board;
};

TEST_F(LibusbBackend, OnlyDevicesAnnouncingTheClassAreBoards) {
  const Announce cases[] = {
      {"none", MsOsDescriptors::None, vboard::kBoardInterfaceGuid, false},
      {"2.0, other class", MsOsDescriptors::V2, "{00000000-6B0D-4F28-9A41-D27E08B5C6F3}", false},
      {"1.0, other class", MsOsDescriptors::V1, "{3C9E51A7-6B0D-4F28-9A41-D27E08B5C6F4}", false},
      {"2.0", MsOsDescriptors::V2, vboard::kBoardInterfaceGuid, true},
      {"1.0, lower case", MsOsDescriptors::V1, "{3c9e51a7-6b0d-4f28-9a41-d27e08b5c6f3}", true},
      {"both", MsOsDescriptors::Both, vboard::kBoardInterfaceGuid, true},
  };
  for (const Announce& c : cases) {
    UsbShape shape;
    shape.msOs = c.msOs;
    shape.interfaceGuid = c.guid;
    bus_.Plug(Config(c.name), shape);
  }
  const std::vector<std::string> found = SerialsOfAll();
  EXPECT_EQ(found, (std::vector<std::string>{"2.0", "1.0, lower case", "both"}));
  for (int id = 0; id < 3; ++id) {
    SCOPED_TRACE(cases[id].name);
    const vboard::UsbStats s = bus_.Stats(id);
    EXPECT_EQ(s.claims, 0u);
    EXPECT_EQ(s.bulkOut, 0u);
    bus_.WithBoard(id, [](vboard::Board& b) { EXPECT_EQ(b.ExchangeCount(), 0u); });
  }
}

struct StringCase {
  const char* name;
  Bytes raw;             // the product string descriptor as the board sends it; empty: index 0
  const char* expected;  // nullptr: none
};

TEST_F(LibusbBackend, StringDescriptorsBecome8BitText) {
  const StringCase cases[] = {
      {"length byte 2", {2, 3}, nullptr},
      {"length byte 3", {3, 3, 'A'}, ""},
      {"index 0", {}, nullptr},
      {"not a string", {6, 2, 'A', 0, 'B', 0}, nullptr},
      {"U+00E9", {4, 3, 0xE9, 0x00}, "\xE9"},
      {"U+4E2D", {4, 3, 0x2D, 0x4E}, "\x2D"},
      {"length beyond what arrived", {20, 3, 'O', 0, 'K', 0}, "OK"},
  };
  for (const StringCase& c : cases) {
    BoardConfig config = Config(c.name);
    UsbShape shape;
    if (c.raw.empty()) {
      config.product = std::nullopt;
    } else {
      shape.rawStrings[2] = c.raw;
    }
    bus_.Plug(config, shape);
  }
  size_t i = 0;
  for (Ref<LumoRpc::Enumerator> e = Rpc()->CreateEnumerator(0xFFFF, 0xFFFF); e->IsValid();
       e->Next(), ++i) {
    ASSERT_LT(i, std::size(cases));
    SCOPED_TRACE(cases[i].name);
    Ref<LumoRpc::UsbDevice> d = e->OpenDevice();
    ASSERT_TRUE(d);
    EXPECT_EQ(Str(d->GetSerialNumber()), cases[i].name);
    if (cases[i].expected) {
      ASSERT_NE(d->GetProduct(), nullptr);
      EXPECT_STREQ(d->GetProduct(), cases[i].expected);
    } else {
      EXPECT_EQ(d->GetProduct(), nullptr);
    }
  }
  EXPECT_EQ(i, std::size(cases));
}

TEST_F(LibusbBackend, PipeSearchTakesTheFirstBulkPairOnly) {
  UsbShape mixed;
  mixed.endpoints = {{0x83, 3, 64}, {0x81, 2, 512}, {0x02, 2, 512}, {0x84, 2, 512}};
  bus_.Plug(Config("mixed"), mixed);
  UsbShape interruptOnly;
  interruptOnly.endpoints = {{0x83, 3, 64}, {0x04, 3, 64}};
  bus_.Plug(Config("interrupt"), interruptOnly);

  Ref<LumoRpc::Enumerator> e = Rpc()->CreateEnumerator(0xFFFF, 0xFFFF);
  ASSERT_TRUE(e->IsValid());
  {
    Ref<LumoRpc::UsbDevice> d = e->OpenDevice();
    EXPECT_EQ(Pipes(d.p), std::make_pair(0x81, 0x02));
    EXPECT_TRUE(d->Call(CMD_DEVICE_INFO, nullptr, 0, nullptr, 0, 0));
    EXPECT_EQ(d->GetResponseStatus(), 0);
  }
  ASSERT_TRUE(e->Next());
  Ref<LumoRpc::UsbDevice> d = e->OpenDevice();
  EXPECT_EQ(Pipes(d.p), std::make_pair(0, 0));
}

TEST_F(LibusbBackend, NoInterfaceStringMeansNoPipesAndAFailedFirstCall) {
  UsbShape shape;
  shape.interfaceString = std::nullopt;
  bus_.Plug(Config("A1"), shape);
  Ref<LumoRpc::UsbDevice> d = OpenFirst();
  ASSERT_TRUE(d);
  EXPECT_EQ(Pipes(d.p), std::make_pair(0, 0));
  EXPECT_FALSE(d->Call(CMD_DEVICE_INFO, nullptr, 0, nullptr, 0, 0));
  EXPECT_FALSE(d->IsConnected());
  EXPECT_EQ(bus_.Stats(0).bulkOut, 0u);
}

TEST_F(LibusbBackend, ShortDeviceDescriptorLeavesIdentityEmpty) {
  UsbShape shape;
  shape.deviceDescriptorLength = 17;
  bus_.Plug(Config("A1"), shape);
  Ref<LumoRpc::UsbDevice> d = OpenFirst();
  ASSERT_TRUE(d);
  EXPECT_EQ(d->GetVendorId(), 0);
  EXPECT_EQ(d->GetProductId(), 0);
  EXPECT_EQ(d->GetDeviceRelease(), 0);
  EXPECT_EQ(d->GetManufacturer(), nullptr);
  EXPECT_EQ(d->GetProduct(), nullptr);
  EXPECT_EQ(d->GetSerialNumber(), nullptr);
  // With a vendor filter the board cannot match: its id reads as 0.
  Ref<LumoRpc::Enumerator> e = Rpc()->CreateEnumerator(0xF055, 0xFFFF);
  EXPECT_FALSE(e->IsValid());
}

TEST_F(LibusbBackend, KernelDriverIsDetachedAndReattached) {
  UsbShape shape;
  shape.kernelDriverBound = true;
  bus_.Plug(Config("A1"), shape);
  {
    Ref<LumoRpc::UsbDevice> d = OpenFirst();
    ASSERT_TRUE(d);
    EXPECT_TRUE(d->Call(CMD_DEVICE_INFO, nullptr, 0, nullptr, 0, 0));
  }
  const vboard::UsbStats s = bus_.Stats(0);
  EXPECT_EQ(s.driverDetaches, 2u);
  EXPECT_EQ(s.driverAttaches, 2u);
}

TEST_F(LibusbBackend, ProgrammerAndWriteSequenceArriveByteForByte) {
  BoardConfig config = Config("A1");
  config.chunkWords = 32;
  bus_.Plug(config);
  Ref<LumoRpc::UsbDevice> d = OpenFirst();
  ASSERT_TRUE(d);
  Ref<LumoRpc::LumoProgrammer> p = Rpc()->CreateProgrammer(d.p);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->GetChunkWords(), 32u);
  ASSERT_EQ(p->GetRangeCount(), config.ranges.size());
  const size_t slot = 2;  // the first preset range
  LumoRpc::LumoProgrammer::RangeInfo* r = p->GetRange(static_cast<int32_t>(slot));
  EXPECT_EQ(r->start, config.ranges[slot].start);
  EXPECT_EQ(r->end, config.ranges[slot].end);
  EXPECT_STREQ(r->name, config.ranges[slot].name.c_str());

  Bytes block(32 * 64);
  for (size_t i = 0; i < block.size(); ++i) {
    block[i] = static_cast<uint8_t>(i * 7 + 3);
  }
  ASSERT_TRUE(r->Begin(r->start));
  ASSERT_TRUE(r->Write(block.data(), 32, 32));
  ASSERT_TRUE(r->End());
  ASSERT_TRUE(r->Finish());

  const uint8_t a0 = static_cast<uint8_t>(r->start), a1 = static_cast<uint8_t>(r->start >> 8);
  const uint8_t a2 = static_cast<uint8_t>(r->start >> 16),
                a3 = static_cast<uint8_t>(r->start >> 24);
  std::vector<Bytes> expected = {
      {0x42, 0x55, 0x62, 0x75, 0, 0, 0, 0, 0x00, 0x10, 1, 0, 0, 0, 0, 0, 1, 0},
      {0x42, 0x55, 0x62, 0x75, 0, 0, 0, 0, 0x01, 0x10, 2, 0, 0, 0, 0, 0, a0, a1, a2, a3},
      {0x42, 0x55, 0x62, 0x75, 0x40, 0, 0x20, 0, 0x03, 0x10, 0, 0, 0, 0, 0, 0},
  };
  for (size_t c = 0; c < 32; ++c) {
    expected.emplace_back(block.begin() + static_cast<long>(c * 64),
                          block.begin() + static_cast<long>(c * 64 + 64));
  }
  expected.push_back({0x42, 0x55, 0x62, 0x75, 0, 0, 0, 0, 0x02, 0x10, 0, 0, 0, 0, 0, 0});
  expected.push_back({0x42, 0x55, 0x62, 0x75, 0, 0, 0, 0, 0x04, 0x10, 0, 0, 0, 0, 0, 0});
  // One read per exchange; the flush's one drain read is the connection's first.
  EXPECT_EQ(bus_.Stats(0).bulkIn, 5u);
  EXPECT_EQ(bus_.Stats(0).bulkInRequests, 6u);
  bus_.WithBoard(0, [&](vboard::Board& b) {
    EXPECT_EQ(b.ReceivedTransfers(), expected);
    const Bytes flash = b.ReadRange(slot);
    ASSERT_GE(flash.size(), block.size());
    EXPECT_TRUE(std::equal(block.begin(), block.end(), flash.begin()));
  });
}

TEST_F(LibusbBackend, FlushDiscardsWhatTheBoardStillHolds) {
  // Short-form answers longer than the first read leave their tail on the board.
  BoardConfig config = Config("A1");
  config.shortForm = true;
  config.minResponseBytes = 1000;
  bus_.Plug(config);
  // And an answer (the range table) nobody read waits before the host opens the board.
  bus_.WithBoard(0, [](vboard::Board& b) {
    const uint8_t table[18] = {0x42, 0x55, 0x62, 0x75, 0, 0, 0, 0, 0x00,
                               0x10, 1,    0,    0,    0, 0, 0, 1, 0};
    ASSERT_TRUE(b.HostWrite(table, sizeof table));
    ASSERT_TRUE(b.HasResponse());
  });
  Ref<LumoRpc::UsbDevice> d = OpenFirst();
  ASSERT_TRUE(d);
  std::vector<Bytes> answers;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(d->Call(CMD_DEVICE_INFO, nullptr, 0, nullptr, 0, 0));
    EXPECT_EQ(d->GetResponseStatus(), 0);
    ASSERT_EQ(d->GetResponseLength(), 252u);  // 512 bytes in the short form
    answers.emplace_back(d->GetResponseData(), d->GetResponseData() + 2 * d->GetResponseLength());
  }
  EXPECT_EQ(answers[1], answers[0]);
  EXPECT_EQ(answers[2], answers[0]);
}

TEST_F(LibusbBackend, TransferFailureLatchesTheConnection) {
  BoardConfig config = Config("A1");
  config.faults.push_back({vboard::FaultKind::FailTransfer, 2, 0});
  bus_.Plug(config);
  bus_.Plug(Config("B2"));
  Ref<LumoRpc::Enumerator> e = Rpc()->CreateEnumerator(0xFFFF, 0xFFFF);
  Ref<LumoRpc::UsbDevice> first = e->OpenDevice();
  ASSERT_TRUE(e->Next());
  Ref<LumoRpc::UsbDevice> second = e->OpenDevice();
  ASSERT_TRUE(first && second);

  EXPECT_TRUE(first->Call(CMD_DEVICE_INFO, nullptr, 0, nullptr, 0, 0));
  EXPECT_FALSE(first->Call(CMD_DEVICE_INFO, nullptr, 0, nullptr, 0, 0));
  EXPECT_FALSE(first->IsConnected());
  EXPECT_FALSE(first->Call(CMD_DEVICE_INFO, nullptr, 0, nullptr, 0, 0));

  EXPECT_TRUE(second->Call(CMD_DEVICE_INFO, nullptr, 0, nullptr, 0, 0));
  bus_.Unplug(1);
  EXPECT_FALSE(second->Call(CMD_DEVICE_INFO, nullptr, 0, nullptr, 0, 0));
  EXPECT_FALSE(second->IsConnected());
  bus_.WithBoard(0, [](vboard::Board& b) { EXPECT_EQ(b.ExchangeCount(), 2u); });
}

// A data phase longer than the queue: every chunk arrives, in order, each its own
// transfer, and the answer is read after the last one.
TEST_F(LibusbBackend, DataPhaseLongerThanTheQueueArrivesInOrder) {
  bus_.Plug(Config("A1"));
  Ref<LumoRpc::UsbDevice> d = OpenFirst();
  ASSERT_TRUE(d);
  const uint32_t chunks = 2 * LumoRpcLibusb::UsbDevice_Libusb::kQueueDepth + 5;
  Bytes data(chunks * 8);
  for (size_t i = 0; i < data.size(); ++i) {
    data[i] = static_cast<uint8_t>(i / 8);
  }
  // The board refuses such a block by its status; the exchange itself completes.
  ASSERT_TRUE(d->Call(CMD_PROG_WRITE, nullptr, 0, data.data(), 8, chunks));
  EXPECT_NE(d->GetResponseStatus(), 0);
  EXPECT_TRUE(d->IsConnected());
  bus_.WithBoard(0, [&](vboard::Board& b) {
    const auto& got = b.ReceivedTransfers();
    ASSERT_EQ(got.size(), chunks + 1);
    for (uint32_t c = 0; c < chunks; ++c) {
      EXPECT_EQ(got[c + 1], Bytes(8, static_cast<uint8_t>(c))) << c;
    }
  });
  EXPECT_TRUE(d->Call(CMD_DEVICE_INFO, nullptr, 0, nullptr, 0, 0));
  EXPECT_EQ(d->GetResponseStatus(), 0);
}

// The write sequence's failures on the queued data phase: the Write (exchange 3, after
// the range table and Begin) fails, the connection latches and sends nothing more, and
// no transfer is left in flight when the call returns (the connection is released at
// once, which the sanitizers watch).
struct DataPhaseFault {
  const char* name;
  vboard::Fault fault;
  int firstByte;      // of the slot afterwards: 0xFF erased, 0x5A written; -1 unplugged
  bool answerAsked;   // a failed chunk is seen at once: no answer is waited for
  int shortOut = -1;  // the board's OUT transfer that carries only 10 bytes, if any
};

// On the fast bus every chunk has ended by the time it was submitted; on a modelled
// link the chunks after a failed one are still queued and must be cancelled.
class LibusbDataPhase
    : public LibusbBackend,
      public ::testing::WithParamInterface<std::tuple<DataPhaseFault, vboard::UsbLinkSpeed>> {};

TEST_P(LibusbDataPhase, FailedWriteLatchesAndLeavesTheFlashAlone) {
  const DataPhaseFault& c = std::get<0>(GetParam());
  BoardConfig config = Config("A1");
  config.faults.push_back(c.fault);
  UsbShape shape;
  shape.link = std::get<1>(GetParam());
  bus_.Plug(config, shape);
  if (c.shortOut >= 0) {
    bus_.SetShortOut(0, static_cast<uint32_t>(c.shortOut), 10);
  }
  Ref<LumoRpc::UsbDevice> d = OpenFirst();
  ASSERT_TRUE(d);
  // A silent board is given up after a shortened limit.
  dynamic_cast<LumoRpcLibusb::UsbDevice_Libusb&>(*d.p).SetTransferTimeout(200);
  Ref<LumoRpc::LumoProgrammer> p = Rpc()->CreateProgrammer(d.p);
  ASSERT_TRUE(p);
  LumoRpc::LumoProgrammer::RangeInfo* r = p->GetRange(2);
  const Bytes block(32 * 2 * p->GetChunkWords(), 0x5A);
  ASSERT_TRUE(r->Begin(r->start));
  const uint32_t asked = bus_.Stats(0).bulkInRequests;
  EXPECT_FALSE(r->Write(block.data(), p->GetChunkWords(), 32));
  EXPECT_FALSE(d->IsConnected());
  EXPECT_EQ(bus_.Stats(0).bulkInRequests != asked, c.answerAsked);
  const size_t sent = bus_.Stats(0).bulkOut;
  EXPECT_FALSE(r->End());
  EXPECT_FALSE(d->Call(CMD_DEVICE_INFO, nullptr, 0, nullptr, 0, 0));
  EXPECT_EQ(bus_.Stats(0).bulkOut, sent);
  EXPECT_EQ(bus_.IsPlugged(0), true);
  bus_.WithBoard(
      0, [&](vboard::Board& b) { EXPECT_EQ(b.IsPlugged() ? b.ReadRange(2)[0] : -1, c.firstByte); });
}

INSTANTIATE_TEST_SUITE_P(
    Faults, LibusbDataPhase,
    ::testing::Combine(
        ::testing::Values(
            DataPhaseFault{"ChunkFails", {vboard::FaultKind::FailRequest, 3, 0, 5}, 0xFF, false},
            DataPhaseFault{
                "LastChunkFails", {vboard::FaultKind::FailRequest, 3, 0, 0}, 0xFF, false},
            DataPhaseFault{"UnplugMidway", {vboard::FaultKind::Unplug, 3, 0, 17}, -1, false},
            DataPhaseFault{"UnplugAtTheRequest", {vboard::FaultKind::Unplug, 3, 0, 0}, -1, false},
            DataPhaseFault{"AnswerLost", {vboard::FaultKind::FailTransfer, 3, 0, 0}, 0x5A, true},
            // Carried out, then no answer: the read fails or times out.
            DataPhaseFault{"BoardGoesSilent", {vboard::FaultKind::Silent, 3, 0, 0}, 0x5A, true},
            // OUT transfers 0 to 2 are the three request frames.
            DataPhaseFault{
                "ShortChunk", {vboard::FaultKind::Status, 99, 0, 0}, 0xFF, false, 3 + 4}),
        ::testing::Values(vboard::UsbLinkSpeed::Unlimited, vboard::UsbLinkSpeed::High)),
    [](const auto& info) {
      const bool modelled = std::get<1>(info.param) != vboard::UsbLinkSpeed::Unlimited;
      return std::string(std::get<0>(info.param).name) + (modelled ? "HighSpeed" : "");
    });

// A caller that stops between blocks finds nothing of the last block in flight: the
// sequence ends normally and the board holds exactly the blocks sent.
TEST_F(LibusbBackend, StopBetweenBlocksEndsTheSequenceCleanly) {
  bus_.Plug(Config("A1"));
  Ref<LumoRpc::UsbDevice> d = OpenFirst();
  ASSERT_TRUE(d);
  Ref<LumoRpc::LumoProgrammer> p = Rpc()->CreateProgrammer(d.p);
  ASSERT_TRUE(p);
  LumoRpc::LumoProgrammer::RangeInfo* r = p->GetRange(2);
  const size_t blockBytes = 32 * 2 * p->GetChunkWords();
  ASSERT_TRUE(r->Begin(r->start));
  for (uint8_t fill : {0x11, 0x22}) {
    const Bytes block(blockBytes, fill);
    ASSERT_TRUE(r->Write(block.data(), p->GetChunkWords(), 32));
    EXPECT_EQ(d->GetResponseStatus(), 0);
  }
  ASSERT_TRUE(r->End());
  EXPECT_EQ(d->GetResponseStatus(), 0);
  ASSERT_TRUE(r->Finish());
  bus_.WithBoard(0, [&](vboard::Board& b) {
    const Bytes flash = b.ReadRange(2);
    EXPECT_EQ(flash[0], 0x11);
    EXPECT_EQ(flash[blockBytes], 0x22);
    EXPECT_EQ(flash[2 * blockBytes], 0xFF);
  });
}

// A board whose driver came from an INF file announces nothing; the user's boards
// file names it by ID.
TEST_F(LibusbBackend, BoardsListedByIdNeedNoDescriptors) {
  const std::string config = testing::TempDir() + "/listed-boards";
  std::filesystem::create_directories(config + "/v7tools");
  std::ofstream(config + "/v7tools/boards.conf") << "# INF boards\nf055:0777\n";
  ASSERT_EQ(setenv("XDG_CONFIG_HOME", config.c_str(), 1), 0);
  UsbShape silent;
  silent.msOs = MsOsDescriptors::None;
  BoardConfig listed = Config("listed");
  listed.productId = 0x0777;
  BoardConfig unlisted = Config("unlisted");
  unlisted.productId = 0x0778;
  bus_.Plug(unlisted, silent);
  bus_.Plug(listed, silent);

  EXPECT_EQ(SerialsOfAll(), std::vector<std::string>{"listed"});
  Ref<LumoRpc::UsbDevice> d = OpenFirst();
  ASSERT_TRUE(d);
  EXPECT_TRUE(d->Call(CMD_DEVICE_INFO, nullptr, 0, nullptr, 0, 0));
  EXPECT_EQ(bus_.Stats(0).claims, 0u);
  unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
