#include "vboard/UsbLink.h"

#include <algorithm>

namespace vboard {

UsbLinkTiming TimingOf(UsbLinkSpeed speed) {
  switch (speed) {
    case UsbLinkSpeed::Full:
      return {1'000'000, 19, 64};
    case UsbLinkSpeed::High:
      return {125'000, 13, 512};
    case UsbLinkSpeed::Unlimited:
      break;
  }
  return {};
}

UsbLinkModel::UsbLinkModel(UsbLinkTiming timing) : timing_(timing) {}

uint64_t UsbLinkModel::Book(uint64_t ready, size_t bytes) {
  const uint64_t perFrame = timing_.packetsPerFrame;
  const uint64_t packets =
      std::max<uint64_t>(1, (bytes + timing_.packetBytes - 1) / timing_.packetBytes);
  const uint64_t earliest = ready / timing_.frameNanos + 1;
  if (frame_ < earliest) {
    frame_ = earliest;
    used_ = 0;
  }
  // The slot of the transfer's last packet, counted from the start of frame_.
  const uint64_t last = used_ + packets - 1;
  const uint64_t frame = frame_ + last / perFrame;
  const uint64_t slot = last % perFrame + 1;  // slots of that frame used once it has gone
  const uint64_t done = frame * timing_.frameNanos + slot * timing_.frameNanos / perFrame;
  frame_ = slot == perFrame ? frame + 1 : frame;
  used_ = slot == perFrame ? 0 : static_cast<uint32_t>(slot);
  return done;
}

}  // namespace vboard
