/*
 * Builds the byte images of the USB descriptors that a virtual board hands out. BuildDescriptors
 * fills the device, configuration and string descriptors, then adds the Microsoft OS ones that the
 * shape asks for. The helpers append little-endian fields to a growing buffer. Where a length
 * depends on the content, a zero goes in first and is overwritten once the buffer is complete, so
 * the patch has to follow the last append.
 */
#include "UsbDescriptors.h"

#include <algorithm>

namespace vboard::usb {
namespace {

void Put16(Bytes& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}

void Put32(Bytes& b, uint32_t v) {
  Put16(b, static_cast<uint16_t>(v));
  Put16(b, static_cast<uint16_t>(v >> 16));
}

// Overwrites two bytes in place and does not grow the buffer, so a placeholder must already have
// been appended at this offset.
void Set16(Bytes& b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}

void Set32(Bytes& b, size_t at, uint32_t v) {
  Set16(b, at, static_cast<uint16_t>(v));
  Set16(b, at + 2, static_cast<uint16_t>(v >> 16));
}

// The lead byte decides how many continuation bytes follow, and each adds six bits: C3 A9 starts
// as 3 and becomes (3 << 6) | 0x29 = 0xE9. Text that ends in mid-sequence stops the inner loop
// early.
std::vector<uint16_t> Utf16(const std::string& utf8) {
  std::vector<uint16_t> out;
  size_t i = 0;
  while (i < utf8.size()) {
    auto c = static_cast<uint8_t>(utf8[i]);
    uint32_t cp = c;
    size_t extra = 0;
    if (c >= 0xF0) {
      cp = c & 0x07;
      extra = 3;
    } else if (c >= 0xE0) {
      cp = c & 0x0F;
      extra = 2;
    } else if (c >= 0xC0) {
      cp = c & 0x1F;
      extra = 1;
    }
    ++i;
    for (size_t k = 0; k < extra && i < utf8.size(); ++k, ++i) {
      cp = (cp << 6) | (static_cast<uint8_t>(utf8[i]) & 0x3F);
    }
    // Code points past 16 bits need two units: U+1F600 leaves 0xF600, which splits into D83D and
    // DE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<uint16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<uint16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<uint16_t>(cp));
    }
  }
  return out;
}

// UTF-16LE text of a registry value, with its terminating NUL(s).
void PutUtf16(Bytes& b, const std::string& text) {
  for (uint16_t u : Utf16(text)) {
    Put16(b, u);
  }
  Put16(b, 0);
}

// {D8DD60DF-4589-4CC7-9CD2-659D9E648A9F} in its wire byte order.
constexpr uint8_t kMsOs20PlatformUuid[16] = {0xDF, 0x60, 0xDD, 0xD8, 0x89, 0x45, 0xC7, 0x4C,
                                             0x9C, 0xD2, 0x65, 0x9D, 0x9E, 0x64, 0x8A, 0x9F};
constexpr uint32_t kWindows81 = 0x06030000;
constexpr uint16_t kRegSz = 1;
constexpr uint16_t kRegMultiSz = 7;

// With a 38-character GUID the property takes 10 + 42 + 80 = 132 bytes, and the whole set 10 + 20
// + 132 = 162.
Bytes MsOs20Set(const UsbShape& shape) {
  Bytes set;
  Put16(set, 10);  // set header
  Put16(set, 0x00);
  Put32(set, kWindows81);
  Put16(set, 0);  // total length, filled below

  Put16(set, 20);  // compatible ID
  Put16(set, 0x03);
  // The initializer zero-fills the array, which pads the 8-byte compatible ID and leaves the
  // 8-byte sub-compatible ID empty.
  const char compat[16] = {'W', 'I', 'N', 'U', 'S', 'B'};
  set.insert(set.end(), compat, compat + 16);

  Bytes name;
  PutUtf16(name, "DeviceInterfaceGUIDs");
  Bytes data;
  PutUtf16(data, shape.interfaceGuid);
  Put16(data, 0);  // REG_MULTI_SZ ends with an empty string
  Bytes prop;
  Put16(prop, 0);  // length, filled below
  Put16(prop, 0x04);
  Put16(prop, kRegMultiSz);
  Put16(prop, static_cast<uint16_t>(name.size()));
  prop.insert(prop.end(), name.begin(), name.end());
  Put16(prop, static_cast<uint16_t>(data.size()));
  prop.insert(prop.end(), data.begin(), data.end());
  Set16(prop, 0, static_cast<uint16_t>(prop.size()));
  set.insert(set.end(), prop.begin(), prop.end());

  // The total length sits at offset 8, behind two 16-bit fields and the 32-bit version.
  Set16(set, 8, static_cast<uint16_t>(set.size()));
  return set;
}

// setLength must be the real size of the MS OS 2.0 set, because the host learns from here how much
// to request, and with which vendor code. The total is 5 + 7 + 28 = 40 bytes.
Bytes Bos(const UsbShape& shape, uint16_t setLength) {
  // The final 2 counts the capabilities and has to change if one is added or removed.
  Bytes bos = {5, 0x0F, 0, 0, 2};
  // A USB 2.0 extension first, so a reader has to walk the capabilities.
  Bytes ext = {7, 0x10, 0x02, 0x02, 0, 0, 0};
  bos.insert(bos.end(), ext.begin(), ext.end());
  Bytes cap = {28, 0x10, 0x05, 0};
  cap.insert(cap.end(), kMsOs20PlatformUuid, kMsOs20PlatformUuid + 16);
  Put32(cap, kWindows81);
  Put16(cap, setLength);
  cap.push_back(shape.vendorCode);
  cap.push_back(0);
  bos.insert(bos.end(), cap.begin(), cap.end());
  Set16(bos, 2, static_cast<uint16_t>(bos.size()));
  return bos;
}

// Unlike the 2.0 set, this one uses the singular property name with a single REG_SZ string, and
// its total, section and data sizes are 32 bits wide.
Bytes MsOs10Properties(const UsbShape& shape) {
  Bytes d;
  Put32(d, 0);  // total length, filled below
  Put16(d, 0x0100);
  Put16(d, 5);
  Put16(d, 1);  // one section
  Bytes name;
  PutUtf16(name, "DeviceInterfaceGUID");
  Bytes data;
  PutUtf16(data, shape.interfaceGuid);
  Bytes section;
  Put32(section, 0);  // section size, filled below
  Put32(section, kRegSz);
  Put16(section, static_cast<uint16_t>(name.size()));
  section.insert(section.end(), name.begin(), name.end());
  Put32(section, static_cast<uint32_t>(data.size()));
  section.insert(section.end(), data.begin(), data.end());
  // The section size includes its own four bytes and must be set before the section is copied into
  // d.
  Set32(section, 0, static_cast<uint32_t>(section.size()));
  d.insert(d.end(), section.begin(), section.end());
  Set32(d, 0, static_cast<uint32_t>(d.size()));
  return d;
}

// Nothing here varies, so the length is a literal: a 16-byte header plus one 24-byte function
// section.
Bytes MsOs10CompatId() {
  Bytes d;
  Put32(d, 40);
  Put16(d, 0x0100);
  Put16(d, 4);
  d.push_back(1);  // one function
  d.insert(d.end(), 7, 0);
  d.push_back(0);  // first interface
  d.push_back(1);
  const char compat[16] = {'W', 'I', 'N', 'U', 'S', 'B'};
  d.insert(d.end(), compat, compat + 16);
  d.insert(d.end(), 6, 0);
  return d;
}

}  // namespace

Bytes StringDescriptor(const std::string& utf8) {
  Bytes d = {0, 3};
  for (uint16_t u : Utf16(utf8)) {
    // The length field is one byte and units take two, so 254 is the largest even size: the header
    // and 126 units.
    if (d.size() + 2 > 254) {
      break;
    }
    Put16(d, u);
  }
  d[0] = static_cast<uint8_t>(d.size());
  return d;
}

Descriptors BuildDescriptors(const BoardConfig& config, const UsbShape& shape) {
  Descriptors out;
  out.strings.resize(5);
  out.strings[0] = Bytes{4, 3, 0x09, 0x04};
  // Index 0 in a descriptor means "no string", so absent text leaves its slot unset. Empty text
  // still gets a two-byte descriptor and a real index.
  auto addString = [&](size_t index, const std::optional<std::string>& text) -> uint8_t {
    if (!text) {
      return 0;
    }
    out.strings[index] = StringDescriptor(*text);
    return static_cast<uint8_t>(index);
  };
  const uint8_t iManufacturer = addString(1, config.manufacturer);
  const uint8_t iProduct = addString(2, config.product);
  const uint8_t iSerial = addString(3, config.serial);
  const uint8_t iInterface = addString(4, shape.interfaceString);

  Bytes& dev = out.device;
  dev = {18, 1};
  Put16(dev, shape.bcdUsb);
  dev.insert(dev.end(), {0, 0, 0, 64});
  Put16(dev, config.vendorId);
  Put16(dev, config.productId);
  Put16(dev, config.deviceRelease);
  dev.insert(dev.end(), {iManufacturer, iProduct, iSerial, 1});

  Bytes& cfg = out.configuration;
  // The zeros at offset 2 are the total length, patched after the endpoints: two endpoints give 9
  // + 9 + 14 = 32. The last byte counts in 2 mA units, so 50 is 100 mA.
  cfg = {9, 2, 0, 0, 1, 1, 0, 0x80, 50};
  cfg.insert(cfg.end(),
             {9, 4, 0, 0, static_cast<uint8_t>(shape.endpoints.size()), 0xFF, 0, 0, iInterface});
  for (const UsbEndpoint& ep : shape.endpoints) {
    cfg.insert(cfg.end(), {7, 5, ep.address, ep.attributes});
    Put16(cfg, ep.maxPacket);
    // Attributes of 3 mark an interrupt endpoint, which needs a nonzero polling interval.
    cfg.push_back(ep.attributes == 3 ? 1 : 0);
  }
  Set16(cfg, 2, static_cast<uint16_t>(cfg.size()));

  // Raw strings come last so that they replace the text built above. An index past the end grows
  // the table, and skipped slots stay unset: index 7 leaves 5 and 6 without a string.
  for (const auto& [index, raw] : shape.rawStrings) {
    if (out.strings.size() <= index) {
      out.strings.resize(index + 1u);
    }
    out.strings[index] = raw;
  }

  const bool v1 = shape.msOs == MsOsDescriptors::V1 || shape.msOs == MsOsDescriptors::Both;
  const bool v2 = shape.msOs == MsOsDescriptors::V2 || shape.msOs == MsOsDescriptors::Both;
  if (v2) {
    out.msOs20Set = MsOs20Set(shape);
    // The set has to exist first, since the BOS descriptor announces its size.
    out.bos = Bos(shape, static_cast<uint16_t>(out.msOs20Set->size()));
  }
  if (v1) {
    Bytes s = StringDescriptor("MSFT100");
    s.push_back(shape.vendorCode);
    s.push_back(0);
    // StringDescriptor wrote a length of 16 for the seven characters; the vendor code and the zero
    // after it make it 18.
    s[0] = static_cast<uint8_t>(s.size());
    out.msOs10String = s;
    out.msOs10Properties = MsOs10Properties(shape);
    out.msOs10CompatId = MsOs10CompatId();
  }
  return out;
}

}  // namespace vboard::usb
