// The descriptors a virtual board announces, built from its config and USB shape.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "vboard/Board.h"
#include "vboard/UsbBus.h"

namespace vboard::usb {

using Bytes = std::vector<uint8_t>;

struct Descriptors {
  Bytes device;         // always 18 bytes; the shape may cut what a request delivers
  Bytes configuration;  // configuration, interface and endpoint descriptors
  std::vector<std::optional<Bytes>> strings;  // by index; index 0 is the language table
  std::optional<Bytes> bos;
  std::optional<Bytes> msOs20Set;
  std::optional<Bytes> msOs10String;      // string descriptor 0xEE
  std::optional<Bytes> msOs10Properties;  // extended-properties feature descriptor
  std::optional<Bytes> msOs10CompatId;    // extended compat ID feature descriptor
};

Descriptors BuildDescriptors(const BoardConfig& config, const UsbShape& shape);

// UTF-8 to a USB string descriptor (UTF-16LE units; characters beyond the basic
// plane become surrogate pairs). Text too long for one descriptor is cut.
Bytes StringDescriptor(const std::string& utf8);

}  // namespace vboard::usb
