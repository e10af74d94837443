// Microsoft OS descriptors (versions 1.0 and 2.0): how a board announces the
// device-interface GUID of its class. Every length a device gives is checked against
// the bytes actually received.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

struct libusb_device_handle;

namespace lumo_libusb {

inline constexpr std::string_view kBoardInterfaceGuid = "{3C9E51A7-6B0D-4F28-9A41-D27E08B5C6F3}";

struct MsOs20Capability {
  uint8_t vendorCode = 0;
  uint16_t setLength = 0;
};

// The MS OS 2.0 platform capability in a BOS descriptor.
std::optional<MsOs20Capability> FindMsOs20Capability(const uint8_t* bos, size_t received);
// Whether an MS OS 2.0 descriptor set carries DeviceInterfaceGUID(s) naming guid.
bool MsOs20SetNamesGuid(const uint8_t* set, size_t received, std::string_view guid);
// The vendor code in an MS OS 1.0 string descriptor (index 0xEE, "MSFT100").
std::optional<uint8_t> MsOs10VendorCode(const uint8_t* descriptor, size_t received);
// Whether an MS OS 1.0 extended-properties descriptor names guid likewise.
bool MsOs10PropertiesNameGuid(const uint8_t* descriptor, size_t received, std::string_view guid);

// Asks an open device for its MS OS descriptors (2.0 first, then 1.0).
bool AnnouncesInterfaceGuid(libusb_device_handle* handle, int interfaceNumber,
                            std::string_view guid);

}  // namespace lumo_libusb
