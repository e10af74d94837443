// Finding boards through the interface class and opening them: the search step, the
// filters, absent boards, the identity read from the descriptors.
#include <optional>
#include <string>
#include <vector>

#include "StandInFixture.h"

namespace {

using EnumerateTest = StandInTest;

// Walks an enumerator to its end and lists the product of each match, in order. A board that
// cannot be opened or has no product string still adds "(none)", so an empty result means that
// nothing matched, not that opening failed.
std::vector<std::string> ProductsFound(LumoRpc& factory, uint16_t vendorId, uint16_t productId) {
  std::vector<std::string> products;
  Enumerator boards(factory.CreateEnumerator(vendorId, productId));
  // A new enumerator already stands on its first match, so IsValid starts the loop and Next is
  // called only to move on.
  for (bool valid = boards->IsValid(); valid; valid = boards->Next()) {
    // The connection is closed at the end of each round, before the enumerator moves on.
    Device device(boards->OpenDevice());
    products.push_back(device && device->GetProduct() ? device->GetProduct() : "(none)");
  }
  return products;
}

TEST_F(EnumerateTest, TwoBoardsComeInOrderAndThenTheEnumeratorIsSpent) {
  AddBoard(BoardShape(1, "First"));
  AddBoard(BoardShape(2, "Second"));
  Factory factory = CreateFactory();
  ASSERT_NE(factory, nullptr);
  Enumerator boards(factory->CreateEnumerator(kAny, kAny));
  ASSERT_NE(boards, nullptr);

  ASSERT_TRUE(boards->IsValid());
  Device first(boards->OpenDevice());
  ASSERT_NE(first, nullptr);
  EXPECT_STREQ(first->GetProduct(), "First");
  EXPECT_EQ(first->GetVendorId(), 0xF055);
  EXPECT_EQ(first->GetProductId(), 1);
  // The two unequal bytes also check the byte order: swapped, 0x0123 would read as 0x2301.
  EXPECT_EQ(first->GetDeviceRelease(), 0x0123);
  EXPECT_STREQ(first->GetManufacturer(), "Maker");
  EXPECT_STREQ(first->GetSerialNumber(), "SN-1");
  EXPECT_TRUE(first->IsConnected());

  ASSERT_TRUE(boards->Next());
  Device second(boards->OpenDevice());
  ASSERT_NE(second, nullptr);
  EXPECT_STREQ(second->GetProduct(), "Second");

  // Being spent is lasting: Next keeps returning false, and OpenDevice gives null instead of the
  // last board again.
  EXPECT_FALSE(boards->Next());
  EXPECT_FALSE(boards->IsValid());
  EXPECT_EQ(boards->OpenDevice(), nullptr);
  EXPECT_FALSE(boards->Next());
}

TEST_F(EnumerateTest, FiltersSelectByVendorAndProduct) {
  AddBoard(BoardShape(1, "First"));
  AddBoard(BoardShape(2, "Second"));
  Factory factory = CreateFactory();
  ASSERT_NE(factory, nullptr);
  struct Case {
    uint16_t vendorId;
    uint16_t productId;
    std::vector<std::string> products;
  };
  // kAny leaves a filter open. In the last case the vendor matches and the product does not, so
  // both filters have to hold.
  const Case cases[] = {
      {kAny, kAny, {"First", "Second"}},
      {0xF055, kAny, {"First", "Second"}},
      {kAny, 2, {"Second"}},
      {0xF055, 1, {"First"}},
      {0x1234, kAny, {}},  // a vendor no board has: invalid at once
      {0xF055, 3, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ProductsFound(*factory, c.vendorId, c.productId), c.products)
        << std::hex << c.vendorId << " " << c.productId;
  }
}

// Absent boards stand before and after the present one, so skipping has to work both for the first
// match and at the end of the list.
TEST_F(EnumerateTest, AbsentBoardsAreSkipped) {
  StandInBoardShape gone = BoardShape(1, "Gone");
  gone.present = 0;
  AddBoard(gone);
  AddBoard(BoardShape(2, "Here"));
  AddBoard(gone);
  Factory factory = CreateFactory();
  ASSERT_NE(factory, nullptr);
  EXPECT_EQ(ProductsFound(*factory, kAny, kAny), std::vector<std::string>{"Here"});
}

TEST_F(EnumerateTest, NoDeviceSetMeansNoBoards) {
  AddBoard(BoardShape());
  // Makes SetupDiGetClassDevsA return INVALID_HANDLE_VALUE. The factory must still hand out an
  // enumerator, only one that is never valid.
  StandIn_SetClassDevsFails(1);
  Factory factory = CreateFactory();
  ASSERT_NE(factory, nullptr);
  Enumerator boards(factory->CreateEnumerator(kAny, kAny));
  ASSERT_NE(boards, nullptr);
  EXPECT_FALSE(boards->IsValid());
  EXPECT_FALSE(boards->Next());
  EXPECT_EQ(boards->OpenDevice(), nullptr);
}

TEST_F(EnumerateTest, ADetailSizeBelowTheRecordHeaderOpensNothing) {
  AddBoard(BoardShape());
  // Too small for the record's own size field.
  StandIn_SetDetailSizeReport(2);
  Factory factory = CreateFactory();
  ASSERT_NE(factory, nullptr);
  // Empty, not one "(none)": the board is dropped during the search, before the enumerator could
  // offer it for opening.
  EXPECT_TRUE(ProductsFound(*factory, kAny, kAny).empty());
  // Only the size query: no record was filled in, so no path was opened.
  EXPECT_EQ(StandIn_CallCount("SetupDiGetDeviceInterfaceDetailA"), 1u);
  EXPECT_EQ(StandIn_CallCount("WinUsb_Initialize"), 0u);
}

TEST_F(EnumerateTest, AConnectionOutlivesItsEnumeratorAndClosesItsDevice) {
  const int board = OpenBoard(BoardShape());
  ASSERT_NE(device_, nullptr);
  Device& device = device_;
  // The enumerator used for opening has already released its device set, while the board's path is
  // still held by the connection.
  EXPECT_EQ(StandIn_OpenSets(), 0u);
  EXPECT_TRUE(StandIn_PathInUse(board));
  EXPECT_TRUE(device->Call(CMD_DEVICE_INFO, nullptr, 0, nullptr, 0, 0));
  EXPECT_EQ(device->GetResponseStatus(), 0);

  device.reset();
  // Both layers must go: the WinUSB interface and the file opened under it.
  EXPECT_EQ(StandIn_OpenInterfaces(), 0u);
  EXPECT_FALSE(StandIn_PathInUse(board));
}

// String descriptors as the board sends them, read through the product string.
TEST_F(EnumerateTest, StringDescriptorsBecomeEightBitStrings) {
  struct Case {
    const char* what;
    std::vector<uint8_t> descriptor;
    std::optional<std::string> text;
  };
  // The text is taken from the bytes that the length byte and the transfer both cover, after the
  // two header bytes and in whole pairs. Length 0x20 with 6 bytes arrived gives (6 - 2) / 2 = 2
  // characters; 5 arrived bytes give one and drop the odd byte. Length 3 leaves no whole pair and
  // gives an empty string, whereas a bare header of 2 gives none at all.
  const Case cases[] = {
      {"length 2", {2, 3}, std::nullopt},
      {"length 3", {3, 3, 'A'}, ""},
      {"U+00E9 keeps its low byte", {4, 3, 0xE9, 0x00}, "\xE9"},
      {"U+4E2D keeps its low byte",
       {6, 3, 0x2D, 0x4E, 'a', 0},
       "\x2D"
       "a"},
      {"not a string descriptor", {4, 4, 'A', 0}, std::nullopt},
      {"length byte beyond what arrived", {0x20, 3, 'A', 0, 'B', 0}, "AB"},
      {"half a code unit arrived", {6, 3, 'A', 0, 'B'}, "A"},
      {"length byte alone", {4}, std::nullopt},
  };
  for (const Case& c : cases) {
    // Each case starts from a hub with a single board. The factory and device of the round before
    // are locals and were already released.
    StandIn_Reset();
    const int board = AddBoard(BoardShape());
    // Index 2 is the product string; the manufacturer's is left alone for the check at the end of
    // the loop.
    StandIn_SetStringDescriptor(board, 2, c.descriptor.data(),
                                static_cast<uint32_t>(c.descriptor.size()));
    Factory factory = CreateFactory();
    ASSERT_NE(factory, nullptr);
    Device device = OpenFirst(*factory);
    ASSERT_NE(device, nullptr) << c.what;
    // No string and an empty string are different results: a null pointer for the first, "" for
    // the second.
    if (c.text) {
      ASSERT_NE(device->GetProduct(), nullptr) << c.what;
      EXPECT_EQ(std::string(device->GetProduct()), *c.text) << c.what;
    } else {
      EXPECT_EQ(device->GetProduct(), nullptr) << c.what;
    }
    // The other strings are unaffected.
    EXPECT_STREQ(device->GetManufacturer(), "Maker") << c.what;
  }
}

TEST_F(EnumerateTest, StringIndexZeroOrAFailedReadGivesNoString) {
  StandInBoardShape shape = BoardShape();
  shape.manufacturer = nullptr;  // index 0 in the device descriptor
  const int board = AddBoard(shape);
  // Announced at index 3, but the board stalls the request.
  StandIn_SetStringDescriptor(board, 3, nullptr, 0);
  Factory factory = CreateFactory();
  ASSERT_NE(factory, nullptr);
  Device device = OpenFirst(*factory);
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(device->GetManufacturer(), nullptr);
  // The product string is read between the two that are missing, so one absent string must not
  // stop the others from being read.
  EXPECT_STREQ(device->GetProduct(), "V7 Board");
  EXPECT_EQ(device->GetSerialNumber(), nullptr);
}

TEST_F(EnumerateTest, AShortDeviceDescriptorLeavesTheIdentityEmpty) {
  StandInBoardShape shape = BoardShape();
  // One byte short of the full 18. The vendor, product and release bytes do arrive, yet all are
  // expected to read as 0: the descriptor counts as a whole or not at all.
  shape.deviceDescriptorLength = 17;
  OpenBoard(shape);
  ASSERT_NE(device_, nullptr);
  LumoRpc::UsbDevice* device = device_.get();
  EXPECT_EQ(device->GetVendorId(), 0);
  EXPECT_EQ(device->GetProductId(), 0);
  EXPECT_EQ(device->GetDeviceRelease(), 0);
  EXPECT_EQ(device->GetManufacturer(), nullptr);
  EXPECT_EQ(device->GetProduct(), nullptr);
  EXPECT_EQ(device->GetSerialNumber(), nullptr);
  // Still a working connection.
  EXPECT_TRUE(device->Call(CMD_DEVICE_INFO, nullptr, 0, nullptr, 0, 0));
}

}  // namespace
