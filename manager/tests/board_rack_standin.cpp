// The boards behind the stand-in WinUSB and SetupAPI: the hub keeps them, the
// manager reaches them through the libraries it binds.
#include <string>

#include "StandIn.h"
#include "board_rack.h"

struct BoardRack::Impl {
  int serial = 0;
};

BoardRack::BoardRack() : impl_(std::make_unique<Impl>()) {
  StandIn_Reset();
}

BoardRack::~BoardRack() {
  StandIn_Reset();
}

int BoardRack::plug(vboard::BoardConfig config) {
  const std::string serial = "V7-" + std::to_string(impl_->serial++);
  StandInBoardShape shape = {};
  shape.vendorId = config.vendorId;
  shape.productId = config.productId;
  shape.deviceRelease = config.deviceRelease;
  shape.manufacturer = "Vantorel";
  shape.product = config.product ? config.product->c_str() : nullptr;
  shape.serial = serial.c_str();
  shape.interfaceString = 1;
  shape.present = 1;
  shape.deviceDescriptorLength = 18;
  return StandIn_AddConfiguredBoard(&shape, config);
}

void BoardRack::unplug(int id) {
  StandIn_Unplug(id);
}

std::vector<uint8_t> BoardRack::range(int id, size_t index) {
  const auto i = static_cast<uint32_t>(index);
  std::vector<uint8_t> out(StandIn_ReadRange(id, i, nullptr, 0));
  StandIn_ReadRange(id, i, out.data(), static_cast<uint32_t>(out.size()));
  return out;
}

void BoardRack::corrupt(int id, size_t index, size_t offset) {
  StandIn_CorruptRange(id, static_cast<uint32_t>(index), static_cast<uint32_t>(offset));
}

uint32_t BoardRack::exchanges(int id) {
  return StandIn_ExchangeCount(id);
}
