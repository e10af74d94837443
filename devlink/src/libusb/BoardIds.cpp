/*
 * Builds the list of USB IDs that count as boards and tests devices against it. Text runs from
 * ReadBoardIdsFile through ParseBoardIds into a list without duplicates, and ConfiguredBoardIds
 * merges the two files' lists. The caller holds the result and passes it back in: to IsBoard for
 * an open device, to MayBeBoard for one known by its descriptors alone. Nothing is cached here, so
 * an edited file counts from the next read.
 */
#include "BoardIds.h"

#include <libusb.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "MsOsDescriptors.h"

namespace lumo_libusb {
namespace {

constexpr size_t kMaxFileBytes = 64 * 1024;

std::string_view Trim(std::string_view s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  while (!s.empty() && blank(s.front())) {
    s.remove_prefix(1);
  }
  while (!s.empty() && blank(s.back())) {
    s.remove_suffix(1);
  }
  return s;
}

// Exactly four hexadecimal digits.
bool ParseHex16(std::string_view s, uint16_t* value) {
  if (s.size() != 4) {
    return false;
  }
  unsigned v = 0;
  for (char c : s) {
    unsigned digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return false;
    }
    // Each digit moves the earlier ones up four bits: "f055" goes 0xf, 0xf0, 0xf05, 0xf055. With
    // four digits the value cannot exceed 16 bits.
    v = v << 4 | digit;
  }
  *value = static_cast<uint16_t>(v);
  return true;
}

}  // namespace

std::vector<UsbId> ParseBoardIds(std::string_view text) {
  std::vector<UsbId> ids;
  while (!text.empty()) {
    const size_t end = std::min(text.find('\n'), text.size());
    std::string_view line = text.substr(0, end);
    // A last line without a newline has end equal to the size, so end + 1 would lie past the text;
    // the cap keeps remove_prefix within its precondition.
    text.remove_prefix(std::min(end + 1, text.size()));
    line = Trim(line.substr(0, line.find('#')));
    if (line.empty()) {
      continue;
    }
    const size_t colon = line.find(':');
    UsbId id;
    // Both halves are trimmed, so "f055 : 0007" is accepted, while "f055:7" fails the four-digit
    // test and the line is dropped.
    if (colon == std::string_view::npos || !ParseHex16(Trim(line.substr(0, colon)), &id.vendor) ||
        !ParseHex16(Trim(line.substr(colon + 1)), &id.product)) {
      continue;
    }
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) {
      ids.push_back(id);
    }
  }
  return ids;
}

std::vector<UsbId> ReadBoardIdsFile(const std::string& path) noexcept {
  try {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      return {};
    }
    std::string text(kMaxFileBytes, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // A file shorter than the buffer sets the stream's fail state, so the byte count decides, not
    // the stream. A longer file is cut at the limit; an ID cut short there lacks digits and is
    // dropped.
    text.resize(static_cast<size_t>(in.gcount()));
    return ParseBoardIds(text);
  } catch (...) {
    return {};
  }
}

std::string UserBoardIdsFile() {
  // Only an absolute XDG_CONFIG_HOME counts, as the base directory rules say.
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config && config[0] == '/') {
    return std::string(config) + "/v7tools/boards.conf";
  }
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') {
    return std::string(home) + "/.config/v7tools/boards.conf";
  }
  return {};
}

std::vector<UsbId> ConfiguredBoardIds() noexcept {
  std::vector<UsbId> ids = ReadBoardIdsFile(kSystemBoardIdsFile);
  try {
    const std::string user = UserBoardIdsFile();
    if (!user.empty()) {
      for (const UsbId& id : ReadBoardIdsFile(user)) {
        if (std::find(ids.begin(), ids.end(), id) == ids.end()) {
          ids.push_back(id);
        }
      }
    }
  } catch (...) {
    // Out of memory: the system-wide boards only.
  }
  return ids;
}

bool IsBoard(libusb_device_handle* handle, UsbId id, int interfaceNumber,
             const std::vector<UsbId>& listed) {
  // The list is searched first, so a listed device is sent no descriptor requests.
  return std::find(listed.begin(), listed.end(), id) != listed.end() ||
         AnnouncesInterfaceGuid(handle, interfaceNumber, kBoardInterfaceGuid);
}

int BoardInterfaceNumber(libusb_device* device) {
  libusb_config_descriptor* config = nullptr;
  int interfaceNumber = 0;
  if (libusb_get_active_config_descriptor(device, &config) == 0) {
    if (config->bNumInterfaces > 0 && config->interface[0].num_altsetting > 0) {
      // The position in the array need not equal the interface's own number, which is what
      // claiming needs. Without a readable configuration the result stays 0.
      interfaceNumber = config->interface[0].altsetting[0].bInterfaceNumber;
    }
    libusb_free_config_descriptor(config);
  }
  return interfaceNumber;
}

bool MayBeBoard(const libusb_device_descriptor& device, const libusb_config_descriptor* config,
                const std::vector<UsbId>& listed) {
  if (std::find(listed.begin(), listed.end(), UsbId{device.idVendor, device.idProduct}) !=
          listed.end() ||
      device.bDeviceClass == LIBUSB_CLASS_VENDOR_SPEC) {
    return true;
  }
  for (int i = 0; config != nullptr && i < config->bNumInterfaces; ++i) {
    for (int a = 0; a < config->interface[i].num_altsetting; ++a) {
      if (config->interface[i].altsetting[a].bInterfaceClass == LIBUSB_CLASS_VENDOR_SPEC) {
        return true;
      }
    }
  }
  return false;
}

}  // namespace lumo_libusb
