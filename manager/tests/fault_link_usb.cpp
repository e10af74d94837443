// The fault matrix's board on the emulated USB bus, through the libusb device link.
#include "fault_link.h"

#include "libusb/LumoRpcLibusb.h"
#include "vboard/UsbBus.h"

namespace {

// Long enough for any answer of the emulated bus, short enough to keep the silent rows
// of the matrix quick.
constexpr unsigned kQuickTimeoutMs = 300;

}  // namespace

struct FaultLink::Impl {
  vboard::UsbBus bus;
  int id = -1;
};

FaultLink::FaultLink(vboard::BoardConfig config) : impl_(std::make_unique<Impl>()) {
  impl_->id = impl_->bus.Plug(std::move(config));
}

FaultLink::~FaultLink() = default;

LumoRpc* FaultLink::factory() {
  return LumoRpcCreate(LUMORPC_VERSION);
}

void FaultLink::quick_timeouts(LumoRpc::UsbDevice* device) {
  if (auto* usb = dynamic_cast<LumoRpcLibusb::UsbDevice_Libusb*>(device)) {
    usb->SetTransferTimeout(kQuickTimeoutMs);
  }
}

std::vector<uint8_t> FaultLink::range(size_t index) {
  std::vector<uint8_t> out;
  impl_->bus.WithBoard(impl_->id, [&](vboard::Board& b) { out = b.ReadRange(index); });
  return out;
}
