// What any USB device sends while the link asks whether it is a board: the MS OS 2.0
// BOS capability and descriptor set, the MS OS 1.0 string and extended properties,
// and string descriptors as 8-bit text.
//
// Input: one selector byte (its value modulo 5 picks the reader), then the bytes as
// received, in an allocation of exactly their length so that a read past them is an
// address error.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

#include "MsOsDescriptors.h"
#include "V7Fuzz.h"
#include "core/StringDescriptor.h"
#include "core/WireBytes.h"

namespace {

using devlink_wire::ReadLe16;
using lumo_libusb::kBoardInterfaceGuid;

char Lower(uint16_t unit) {
  return unit >= 'A' && unit <= 'Z' ? static_cast<char>(unit - 'A' + 'a') : static_cast<char>(unit);
}

// Whether the bytes hold `text` as UTF-16LE code units at an even or odd offset,
// ignoring case: a reader may only name a GUID that arrived.
bool HoldsUtf16(const uint8_t* d, size_t n, std::string_view text) {
  const size_t need = 2 * text.size();
  for (size_t at = 0; at + need <= n; ++at) {
    bool same = true;
    for (size_t i = 0; i < text.size() && same; ++i) {
      const uint16_t unit = ReadLe16(d + at + 2 * i);
      same = unit <= 0x7F && Lower(unit) == Lower(static_cast<uint8_t>(text[i]));
    }
    if (same) {
      return true;
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
  if (size < 1) {
    return 0;
  }
  const size_t n = size - 1;
  std::unique_ptr<uint8_t[]> bytes(new uint8_t[n == 0 ? 1 : n]);
  std::memcpy(bytes.get(), input + 1, n);
  const uint8_t* d = bytes.get();

  switch (input[0] % 5) {
    case 0:
      // A capability found is a whole one among the bytes: its vendor code and set
      // length are where the platform capability's layout puts them.
      if (const auto cap = lumo_libusb::FindMsOs20Capability(d, n)) {
        bool found = false;
        for (size_t at = 0; at + 28 <= n && !found; ++at) {
          found = d[at + 1] == 0x10 && d[at + 2] == 0x05 && d[at + 26] == cap->vendorCode &&
                  ReadLe16(d + at + 24) == cap->setLength;
        }
        FUZZ_CHECK(found);
      }
      break;
    case 1:
      if (lumo_libusb::MsOs20SetNamesGuid(d, n, kBoardInterfaceGuid)) {
        FUZZ_CHECK(HoldsUtf16(d, n, kBoardInterfaceGuid));
      }
      break;
    case 2:
      if (const auto code = lumo_libusb::MsOs10VendorCode(d, n)) {
        FUZZ_CHECK(n >= 18 && *code == d[16]);
      }
      break;
    case 3:
      if (lumo_libusb::MsOs10PropertiesNameGuid(d, n, kBoardInterfaceGuid)) {
        FUZZ_CHECK(HoldsUtf16(d, n, kBoardInterfaceGuid));
      }
      break;
    default: {
      // The text is the low bytes of the code units that both the length byte
      // announces and the bytes hold, then a NUL.
      char text[devlink_usb::kStringTextSize];
      std::memset(text, 'X', sizeof text);
      if (devlink_usb::DecodeStringDescriptor(d, static_cast<uint32_t>(n), text)) {
        FUZZ_CHECK(n >= 2 && d[0] > 2 && d[1] == devlink_usb::kStringDescriptorType);
        size_t characters = (d[0] - 2u) / 2u;
        characters = characters < (n - 2) / 2 ? characters : (n - 2) / 2;
        FUZZ_CHECK(characters < sizeof text && text[characters] == '\0');
        for (size_t k = 0; k < characters; ++k) {
          FUZZ_CHECK(text[k] == static_cast<char>(d[2 + 2 * k]));
        }
      }
      break;
    }
  }
  return 0;
}
