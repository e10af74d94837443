// The emulated bus seen through plain libusb: descriptors, bulk traffic, timeouts,
// unplugging and kernel drivers, transfers in flight together, modelled links, and
// boards that go silent.
#include <gtest/gtest.h>
#include <libusb.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "vboard/UsbBus.h"

namespace {

using vboard::BoardConfig;
using vboard::UsbBus;
using vboard::UsbShape;

struct Context {
  libusb_context* ctx = nullptr;
  Context() { EXPECT_EQ(libusb_init(&ctx), 0); }
  ~Context() { libusb_exit(ctx); }
};

libusb_device_handle* OpenByAddress(libusb_context* ctx, uint8_t address) {
  libusb_device** list = nullptr;
  const ssize_t n = libusb_get_device_list(ctx, &list);
  libusb_device_handle* h = nullptr;
  for (ssize_t i = 0; i < n; ++i) {
    if (libusb_get_device_address(list[i]) == address) {
      EXPECT_EQ(libusb_open(list[i], &h), 0);
    }
  }
  libusb_free_device_list(list, 1);
  return h;
}

// A device-information request, laid out by hand: "BUbu", no data phase, command.
std::vector<uint8_t> InfoRequest() {
  return {'B', 'U', 'b', 'u', 0, 0, 0, 0, 0xE8, 0x23, 0, 0, 0, 0, 0, 0};
}

// Sends the device-information request to the bulk OUT pipe; libusb's result.
int SendInfoRequest(libusb_device_handle* h) {
  std::vector<uint8_t> request = InfoRequest();
  int done = 0;
  return libusb_bulk_transfer(h, 0x02, request.data(), static_cast<int>(request.size()), &done, 0);
}

TEST(UsbBus, BoardsAppearWithTheirDescriptors) {
  UsbBus bus;
  BoardConfig a = vboard::DefaultConfig();
  BoardConfig b = vboard::DefaultConfig();
  b.productId = 0x0008;
  b.product = "Second";
  bus.Plug(a);
  UsbShape noString;
  noString.interfaceString = std::nullopt;
  bus.Plug(b, noString);
  Context c;

  libusb_device** list = nullptr;
  ASSERT_EQ(libusb_get_device_list(c.ctx, &list), 2);
  int seen = 0;
  for (int i = 0; i < 2; ++i) {
    libusb_device_descriptor dd;
    ASSERT_EQ(libusb_get_device_descriptor(list[i], &dd), 0);
    EXPECT_EQ(dd.idVendor, 0xF055);
    libusb_config_descriptor* cfg = nullptr;
    ASSERT_EQ(libusb_get_active_config_descriptor(list[i], &cfg), 0);
    const libusb_interface_descriptor& alt = cfg->interface[0].altsetting[0];
    ASSERT_EQ(alt.bNumEndpoints, 2);
    EXPECT_EQ(alt.endpoint[0].bEndpointAddress, 0x81);
    EXPECT_EQ(alt.endpoint[1].bEndpointAddress, 0x02);
    EXPECT_EQ(alt.iInterface, dd.idProduct == 0x0008 ? 0 : 4);
    libusb_free_config_descriptor(cfg);
    seen |= dd.idProduct == 0x0008 ? 2 : 1;
  }
  libusb_free_device_list(list, 1);
  EXPECT_EQ(seen, 3);

  libusb_device_handle* h = OpenByAddress(c.ctx, 3);
  ASSERT_NE(h, nullptr);
  unsigned char text[64];
  ASSERT_EQ(libusb_get_string_descriptor_ascii(h, 2, text, sizeof text), 6);
  EXPECT_EQ(std::memcmp(text, "Second", 6), 0);
  // A string the board does not have stalls.
  EXPECT_EQ(libusb_get_string_descriptor(h, 9, 0, text, sizeof text), LIBUSB_ERROR_PIPE);
  // The MS OS 2.0 platform capability sits in the BOS descriptor.
  unsigned char bos[64];
  const int n = libusb_get_descriptor(h, LIBUSB_DT_BOS, 0, bos, sizeof bos);
  ASSERT_GT(n, 5);
  EXPECT_EQ(bos[2] | bos[3] << 8, n);
  libusb_close(h);
}

TEST(UsbBus, BulkExchangeReachesTheBoard) {
  UsbBus bus;
  BoardConfig config = vboard::DefaultConfig();
  config.recordTransfers = true;
  bus.Plug(config);
  Context c;
  libusb_device_handle* h = OpenByAddress(c.ctx, 2);
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(libusb_claim_interface(h, 0), 0);

  std::vector<uint8_t> request = InfoRequest();
  int done = 0;
  ASSERT_EQ(
      libusb_bulk_transfer(h, 0x02, request.data(), static_cast<int>(request.size()), &done, 0), 0);
  EXPECT_EQ(done, 16);
  uint8_t response[512];
  ASSERT_EQ(libusb_bulk_transfer(h, 0x81, response, sizeof response, &done, 0), 0);
  ASSERT_GE(done, 10);
  EXPECT_EQ(response[2] | response[3] << 8, 0x7453);

  bus.WithBoard(0, [&](vboard::Board& b) {
    ASSERT_EQ(b.ReceivedTransfers().size(), 1u);
    EXPECT_EQ(b.ReceivedTransfers()[0], request);
  });
  const vboard::UsbStats s = bus.Stats(0);
  EXPECT_EQ(s.bulkOut, 1u);
  EXPECT_EQ(s.bulkIn, 1u);
  EXPECT_EQ(s.claims, 1u);
  libusb_release_interface(h, 0);
  libusb_close(h);
  EXPECT_EQ(bus.Stats(0).releases, 1u);
}

TEST(UsbBus, DeviceDescriptorReadDeliversTheShapesLength) {
  for (size_t length : {size_t{0}, size_t{17}, size_t{18}}) {
    SCOPED_TRACE(length);
    UsbBus bus;
    UsbShape shape;
    shape.deviceDescriptorLength = length;
    bus.Plug(vboard::DefaultConfig(), shape);
    Context c;
    libusb_device_handle* h = OpenByAddress(c.ctx, 2);
    ASSERT_NE(h, nullptr);
    uint8_t d[LIBUSB_DT_DEVICE_SIZE];
    EXPECT_EQ(libusb_get_descriptor(h, LIBUSB_DT_DEVICE, 0, d, sizeof d), static_cast<int>(length));
    libusb_close(h);
  }
}

TEST(UsbBus, ZeroLengthReadLeavesTheAnswerForTheNextRead) {
  UsbBus bus;
  bus.Plug(vboard::DefaultConfig());
  Context c;
  libusb_device_handle* h = OpenByAddress(c.ctx, 2);
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(libusb_claim_interface(h, 0), 0);
  ASSERT_EQ(SendInfoRequest(h), 0);
  int done = -1;
  // A read with no buffer at all, while the board holds its answer.
  // Both are answered at once; the limit only keeps a fault from hanging the test.
  uint8_t response[512];
  EXPECT_EQ(libusb_bulk_transfer(h, 0x81, response, 0, &done, 10000), 0);
  EXPECT_EQ(done, 0);
  ASSERT_EQ(libusb_bulk_transfer(h, 0x81, response, sizeof response, &done, 10000), 0);
  ASSERT_GE(done, 10);
  EXPECT_EQ(response[2] | response[3] << 8, 0x7453);
  libusb_release_interface(h, 0);
  libusb_close(h);
}

TEST(UsbBus, ReadWithNothingQueuedTimesOutAndTheLinkStaysUsable) {
  UsbBus bus;
  bus.Plug(vboard::DefaultConfig());
  Context c;
  libusb_device_handle* h = OpenByAddress(c.ctx, 2);
  ASSERT_NE(h, nullptr);
  uint8_t response[512];
  int done = -1;
  EXPECT_EQ(libusb_bulk_transfer(h, 0x81, response, sizeof response, &done, 20),
            LIBUSB_ERROR_TIMEOUT);
  EXPECT_EQ(done, 0);

  ASSERT_EQ(SendInfoRequest(h), 0);
  ASSERT_EQ(libusb_bulk_transfer(h, 0x81, response, sizeof response, &done, 0), 0);
  EXPECT_EQ(response[2] | response[3] << 8, 0x7453);
  // An interrupt pipe that is not in the configuration is refused.
  EXPECT_NE(libusb_interrupt_transfer(h, 0x83, response, 8, &done, 20), 0);
  libusb_close(h);
}

TEST(UsbBus, InterruptPipeNeverTakesTheBoardsAnswers) {
  UsbBus bus;
  UsbShape shape;
  shape.endpoints = {{0x83, 3, 64}, {0x81, 2, 512}, {0x02, 2, 512}};
  bus.Plug(vboard::DefaultConfig(), shape);
  Context c;
  libusb_device_handle* h = OpenByAddress(c.ctx, 2);
  ASSERT_NE(h, nullptr);
  // An interrupt read waits while a bulk exchange runs; the answer goes to the bulk read.
  uint8_t interrupt[64];
  libusb_transfer* t = libusb_alloc_transfer(0);
  int completed = 0;
  libusb_fill_interrupt_transfer(
      t, h, 0x83, interrupt, sizeof interrupt,
      [](libusb_transfer* x) { *static_cast<int*>(x->user_data) = 1; }, &completed, 0);
  ASSERT_EQ(libusb_submit_transfer(t), 0);
  ASSERT_EQ(SendInfoRequest(h), 0);
  uint8_t response[512];
  int done = 0;
  ASSERT_EQ(libusb_bulk_transfer(h, 0x81, response, sizeof response, &done, 0), 0);
  EXPECT_EQ(response[2] | response[3] << 8, 0x7453);
  EXPECT_EQ(completed, 0);
  ASSERT_EQ(libusb_cancel_transfer(t), 0);
  while (!completed) {
    libusb_handle_events_completed(c.ctx, &completed);
  }
  EXPECT_EQ(t->status, LIBUSB_TRANSFER_CANCELLED);
  libusb_free_transfer(t);
  libusb_close(h);
}

TEST(UsbBus, UnpluggedBoardFailsTransfersAndCannotBeOpened) {
  UsbBus bus;
  bus.Plug(vboard::DefaultConfig());
  bus.Plug(vboard::DefaultConfig());
  Context c;
  libusb_device** list = nullptr;
  ASSERT_EQ(libusb_get_device_list(c.ctx, &list), 2);
  libusb_device_handle* h = OpenByAddress(c.ctx, 2);
  ASSERT_NE(h, nullptr);

  bus.Unplug(0);
  bus.Unplug(1);
  EXPECT_FALSE(bus.IsPlugged(1));
  EXPECT_NE(SendInfoRequest(h), 0);
  libusb_close(h);

  // The list taken before the unplug still names the device; opening it fails.
  for (int i = 0; i < 2; ++i) {
    if (libusb_get_device_address(list[i]) == 3) {
      libusb_device_handle* gone = nullptr;
      EXPECT_NE(libusb_open(list[i], &gone), 0);
    }
  }
  libusb_free_device_list(list, 1);
  EXPECT_EQ(bus.Stats(1).opens, 0u);
}

TEST(UsbBus, KernelDriverIsDetachedForTheClaimAndComesBack) {
  UsbBus bus;
  UsbShape held;
  held.kernelDriverBound = true;
  bus.Plug(vboard::DefaultConfig(), held);
  Context c;
  libusb_device_handle* h = OpenByAddress(c.ctx, 2);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(libusb_kernel_driver_active(h, 0), 1);
  EXPECT_EQ(libusb_claim_interface(h, 0), LIBUSB_ERROR_BUSY);
  ASSERT_EQ(libusb_set_auto_detach_kernel_driver(h, 1), 0);
  ASSERT_EQ(libusb_claim_interface(h, 0), 0);
  EXPECT_EQ(bus.Stats(0).driverDetaches, 1u);
  ASSERT_EQ(libusb_release_interface(h, 0), 0);
  EXPECT_EQ(bus.Stats(0).driverAttaches, 1u);
  EXPECT_EQ(libusb_kernel_driver_active(h, 0), 1);
  libusb_close(h);
}

// The information request and its answer, read into `capacity` bytes; true when
// both went through and the answer is the board's.
bool Exchange(libusb_device_handle* h, size_t capacity = 512) {
  std::vector<uint8_t> response(capacity);
  int done = 0;
  return SendInfoRequest(h) == 0 &&
         libusb_bulk_transfer(h, 0x81, response.data(), static_cast<int>(capacity), &done, 0) ==
             0 &&
         done >= 4 && (response[2] | response[3] << 8) == 0x7453;
}

// An open, claimed board at a bus address.
struct Claimed {
  libusb_device_handle* h = nullptr;
  Claimed(libusb_context* ctx, uint8_t address) : h(OpenByAddress(ctx, address)) {
    if (h) {
      EXPECT_EQ(libusb_claim_interface(h, 0), 0);
    }
  }
  ~Claimed() {
    if (h) {
      libusb_release_interface(h, 0);
      libusb_close(h);
    }
  }
};

// Asynchronous transfers and the order their callbacks ran in.
struct Async {
  struct Slot {
    Async* owner = nullptr;
    int index = 0;
    libusb_transfer* t = nullptr;
    std::vector<uint8_t> buffer;
  };
  libusb_context* ctx;
  std::vector<std::unique_ptr<Slot>> slots;
  std::vector<int> order;

  explicit Async(libusb_context* c) : ctx(c) {}
  ~Async() {
    for (auto& s : slots) {
      libusb_free_transfer(s->t);
    }
  }
  libusb_transfer* Submit(libusb_device_handle* h, uint8_t endpoint, std::vector<uint8_t> bytes) {
    auto slot = std::make_unique<Slot>();
    slot->owner = this;
    slot->index = static_cast<int>(slots.size());
    slot->buffer = std::move(bytes);
    slot->t = libusb_alloc_transfer(0);
    libusb_fill_bulk_transfer(
        slot->t, h, endpoint, slot->buffer.data(), static_cast<int>(slot->buffer.size()),
        [](libusb_transfer* x) {
          auto* s = static_cast<Slot*>(x->user_data);
          s->owner->order.push_back(s->index);
        },
        slot.get(), 0);
    EXPECT_EQ(libusb_submit_transfer(slot->t), 0);
    slots.push_back(std::move(slot));
    return slots.back()->t;
  }
  void WaitAll() {
    while (order.size() < slots.size()) {
      libusb_handle_events(ctx);
    }
  }
};

// libusb reaps a board only when the bus has completed one of its transfers: the
// idle boards beside a busy one cost nothing.
TEST(UsbBus, IdleBoardsAreNotReaped) {
  UsbBus bus;
  for (int i = 0; i < 4; ++i) {
    bus.Plug(vboard::DefaultConfig());
  }
  Context c;
  std::vector<std::unique_ptr<Claimed>> boards;
  for (uint8_t address = 2; address < 6; ++address) {
    boards.push_back(std::make_unique<Claimed>(c.ctx, address));
    ASSERT_NE(boards.back()->h, nullptr);
  }
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(Exchange(boards[0]->h));
  }
  EXPECT_GE(bus.Stats(0).reaps, 40u);
  for (int id = 1; id < 4; ++id) {
    EXPECT_EQ(bus.Stats(id).reaps, 0u) << "board " << id;
  }
}

// Every booking of a modelled link is what the model gives for its ready time and
// size, booked in the same order; an answer starts no earlier than its request.
void ExpectModelledBookings(UsbBus& bus, int id, vboard::UsbLinkSpeed speed) {
  const std::vector<vboard::UsbBooking> bookings = bus.Bookings(id);
  ASSERT_FALSE(bookings.empty());
  vboard::UsbLinkModel replay(vboard::TimingOf(speed));
  const uint64_t frame = vboard::TimingOf(speed).frameNanos;
  uint64_t lastOut = 0;
  for (const vboard::UsbBooking& b : bookings) {
    EXPECT_EQ(replay.Book(b.ready, b.bytes), b.completes);
    EXPECT_GE(b.ready, b.submitted);
    EXPECT_GE(b.completes, (b.submitted / frame + 1) * frame);
    if (b.in) {
      EXPECT_GE(b.ready, lastOut);
    } else {
      lastOut = b.completes;
    }
  }
}

class LinkTest : public testing::TestWithParam<vboard::UsbLinkSpeed> {
 protected:
  int PlugBoard(BoardConfig config = vboard::DefaultConfig()) {
    UsbShape shape;
    shape.link = GetParam();
    return bus_.Plug(std::move(config), shape);
  }
  void TearDown() override {
    if (GetParam() != vboard::UsbLinkSpeed::Unlimited) {
      ExpectModelledBookings(bus_, 0, GetParam());
    }
  }
  UsbBus bus_;
};

TEST_P(LinkTest, SynchronousExchangesGoOneAfterAnother) {
  BoardConfig config = vboard::DefaultConfig();
  config.recordTransfers = true;
  PlugBoard(config);
  Context c;
  Claimed board(c.ctx, 2);
  ASSERT_NE(board.h, nullptr);
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(Exchange(board.h));
  }
  EXPECT_EQ(bus_.Stats(0).bulkOut, 5u);
  if (GetParam() != vboard::UsbLinkSpeed::Unlimited) {
    const std::vector<vboard::UsbBooking> bookings = bus_.Bookings(0);
    ASSERT_EQ(bookings.size(), 10u);
    for (size_t i = 1; i < bookings.size(); ++i) {
      EXPECT_NE(bookings[i].in, bookings[i - 1].in);
      EXPECT_GE(bookings[i].submitted, bookings[i - 1].completes);
    }
  }
}

// Reads in flight together on one pipe take the answer in order and are reaped in
// order; a read cancelled in flight completes as cancelled and takes nothing.
TEST_P(LinkTest, QueuedReadsCompleteInOrderAndCancelCleanly) {
  BoardConfig config = vboard::DefaultConfig();
  config.minResponseBytes = 600;  // more than one read
  PlugBoard(config);
  Context c;
  Claimed board(c.ctx, 2);
  ASSERT_NE(board.h, nullptr);
  Async async(c.ctx);
  libusb_transfer* first = async.Submit(board.h, 0x81, std::vector<uint8_t>(512));
  libusb_transfer* second = async.Submit(board.h, 0x81, std::vector<uint8_t>(512));
  async.Submit(board.h, 0x02, InfoRequest());
  async.WaitAll();
  EXPECT_EQ(async.order, (std::vector<int>{2, 0, 1}));
  EXPECT_EQ(first->status, LIBUSB_TRANSFER_COMPLETED);
  EXPECT_EQ(first->actual_length, 512);
  EXPECT_EQ(first->buffer[2] | first->buffer[3] << 8, 0x7453);
  EXPECT_EQ(second->status, LIBUSB_TRANSFER_COMPLETED);
  EXPECT_GE(first->actual_length + second->actual_length, 600);

  libusb_transfer* cancelled = async.Submit(board.h, 0x81, std::vector<uint8_t>(512));
  ASSERT_EQ(libusb_cancel_transfer(cancelled), 0);
  async.WaitAll();
  EXPECT_EQ(cancelled->status, LIBUSB_TRANSFER_CANCELLED);
  // The next exchange is whole.
  ASSERT_EQ(SendInfoRequest(board.h), 0);
  uint8_t response[1024];
  int done = 0;
  ASSERT_EQ(libusb_bulk_transfer(board.h, 0x81, response, sizeof response, &done, 0), 0);
  EXPECT_GE(done, 600);
  EXPECT_EQ(response[2] | response[3] << 8, 0x7453);
}

// A silent board leaves reads waiting until they time out; the host cancels them,
// and once the board speaks again its answer is read.
TEST_P(LinkTest, SilentBoardLeavesReadsToTimeOut) {
  PlugBoard();
  Context c;
  Claimed board(c.ctx, 2);
  ASSERT_NE(board.h, nullptr);
  bus_.SetSilent(0, true);
  ASSERT_EQ(SendInfoRequest(board.h), 0);
  uint8_t response[512];
  int done = -1;
  EXPECT_EQ(libusb_bulk_transfer(board.h, 0x81, response, sizeof response, &done, 30),
            LIBUSB_ERROR_TIMEOUT);
  EXPECT_EQ(done, 0);
  bus_.SetSilent(0, false);
  ASSERT_EQ(libusb_bulk_transfer(board.h, 0x81, response, sizeof response, &done, 0), 0);
  EXPECT_EQ(response[2] | response[3] << 8, 0x7453);
}

INSTANTIATE_TEST_SUITE_P(Speeds, LinkTest,
                         testing::Values(vboard::UsbLinkSpeed::Unlimited,
                                         vboard::UsbLinkSpeed::Full, vboard::UsbLinkSpeed::High),
                         [](const testing::TestParamInfo<vboard::UsbLinkSpeed>& info) {
                           switch (info.param) {
                             case vboard::UsbLinkSpeed::Full:
                               return "Full";
                             case vboard::UsbLinkSpeed::High:
                               return "High";
                             default:
                               return "Unlimited";
                           }
                         });

// Writes cancelled while a full-speed link still carries them never reach the
// board, and give their frames back to the transfers after them.
TEST(UsbBus, CancelledWritesNeverReachTheBoard) {
  UsbBus bus;
  BoardConfig config = vboard::DefaultConfig();
  config.recordTransfers = true;
  UsbShape shape;
  shape.link = vboard::UsbLinkSpeed::Full;
  bus.Plug(config, shape);
  Context c;
  Claimed board(c.ctx, 2);
  ASSERT_NE(board.h, nullptr);
  Async async(c.ctx);
  // Six writes of 256 packets each: the last ones are due some 50 to 80 ms later.
  std::vector<libusb_transfer*> writes;
  for (int i = 0; i < 6; ++i) {
    writes.push_back(async.Submit(board.h, 0x02, std::vector<uint8_t>(16384, 0x55)));
  }
  async.Submit(board.h, 0x02, InfoRequest());
  const size_t request = bus.Bookings(0).size() - 1;
  const uint64_t requestDue = bus.Bookings(0)[request].completes;
  for (int i = 3; i < 6; ++i) {
    libusb_cancel_transfer(writes[i]);
  }
  async.WaitAll();
  size_t cancelled = 0;
  for (libusb_transfer* t : writes) {
    cancelled += t->status == LIBUSB_TRANSFER_CANCELLED;
  }
  // On a machine so slow that the link carried them first, none was cancelled.
  uint8_t response[512];
  int done = 0;
  ASSERT_EQ(libusb_bulk_transfer(board.h, 0x81, response, sizeof response, &done, 0), 0);
  EXPECT_EQ(response[2] | response[3] << 8, 0x7453);
  bus.WithBoard(0, [&](vboard::Board& b) {
    ASSERT_EQ(b.ReceivedTransfers().size(), 7 - cancelled);
    EXPECT_EQ(b.ReceivedTransfers().back(), InfoRequest());
  });
  if (cancelled > 0) {
    EXPECT_LT(bus.Bookings(0)[request].completes, requestDue);  // the request went earlier
  }
}

// On the virtual clock the bus's time is the links' alone: exchanges waited for one
// after the other take one frame per transfer, a queue goes at the bandwidth.
TEST(UsbBus, VirtualClockKeepsTheModelsTime) {
  struct Case {
    vboard::UsbLinkSpeed speed;
    uint64_t frame;
  };
  for (const Case& k :
       {Case{vboard::UsbLinkSpeed::Full, 1'000'000}, Case{vboard::UsbLinkSpeed::High, 125'000}}) {
    const uint64_t perFrame = vboard::TimingOf(k.speed).packetsPerFrame;
    const uint64_t packetBytes = vboard::TimingOf(k.speed).packetBytes;
    UsbBus bus;
    bus.UseVirtualClock();
    UsbShape shape;
    shape.link = k.speed;
    bus.Plug(vboard::DefaultConfig(), shape);
    Context c;
    Claimed board(c.ctx, 2);
    ASSERT_NE(board.h, nullptr);
    // Five exchanges: ten transfers, each smaller than a frame, in frames 1 to 10.
    for (int i = 0; i < 5; ++i) {
      ASSERT_TRUE(Exchange(board.h));
    }
    const uint64_t answerPackets = (bus.Bookings(0).back().bytes + packetBytes - 1) / packetBytes;
    ASSERT_LT(answerPackets, perFrame);
    EXPECT_EQ(bus.ClockNanos(), 10 * k.frame + answerPackets * k.frame / perFrame);
    // Twenty writes of 512 bytes queued together from frame 11 on.
    const uint64_t start = bus.ClockNanos();
    Async async(c.ctx);
    for (int i = 0; i < 20; ++i) {
      async.Submit(board.h, 0x02, std::vector<uint8_t>(512, 0x55));
    }
    async.WaitAll();
    const uint64_t packets = 20 * (512 / packetBytes);
    const uint64_t lastFrame = start / k.frame + 1 + (packets - 1) / perFrame;
    EXPECT_EQ(bus.ClockNanos(),
              lastFrame * k.frame + ((packets - 1) % perFrame + 1) * k.frame / perFrame);
  }
}

// Boards on links of their own keep a virtual clock each: exchanges taken in turns with
// two boards take the time that each board's exchanges alone take, not their sum.
TEST(UsbBus, VirtualClockKeepsEachDevicesTime) {
  const uint64_t frame = 125'000;
  UsbBus bus;
  bus.UseVirtualClock();
  UsbShape shape;
  shape.link = vboard::UsbLinkSpeed::High;
  for (const char* serial : {"A1", "B2"}) {
    vboard::BoardConfig config = vboard::DefaultConfig();
    config.serial = serial;
    bus.Plug(config, shape);
  }
  Context c;
  Claimed first(c.ctx, 2);
  Claimed second(c.ctx, 3);
  ASSERT_NE(first.h, nullptr);
  ASSERT_NE(second.h, nullptr);
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(Exchange(first.h));
    ASSERT_TRUE(Exchange(second.h));
  }
  for (int id : {0, 1}) {
    const vboard::UsbBooking last = bus.Bookings(id).back();
    // Ten transfers in frames 1 to 10: the answer goes within frame 10.
    EXPECT_GT(last.completes, 10 * frame);
    EXPECT_LT(last.completes, 11 * frame);
  }
  EXPECT_EQ(bus.ClockNanos(),
            std::max(bus.Bookings(0).back().completes, bus.Bookings(1).back().completes));
}

// A read larger than one URB (libusb splits it) that the answer fills only in part
// completes with the answer; the rest of its URBs fail as usbfs fails them, and take
// nothing of the next answer.
TEST_P(LinkTest, ALongReadCutShortEndsWithItsAnswer) {
  PlugBoard();
  Context c;
  Claimed board(c.ctx, 2);
  ASSERT_NE(board.h, nullptr);
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(SendInfoRequest(board.h), 0);
    std::vector<uint8_t> response(40000);
    int done = 0;
    ASSERT_EQ(libusb_bulk_transfer(board.h, 0x81, response.data(),
                                   static_cast<int>(response.size()), &done, 2000),
              0);
    EXPECT_GE(done, 10);
    EXPECT_LT(done, 512);
    EXPECT_EQ(response[2] | response[3] << 8, 0x7453);
  }
}

}  // namespace
