/*
 * Asks an open device for its Microsoft OS descriptors and searches the registry properties in
 * them for an interface GUID. For version 2.0 the vendor code and set length come from the BOS
 * descriptor; for version 1.0 the code comes from a string descriptor, and the properties are then
 * asked for in two steps, header and whole. The parsers work on plain bytes and a received count,
 * apart from the functions that do the transfers, so they need no device.
 */
#include "MsOsDescriptors.h"

#include <libusb.h>

#include <cstring>
#include <new>

#include "core/WireBytes.h"

namespace lumo_libusb {
namespace {

constexpr uint8_t kMsOs20PlatformUuid[16] = {0xDF, 0x60, 0xDD, 0xD8, 0x89, 0x45, 0xC7, 0x4C,
                                             0x9C, 0xD2, 0x65, 0x9D, 0x9E, 0x64, 0x8A, 0x9F};
constexpr uint8_t kDeviceCapability = 0x10;
constexpr uint8_t kPlatformCapability = 0x05;
constexpr size_t kMsOs20CapabilityLength = 28;
constexpr uint16_t kMsOs20RegistryProperty = 0x04;
constexpr uint16_t kMsOs20DescriptorIndex = 7;
constexpr uint16_t kMsOs10PropertiesIndex = 5;
constexpr uint8_t kMsOs10StringIndex = 0xEE;
constexpr uint32_t kRegSz = 1;
constexpr uint32_t kRegMultiSz = 7;
constexpr unsigned kTimeoutMs = 1000;
// Vendor requests with an IN data stage, to the device and to its interface.
constexpr uint8_t kVendorToDevice = 0xC0;
constexpr uint8_t kVendorToInterface = 0xC1;

using devlink_wire::ReadLe16;
using devlink_wire::ReadLe32;

char Lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Compares UTF-16LE units with an ASCII text, ignoring case.
bool Utf16Equals(const uint8_t* p, size_t units, std::string_view ascii) {
  if (units != ascii.size()) {
    return false;
  }
  for (size_t i = 0; i < units; ++i) {
    const uint16_t u = ReadLe16(p + 2 * i);
    // Units above 0x7F are refused before the cast, which would drop the high byte: 0x0141 would
    // otherwise pass for "A" (0x41).
    if (u > 0x7F || Lower(static_cast<char>(u)) != Lower(ascii[i])) {
      return false;
    }
  }
  return true;
}

// A registry name of n bytes (UTF-16LE, NUL-terminated or not).
bool IsGuidPropertyName(const uint8_t* name, size_t n) {
  // An odd last byte is dropped by the division. "DeviceInterfaceGUID" with its NUL is 40 bytes,
  // so 20 units, and 19 once the NUL is stripped.
  size_t units = n / 2;
  while (units > 0 && ReadLe16(name + 2 * (units - 1)) == 0) {
    --units;
  }
  return Utf16Equals(name, units, "DeviceInterfaceGUID") ||
         Utf16Equals(name, units, "DeviceInterfaceGUIDs");
}

// REG_SZ or REG_MULTI_SZ data: NUL-separated UTF-16LE strings, one of them guid.
bool DataNamesGuid(uint32_t type, const uint8_t* data, size_t n, std::string_view guid) {
  if (type != kRegSz && type != kRegMultiSz) {
    return false;
  }
  const size_t units = n / 2;
  size_t start = 0;
  // The loop runs one step past the last unit so that a string with no closing NUL is compared
  // too; at that step the first half of the test holds and nothing is read beyond the data. A
  // 38-character GUID without a NUL is compared at i = 38.
  for (size_t i = 0; i <= units; ++i) {
    if (i == units || ReadLe16(data + 2 * i) == 0) {
      if (Utf16Equals(data + 2 * start, i - start, guid)) {
        return true;
      }
      start = i + 1;
    }
  }
  return false;
}

}  // namespace

std::optional<MsOs20Capability> FindMsOs20Capability(const uint8_t* bos, size_t received) {
  if (received < 5 || bos[1] != 0x0F || bos[0] < 5) {
    return std::nullopt;
  }
  // The smaller of the announced and received sizes bounds the walk, so a truncated reply is not
  // read past its end.
  const size_t total = std::min<size_t>(ReadLe16(bos + 2), received);
  size_t at = bos[0];
  while (at + 3 <= total) {
    const uint8_t* cap = bos + at;
    const size_t length = cap[0];
    // A length of 0 would keep the walk on the same capability for ever, and one below 3 does not
    // even cover the fields tested next.
    if (length < 3 || at + length > total) {
      return std::nullopt;
    }
    if (cap[1] == kDeviceCapability && cap[2] == kPlatformCapability &&
        length >= kMsOs20CapabilityLength && std::memcmp(cap + 4, kMsOs20PlatformUuid, 16) == 0) {
      // The length test above keeps offsets 24 to 26 inside the capability. A longer one may list
      // further descriptor sets; the first is taken.
      return MsOs20Capability{cap[26], ReadLe16(cap + 24)};
    }
    at += length;
  }
  return std::nullopt;
}

bool MsOs20SetNamesGuid(const uint8_t* set, size_t received, std::string_view guid) {
  // The set is a flat run of descriptors, each led by its length and type; subset
  // headers carry only their own header length, so a linear walk visits them all.
  size_t at = 0;
  while (at + 4 <= received) {
    const uint8_t* d = set + at;
    const size_t length = ReadLe16(d);
    // A length below the 4-byte header would stall the walk or misplace the next descriptor, so
    // the search ends there.
    if (length < 4 || at + length > received) {
      return false;
    }
    if (ReadLe16(d + 2) == kMsOs20RegistryProperty && length >= 10) {
      const uint16_t type = ReadLe16(d + 4);
      const size_t nameLength = ReadLe16(d + 6);
      // The data length follows the name, so the name must fit before it can be read. With a
      // 42-byte name and 80 bytes of data, the data length is at 50, the data starts at 52 and the
      // descriptor ends at 132. A property whose parts do not fit is passed over and the walk goes
      // on.
      if (8 + nameLength + 2 <= length) {
        const size_t dataLength = ReadLe16(d + 8 + nameLength);
        if (10 + nameLength + dataLength <= length && IsGuidPropertyName(d + 8, nameLength) &&
            DataNamesGuid(type, d + 10 + nameLength, dataLength, guid)) {
          return true;
        }
      }
    }
    at += length;
  }
  return false;
}

std::optional<uint8_t> MsOs10VendorCode(const uint8_t* d, size_t received) {
  static const char kSignature[] = "MSFT100";
  // The 18 bytes are a 2-byte header, seven UTF-16 units of signature, the vendor code at 16 and
  // one more byte.
  if (received < 18 || d[0] < 18 || d[1] != 3) {
    return std::nullopt;
  }
  for (size_t i = 0; i < 7; ++i) {
    if (ReadLe16(d + 2 + 2 * i) != static_cast<uint8_t>(kSignature[i])) {
      return std::nullopt;
    }
  }
  return d[16];
}

bool MsOs10PropertiesNameGuid(const uint8_t* d, size_t received, std::string_view guid) {
  if (received < 10 || ReadLe16(d + 6) != kMsOs10PropertiesIndex) {
    return false;
  }
  const size_t total = std::min<size_t>(ReadLe32(d), received);
  const uint16_t count = ReadLe16(d + 8);
  size_t at = 10;
  // 14 bytes is the smallest section: size (4), type (4), name length (2) and data length (4),
  // with name and data empty. The walk ends at the announced count or at the end of the bytes,
  // whichever comes first.
  for (uint16_t i = 0; i < count && at + 14 <= total; ++i) {
    const uint8_t* s = d + at;
    const size_t size = ReadLe32(s);
    // The size is a 32-bit value from the device, so it is compared with the space left rather
    // than added to at, where the sum could wrap. The loop condition keeps total - at from going
    // below zero.
    if (size < 14 || size > total - at) {
      return false;
    }
    const uint32_t type = ReadLe32(s + 4);
    const size_t nameLength = ReadLe16(s + 8);
    if (10 + nameLength + 4 <= size) {
      const size_t dataLength = ReadLe32(s + 10 + nameLength);
      // The test on the name above ensures that this subtraction cannot wrap.
      if (dataLength <= size - 14 - nameLength && IsGuidPropertyName(s + 10, nameLength) &&
          DataNamesGuid(type, s + 14 + nameLength, dataLength, guid)) {
        return true;
      }
    }
    at += size;
  }
  return false;
}

namespace {

// A buffer for one descriptor a device announces the size of; empty when there is no
// memory for it (allocation never throws here).
struct Buffer {
  // The order of the members matters: data is declared before size, so it is already set when size
  // is worked out from it.
  explicit Buffer(size_t n) : data(new (std::nothrow) uint8_t[n]()), size(data ? n : 0) {}
  ~Buffer() { delete[] data; }
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
  uint8_t* data;
  size_t size;
};

bool MsOs20Announces(libusb_device_handle* handle, std::string_view guid) {
  uint8_t head[5];
  int r = libusb_get_descriptor(handle, LIBUSB_DT_BOS, 0, head, sizeof head);
  if (r < 5) {
    return false;
  }
  // The header is read first for the total size. A device that announces less than the header's 5
  // bytes still gets a buffer of 5.
  Buffer bos(std::max<size_t>(ReadLe16(head + 2), sizeof head));
  if (bos.size == 0) {
    return false;
  }
  r = libusb_get_descriptor(handle, LIBUSB_DT_BOS, 0, bos.data, static_cast<int>(bos.size));
  if (r < 0) {
    return false;
  }
  const auto cap = FindMsOs20Capability(bos.data, static_cast<size_t>(r));
  if (!cap || cap->setLength == 0) {
    return false;
  }
  Buffer set(cap->setLength);
  if (set.size == 0) {
    return false;
  }
  r = libusb_control_transfer(handle, kVendorToDevice, cap->vendorCode, 0, kMsOs20DescriptorIndex,
                              set.data, cap->setLength, kTimeoutMs);
  // The count actually received is passed on, not the announced set length, so a short reply is
  // parsed as far as it goes.
  return r > 0 && MsOs20SetNamesGuid(set.data, static_cast<size_t>(r), guid);
}

bool MsOs10Announces(libusb_device_handle* handle, int interfaceNumber, std::string_view guid) {
  uint8_t str[255];
  int r = libusb_get_string_descriptor(handle, kMsOs10StringIndex, 0, str, sizeof str);
  if (r < 0) {
    return false;
  }
  const auto code = MsOs10VendorCode(str, static_cast<size_t>(r));
  if (!code) {
    return false;
  }
  const uint8_t requestType = kVendorToInterface;
  // The interface number goes in the high byte of wValue and the page number, 0, in the low byte:
  // interface 2 gives 0x0200.
  const auto value = static_cast<uint16_t>(interfaceNumber << 8);
  uint8_t head[10];
  r = libusb_control_transfer(handle, requestType, *code, value, kMsOs10PropertiesIndex, head,
                              sizeof head, kTimeoutMs);
  if (r < static_cast<int>(sizeof head)) {
    return false;
  }
  // wLength is 16 bits wide; a longer descriptor cannot be asked for in one request.
  const size_t length = std::min<size_t>(std::max<size_t>(ReadLe32(head), sizeof head), 0xFFFF);
  Buffer props(length);
  if (props.size == 0) {
    return false;
  }
  r = libusb_control_transfer(handle, requestType, *code, value, kMsOs10PropertiesIndex, props.data,
                              static_cast<uint16_t>(length), kTimeoutMs);
  return r > 0 && MsOs10PropertiesNameGuid(props.data, static_cast<size_t>(r), guid);
}

}  // namespace

bool AnnouncesInterfaceGuid(libusb_device_handle* handle, int interfaceNumber,
                            std::string_view guid) {
  // Version 1.0 is tried when 2.0 is absent, fails or names no matching GUID; a match in 2.0
  // spares the device the older requests.
  return MsOs20Announces(handle, guid) || MsOs10Announces(handle, interfaceNumber, guid);
}

}  // namespace lumo_libusb
