// The boards on the emulated USB bus.
#include "board_rack.h"

#include "vboard/UsbBus.h"

// Keeps the test boards on an emulated bus that lives as long as the rack; a board's id is the one
// the bus returns on plugging, and reads, corruption and counts reach the board through WithBoard
// callbacks that fill captured locals.
struct BoardRack::Impl {
  vboard::UsbBus bus;
};

BoardRack::BoardRack() : impl_(std::make_unique<Impl>()) {}
BoardRack::~BoardRack() = default;

int BoardRack::plug(vboard::BoardConfig config) {
  return impl_->bus.Plug(std::move(config));
}

void BoardRack::unplug(int id) {
  impl_->bus.Unplug(id);
}

std::vector<uint8_t> BoardRack::range(int id, size_t index) {
  std::vector<uint8_t> out;
  impl_->bus.WithBoard(id, [&](vboard::Board& b) { out = b.ReadRange(index); });
  return out;
}

void BoardRack::corrupt(int id, size_t index, size_t offset) {
  impl_->bus.WithBoard(id, [&](vboard::Board& b) { b.CorruptRange(index, offset); });
}

uint32_t BoardRack::exchanges(int id) {
  uint32_t n = 0;
  impl_->bus.WithBoard(id, [&](vboard::Board& b) { n = b.ExchangeCount(); });
  return n;
}
