// The fault matrix's board behind the stand-in WinUSB and SetupAPI, through the
// Windows device link.
#include "fault_link.h"
#include "standin_board.h"

struct FaultLink::Impl {
  int id = -1;
};

FaultLink::FaultLink(vboard::BoardConfig config) : impl_(std::make_unique<Impl>()) {
  StandIn_Reset();
  impl_->id = standin_plug(config, config.serial ? config.serial->c_str() : nullptr);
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
  return standin_range(impl_->id, index);
}
