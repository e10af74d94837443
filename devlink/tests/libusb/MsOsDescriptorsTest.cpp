// The MS OS descriptor readers on malformed input: nothing is read past what arrived.
#include "MsOsDescriptors.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using lumo_libusb::kBoardInterfaceGuid;

// Appends the low byte first, as USB descriptors store their numbers: 0x0102 becomes 02 01.
void Put16(Bytes& b, size_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}

// Widens each char to two bytes and adds a two-byte NUL, so n characters take 2n + 2 bytes. The 20
// characters of DeviceInterfaceGUIDs give 42.
Bytes Utf16(const std::string& s) {
  Bytes b;
  for (char c : s) {
    // The cast stops a negative char from being sign-extended into the high byte.
    Put16(b, static_cast<uint8_t>(c));
  }
  Put16(b, 0);
  return b;
}

// An MS OS 2.0 set with one registry property.
Bytes Set(const std::string& name, const std::string& value, uint16_t type = 7) {
  Bytes name16 = Utf16(name), data = Utf16(value);
  // A second NUL ends the list of strings, as the multi-string type 7 requires.
  Put16(data, 0);
  Bytes prop;
  // The property's length covers itself: five 16-bit fields make the 10, then come name and data.
  Put16(prop, 10 + name16.size() + data.size());
  Put16(prop, 4);
  Put16(prop, type);
  Put16(prop, name16.size());
  prop.insert(prop.end(), name16.begin(), name16.end());
  Put16(prop, data.size());
  prop.insert(prop.end(), data.begin(), data.end());
  Bytes set = {10, 0, 0, 0, 0, 0x00, 0x03, 0x06, 0, 0};
  set.insert(set.end(), prop.begin(), prop.end());
  // Patches the total length once it is known. Only the low byte is written, so a set built here
  // must stay below 256 bytes.
  set[8] = static_cast<uint8_t>(set.size());
  return set;
}

TEST(MsOs20Set, NamesTheGuidOnlyInAWellFormedProperty) {
  const std::string guid(kBoardInterfaceGuid);
  EXPECT_TRUE(lumo_libusb::MsOs20SetNamesGuid(Set("DeviceInterfaceGUIDs", guid).data(),
                                              Set("DeviceInterfaceGUIDs", guid).size(),
                                              kBoardInterfaceGuid));
  // The singular name with the plain string type 1 must match too, even with the extra NUL that
  // Set appends.
  const Bytes sz = Set("DeviceInterfaceGUID", guid, 1);
  EXPECT_TRUE(lumo_libusb::MsOs20SetNamesGuid(sz.data(), sz.size(), kBoardInterfaceGuid));

  struct Case {
    const char* name;
    Bytes set;
  };
  // Each bad set starts from the accepted one and breaks one thing, so a refusal can be traced to
  // that change.
  Bytes cut = Set("DeviceInterfaceGUIDs", guid);
  cut.resize(cut.size() - 4);  // the property promises more than arrived
  Bytes longData = Set("DeviceInterfaceGUIDs", guid);
  // Index 60 is the low byte of the data length: 10 for the set header, 8 for four property
  // fields, 42 for the name.
  longData[10 + 8 + 42] = 0xFF;  // data length beyond its descriptor
  Bytes zeroLength = Set("DeviceInterfaceGUIDs", guid);
  zeroLength[10] = 0;  // a descriptor of length 0 would never advance
  zeroLength[11] = 0;
  const Case bad[] = {
      {"cut short", cut},
      {"data length too long", longData},
      {"zero length", zeroLength},
      {"other name", Set("SomethingElse", guid)},
      {"dword type", Set("DeviceInterfaceGUIDs", guid, 4)},
      {"other guid", Set("DeviceInterfaceGUIDs", "{3C9E51A7-6B0D-4F28-9A41-D27E08B5C6F}")},
      {"empty", {}},
  };
  for (const Case& c : bad) {
    // All cases share one expectation, so the trace tells which of them failed.
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(lumo_libusb::MsOs20SetNamesGuid(c.set.data(), c.set.size(), kBoardInterfaceGuid));
  }
}

TEST(MsOs20Capability, FoundOnlyWithinTheReceivedBos) {
  // Total length 40 is 5 for the header, 7 for a first capability that the reader must step over,
  // and 28 for the one it looks for, which starts at index 12.
  Bytes bos = {5, 0x0F, 40, 0, 2, 7, 0x10, 2, 2, 0, 0, 0, 28, 0x10, 5, 0};
  const uint8_t uuid[16] = {0xDF, 0x60, 0xDD, 0xD8, 0x89, 0x45, 0xC7, 0x4C,
                            0x9C, 0xD2, 0x65, 0x9D, 0x9E, 0x64, 0x8A, 0x9F};
  bos.insert(bos.end(), uuid, uuid + 16);
  bos.insert(bos.end(), {0, 0, 3, 6, 0x40, 0, 0x21, 0});
  auto cap = lumo_libusb::FindMsOs20Capability(bos.data(), bos.size());
  ASSERT_TRUE(cap);
  EXPECT_EQ(cap->vendorCode, 0x21);
  EXPECT_EQ(cap->setLength, 0x40);
  // One byte less leaves 27 of the 28 bytes of the last capability, so it must not be reported.
  EXPECT_FALSE(lumo_libusb::FindMsOs20Capability(bos.data(), bos.size() - 1));
  bos[12] = 0;  // a capability of length 0
  EXPECT_FALSE(lumo_libusb::FindMsOs20Capability(bos.data(), bos.size()));
}

TEST(MsOs10, VendorCodeAndPropertiesAreBoundsChecked) {
  // The declared length 18 is 2 header bytes, 14 for the seven characters, the vendor code and a
  // closing zero.
  Bytes str = {18, 3};
  for (char c : std::string("MSFT100")) {
    Put16(str, static_cast<uint8_t>(c));
  }
  str.push_back(0x33);
  str.push_back(0);
  EXPECT_EQ(lumo_libusb::MsOs10VendorCode(str.data(), str.size()), 0x33);
  // The vendor code at index 16 did arrive, but 17 bytes are fewer than the declared 18, so the
  // string is refused whole.
  EXPECT_FALSE(lumo_libusb::MsOs10VendorCode(str.data(), 17));
  str[2] = 'X';
  EXPECT_FALSE(lumo_libusb::MsOs10VendorCode(str.data(), str.size()));

  const Bytes name = Utf16("DeviceInterfaceGUID"), data = Utf16(std::string(kBoardInterfaceGuid));
  Bytes props = {0, 0, 0, 0, 0, 1, 5, 0, 1, 0};
  // The fixed 14 bytes are the section length (4), data type (4), name length (2) and data length
  // (4).
  const size_t section = 14 + name.size() + data.size();
  props.insert(props.end(), {static_cast<uint8_t>(section), 0, 0, 0, 1, 0, 0, 0});
  Put16(props, name.size());
  props.insert(props.end(), name.begin(), name.end());
  props.insert(props.end(), {static_cast<uint8_t>(data.size()), 0, 0, 0});
  props.insert(props.end(), data.begin(), data.end());
  // The total is patched in last and only in its low byte, so the whole must stay below 256 bytes.
  props[0] = static_cast<uint8_t>(props.size());
  EXPECT_TRUE(
      lumo_libusb::MsOs10PropertiesNameGuid(props.data(), props.size(), kBoardInterfaceGuid));
  EXPECT_FALSE(
      lumo_libusb::MsOs10PropertiesNameGuid(props.data(), props.size() - 2, kBoardInterfaceGuid));
  Bytes huge = props;
  // The index skips the 10-byte header, the section length and type (8), the name length (2) and
  // the name, then picks the top byte of the 32-bit data length.
  huge[10 + 10 + name.size() + 3] = 0x7F;  // data length near 2^31
  EXPECT_FALSE(
      lumo_libusb::MsOs10PropertiesNameGuid(huge.data(), huge.size(), kBoardInterfaceGuid));
}

}  // namespace
