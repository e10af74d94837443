// The timing of a USB 2.0 link for bulk transfers, as the emulated bus models it.
//
// Time is counted in nanoseconds on the model's own clock and cut into frames (1 ms
// at full speed) or microframes (125 us at high speed). A frame carries at most the
// number of bulk packets USB 2.0 fits into it; a transfer of n bytes takes
// ceil(n / packet size) packets, and a zero-length transfer one. A transfer that may
// start at time t goes no earlier than the frame after the one holding t, takes the
// packet slots left over by the transfers booked before it, and completes when its
// last packet has gone: so booked transfers complete in the order they were booked,
// a transfer waited for before the next is sent gets one frame, and a queue of
// transfers moves at the link's bandwidth.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vboard {

enum class UsbLinkSpeed {
  Unlimited,  // every transfer completes as soon as it is submitted
  Full,       // 12 Mbit/s: 64-byte packets, 19 per 1 ms frame
  High,       // 480 Mbit/s: 512-byte packets, 13 per 125 us microframe
};

struct UsbLinkTiming {
  uint64_t frameNanos = 0;
  uint32_t packetsPerFrame = 0;
  uint32_t packetBytes = 0;
};

// The timing of a modelled speed; Unlimited has none (all zero).
UsbLinkTiming TimingOf(UsbLinkSpeed speed);

class UsbLinkModel {
 public:
  explicit UsbLinkModel(UsbLinkTiming timing);

  // Books a transfer of `bytes` that may start at `ready`; returns when it completes.
  uint64_t Book(uint64_t ready, size_t bytes);

  const UsbLinkTiming& Timing() const { return timing_; }

  // Where the next booking goes; restoring the cursor taken before a booking undoes
  // it and every booking after it (which can then be booked again).
  struct Cursor {
    uint64_t frame = 0;
    uint32_t used = 0;
  };
  Cursor Save() const { return {frame_, used_}; }
  void Restore(Cursor cursor) {
    frame_ = cursor.frame;
    used_ = cursor.used;
  }

 private:
  UsbLinkTiming timing_;
  uint64_t frame_ = 0;  // the first frame with a free packet slot
  uint32_t used_ = 0;   // slots of that frame already booked
};

}  // namespace vboard
