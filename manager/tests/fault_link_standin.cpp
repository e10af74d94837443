// The fault matrix's board behind the stand-in WinUSB and SetupAPI, through the
// Windows device link.
#include "StandIn.h"
#include "fault_link.h"

struct FaultLink::Impl {
  int id = -1;
};

FaultLink::FaultLink(vboard::BoardConfig config) : impl_(std::make_unique<Impl>()) {
  StandIn_Reset();
  StandInBoardShape shape = {};
  shape.vendorId = config.vendorId;
  shape.productId = config.productId;
  shape.deviceRelease = config.deviceRelease;
  shape.manufacturer = "Vantorel";
  shape.product = config.product ? config.product->c_str() : nullptr;
  shape.serial = config.serial ? config.serial->c_str() : nullptr;
  shape.interfaceString = 1;
  shape.present = 1;
  shape.deviceDescriptorLength = 18;
  impl_->id = StandIn_AddConfiguredBoard(&shape, config);
}

FaultLink::~FaultLink() {
  StandIn_Reset();
}

LumoRpc* FaultLink::factory() {
  return LumoRpcCreate(LUMORPC_VERSION);
}

// The Windows link keeps its own time limit on every pipe.
void FaultLink::quick_timeouts(LumoRpc::UsbDevice*) {}

std::vector<uint8_t> FaultLink::range(size_t index) {
  const auto i = static_cast<uint32_t>(index);
  std::vector<uint8_t> out(StandIn_ReadRange(impl_->id, i, nullptr, 0));
  StandIn_ReadRange(impl_->id, i, out.data(), static_cast<uint32_t>(out.size()));
  return out;
}
