// The device link against virtual boards through the in-process link: enumeration,
// identity, a whole write sequence landing in flash, and a long response.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "devlink/testing/InProcess.h"
#include "vboard/Board.h"

namespace {

// Drives the client side and an emulated board in one process, then checks both ends: what the
// client reports and what the board holds afterwards. Tests that need a search go from factory to
// enumerator to connection to programmer, while those about a single connection build the device
// straight on a board. The factory and devices are given bare pointers to boards, so each test
// declares its boards first and they are destroyed last.
vboard::BoardConfig Config(uint16_t vendorId, uint16_t productId, const char* product) {
  vboard::BoardConfig c = vboard::DefaultConfig();
  c.vendorId = vendorId;
  c.productId = productId;
  c.product = product;
  return c;
}

// Releases what the test still holds, programmer before connection before enumerator
// before factory.
template <typename T>
struct Ref {
  // Stays null when an open finds nothing, in which case the destructor has nothing to release.
  // The tests also read it directly where a call wants the raw pointer, as CreateProgrammer does.
  T* p = nullptr;
  explicit Ref(T* q) : p(q) {}
  ~Ref() {
    if (p != nullptr) {
      p->Release();
    }
  }
  T* operator->() const { return p; }
  explicit operator bool() const { return p != nullptr; }
};

// A new enumerator already stands on its first match, so OpenDevice comes before any Next. The
// inner scopes release each connection before the walk moves on.
TEST(InProcessEnumerator, WalksTheBoardsInOrder) {
  vboard::Board a(Config(0xF055, 0x0007, "First"));
  vboard::Board b(Config(0xF055, 0x0008, "Second"));
  Ref<LumoRpc> rpc(new InProcessRpc({&a, &b}));
  Ref<LumoRpc::Enumerator> en(rpc->CreateEnumerator(0xFFFF, 0xFFFF));
  ASSERT_TRUE(en->IsValid());
  {
    Ref<LumoRpc::UsbDevice> dev(en->OpenDevice());
    ASSERT_TRUE(dev);
    EXPECT_STREQ(dev->GetProduct(), "First");
    EXPECT_STREQ(dev->GetManufacturer(), "Virtual");
    EXPECT_STREQ(dev->GetSerialNumber(), "VB0001");
    EXPECT_EQ(dev->GetVendorId(), 0xF055);
    EXPECT_EQ(dev->GetProductId(), 0x0007);
    EXPECT_EQ(dev->GetDeviceRelease(), 0x0100);
  }
  EXPECT_TRUE(en->Next());
  {
    Ref<LumoRpc::UsbDevice> dev(en->OpenDevice());
    ASSERT_TRUE(dev);
    EXPECT_STREQ(dev->GetProduct(), "Second");
  }
  // Stepping past the last board ends the walk for good: further Next calls keep failing and
  // OpenDevice gives null.
  EXPECT_FALSE(en->Next());
  EXPECT_FALSE(en->IsValid());
  EXPECT_FALSE(en->Next());
  EXPECT_EQ(en->OpenDevice(), nullptr);
}

TEST(InProcessEnumerator, FiltersAndUnpluggedBoards) {
  vboard::Board a(Config(0xF055, 0x0007, "First"));
  vboard::Board b(Config(0xF055, 0x0008, "Second"));
  vboard::Board c(Config(0x1234, 0x0008, "Third"));
  Ref<LumoRpc> rpc(new InProcessRpc({&a, &b, &c}));

  Ref<LumoRpc::Enumerator> none(rpc->CreateEnumerator(0xAAAA, 0xFFFF));
  EXPECT_FALSE(none->IsValid());

  // 0xFFFF matches any id, so this filter looks at the product alone: First is passed over at
  // creation, and Second and Third remain, which allows exactly one successful Next.
  Ref<LumoRpc::Enumerator> product(rpc->CreateEnumerator(0xFFFF, 0x0008));
  ASSERT_TRUE(product->IsValid());
  {
    Ref<LumoRpc::UsbDevice> dev(product->OpenDevice());
    EXPECT_STREQ(dev->GetProduct(), "Second");
  }
  EXPECT_TRUE(product->Next());
  EXPECT_FALSE(product->Next());

  // With the middle board gone, one Next leads from First straight to Third.
  b.Unplug();
  Ref<LumoRpc::Enumerator> all(rpc->CreateEnumerator(0xFFFF, 0xFFFF));
  EXPECT_TRUE(all->IsValid());
  EXPECT_TRUE(all->Next());
  Ref<LumoRpc::UsbDevice> dev(all->OpenDevice());
  ASSERT_TRUE(dev);
  EXPECT_STREQ(dev->GetProduct(), "Third");
}

// An absent string must come back as null, not as empty text.
TEST(InProcessDevice, BoardWithoutStringsGivesNone) {
  vboard::BoardConfig config = vboard::DefaultConfig();
  config.manufacturer.reset();
  config.product.reset();
  config.serial.reset();
  vboard::Board board(config);
  Ref<InProcessDevice> dev(new InProcessDevice(&board));
  EXPECT_EQ(dev->GetManufacturer(), nullptr);
  EXPECT_EQ(dev->GetProduct(), nullptr);
  EXPECT_EQ(dev->GetSerialNumber(), nullptr);
}

// The parameter is the layout the board is configured with.
class InProcessProgramming : public testing::TestWithParam<uint16_t> {};

TEST_P(InProcessProgramming, WrittenBlocksLandInTheRange) {
  vboard::BoardConfig config = vboard::DefaultConfig();
  config.layout = GetParam();
  vboard::Board board(config);
  Ref<LumoRpc> rpc(new InProcessRpc({&board}));
  Ref<LumoRpc::Enumerator> en(rpc->CreateEnumerator(0xFFFF, 0xFFFF));
  Ref<LumoRpc::UsbDevice> dev(en->OpenDevice());
  ASSERT_TRUE(dev);
  Ref<LumoRpc::LumoProgrammer> prog(rpc->CreateProgrammer(dev.p));
  ASSERT_TRUE(prog);
  ASSERT_EQ(prog->GetRangeCount(), config.ranges.size());
  EXPECT_EQ(prog->GetChunkWords(), config.chunkWords);

  const size_t index = 3;
  LumoRpc::LumoProgrammer::RangeInfo* range = prog->GetRange(index);
  EXPECT_EQ(range->start, config.ranges[index].start);
  EXPECT_EQ(range->end, config.ranges[index].end);
  // Only layout 1 carries the kind; under layout 0 it reads as 0.
  EXPECT_EQ(range->kind, config.layout == 1 ? config.ranges[index].kind : 0u);
  EXPECT_STREQ(range->name, config.ranges[index].name.c_str());

  const uint32_t words = range->GetChunkWords();
  const size_t blockBytes = size_t{32} * 2 * words;
  // Two blocks, so the second Write, which is given no address, must continue where the first
  // ended. The shifted term changes the pattern every 512 bytes: bytes 0 and 512 would otherwise
  // both be 0, but here they are 0 and 1, so misplaced data shows.
  std::vector<uint8_t> image(2 * blockBytes);
  for (size_t i = 0; i < image.size(); ++i) {
    image[i] = static_cast<uint8_t>((i * 31) ^ (i >> 9));
  }
  ASSERT_TRUE(range->Begin(range->start));
  // The status is checked apart from the return value because an exchange can complete while the
  // board refuses the request.
  EXPECT_EQ(dev->GetResponseStatus(), 0u);
  for (size_t offset = 0; offset < image.size(); offset += blockBytes) {
    ASSERT_TRUE(range->Write(image.data() + offset, words, 32));
    EXPECT_EQ(dev->GetResponseStatus(), 0u);
  }
  ASSERT_TRUE(range->End());
  ASSERT_TRUE(range->Finish());
  EXPECT_EQ(dev->GetResponseStatus(), 0u);

  const std::vector<uint8_t> flash = board.ReadRange(index);
  // Range bounds count 16-bit words with the end exclusive, hence the factor 2 for bytes.
  ASSERT_EQ(flash.size(), size_t{range->end - range->start} * 2);
  EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin()));
  // Everything past the two blocks must still read as erased flash.
  EXPECT_TRUE(
      std::all_of(flash.begin() + image.size(), flash.end(), [](uint8_t b) { return b == 0xFF; }));
}

INSTANTIATE_TEST_SUITE_P(Layouts, InProcessProgramming, testing::Values(0, 1));

TEST(InProcessCall, LongResponseArrivesWhole) {
  vboard::BoardConfig config = vboard::DefaultConfig();
  config.minResponseBytes = 1500;
  vboard::Board board(config);
  Ref<InProcessDevice> dev(new InProcessDevice(&board));
  ASSERT_TRUE(dev->Call(CMD_DEVICE_INFO, nullptr, 0, nullptr, 0, 0));
  // 1500 bytes less the 10-byte header leave 745 words. The buffer doubles from 512 through 1024
  // to 2048 to hold them.
  EXPECT_GE(dev->GetResponseLength(), (1500u - 10) / 2);
  EXPECT_EQ(dev->GetResponseCapacity(), 2048u);
  // Nothing may be left on the board, where it could be taken for the next answer.
  EXPECT_FALSE(board.HasResponse());
}

TEST(InProcessCall, UnpluggedBoardLatchesTheConnection) {
  vboard::Board board(vboard::DefaultConfig());
  Ref<InProcessDevice> dev(new InProcessDevice(&board));
  board.Unplug();
  EXPECT_FALSE(dev->Call(CMD_DEVICE_INFO, nullptr, 0, nullptr, 0, 0));
  EXPECT_FALSE(dev->IsConnected());
  // Plugging the board back in does not revive a latched connection.
  board.Plug();
  EXPECT_FALSE(dev->Call(CMD_DEVICE_INFO, nullptr, 0, nullptr, 0, 0));
}

}  // namespace
