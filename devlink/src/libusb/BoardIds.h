// Boards named by USB vendor and product ID in a configuration file, for boards whose
// Windows driver came from an INF file: they announce no device-interface GUID, so
// nothing else tells them from other vendor-specific devices.
//
// The file holds one "VVVV:PPPP" (hexadecimal) per line; "#" starts a comment. It is
// read from /etc/v7tools/boards.conf and from $XDG_CONFIG_HOME/v7tools/boards.conf
// (~/.config/v7tools/boards.conf when XDG_CONFIG_HOME is unset).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct libusb_config_descriptor;
struct libusb_device;
struct libusb_device_descriptor;
struct libusb_device_handle;

namespace lumo_libusb {

struct UsbId {
  uint16_t vendor = 0;
  uint16_t product = 0;
  bool operator==(const UsbId&) const = default;
};

inline constexpr const char* kSystemBoardIdsFile = "/etc/v7tools/boards.conf";

// The IDs in a file's text; a line that is not an ID is passed over.
std::vector<UsbId> ParseBoardIds(std::string_view text);
// The IDs in one file; none when it cannot be read (or memory runs out: nothing
// throws). Reads at most 64 KiB.
std::vector<UsbId> ReadBoardIdsFile(const std::string& path) noexcept;
// The per-user file's path; empty when neither XDG_CONFIG_HOME nor HOME is set.
std::string UserBoardIdsFile();
// The IDs of both files: the system-wide one, then the user's. Nothing throws.
std::vector<UsbId> ConfiguredBoardIds() noexcept;

// Whether an open device is a board: its ID is listed, or it announces the board
// class in its Microsoft OS descriptors (asked of interfaceNumber for version 1.0).
bool IsBoard(libusb_device_handle* handle, UsbId id, int interfaceNumber,
             const std::vector<UsbId>& listed);
// The interface a board is reached through: the first of the active configuration.
int BoardInterfaceNumber(libusb_device* device);

// Whether a device that could not be opened may be a board, from what the system
// shows without opening it: it is listed by ID, or the device or one of its
// interfaces is of the vendor-specific class (0xFF), as every board's is. Hubs, mice
// and the like, which a user without access cannot open either, are not.
bool MayBeBoard(const libusb_device_descriptor& device, const libusb_config_descriptor* config,
                const std::vector<UsbId>& listed);

}  // namespace lumo_libusb
