// A virtual board as the manager's Windows tests plug it into the stand-in WinUSB and
// SetupAPI: the USB side a V7 board shows, over the board side `config` describes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "StandIn.h"
#include "vboard/Board.h"

// Plugs the board in and returns its number; serial may be null (no serial string).
inline int standin_plug(const vboard::BoardConfig& config, const char* serial) {
  StandInBoardShape shape = {};
  shape.vendorId = config.vendorId;
  shape.productId = config.productId;
  shape.deviceRelease = config.deviceRelease;
  shape.manufacturer = "Vantorel";
  shape.product = config.product ? config.product->c_str() : nullptr;
  shape.serial = serial;
  shape.interfaceString = 1;
  shape.present = 1;
  shape.deviceDescriptorLength = 18;
  return StandIn_AddConfiguredBoard(&shape, config);
}

// The flash of range `index` of board `id`, as long as the board says it is.
inline std::vector<uint8_t> standin_range(int id, size_t index) {
  const auto i = static_cast<uint32_t>(index);
  std::vector<uint8_t> out(StandIn_ReadRange(id, i, nullptr, 0));
  StandIn_ReadRange(id, i, out.data(), static_cast<uint32_t>(out.size()));
  return out;
}
