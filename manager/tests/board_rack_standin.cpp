// The boards behind the stand-in WinUSB and SetupAPI: the hub keeps them, the
// manager reaches them through the libraries it binds.
#include <string>

#include "board_rack.h"
#include "standin_board.h"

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
  return standin_plug(config, serial.c_str());
}

void BoardRack::unplug(int id) {
  StandIn_Unplug(id);
}

std::vector<uint8_t> BoardRack::range(int id, size_t index) {
  return standin_range(id, index);
}

void BoardRack::corrupt(int id, size_t index, size_t offset) {
  StandIn_CorruptRange(id, static_cast<uint32_t>(index), static_cast<uint32_t>(offset));
}

uint32_t BoardRack::exchanges(int id) {
  return StandIn_ExchangeCount(id);
}
