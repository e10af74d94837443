// The modelled link's schedule against its own arithmetic, on the model's clock.
#include <gtest/gtest.h>

#include <vector>

#include "vboard/UsbLink.h"

namespace {

using vboard::TimingOf;
using vboard::UsbLinkModel;
using vboard::UsbLinkSpeed;

struct Speed {
  const char* name;
  UsbLinkSpeed speed;
  uint64_t frame;
  uint32_t packets;
  uint32_t packetBytes;
};
const Speed kSpeeds[] = {
    {"full", UsbLinkSpeed::Full, 1'000'000, 19, 64},
    {"high", UsbLinkSpeed::High, 125'000, 13, 512},
};

TEST(UsbLink, TimingOfTheTwoSpeeds) {
  for (const Speed& s : kSpeeds) {
    EXPECT_EQ(TimingOf(s.speed).frameNanos, s.frame) << s.name;
    EXPECT_EQ(TimingOf(s.speed).packetsPerFrame, s.packets) << s.name;
    EXPECT_EQ(TimingOf(s.speed).packetBytes, s.packetBytes) << s.name;
  }
  EXPECT_EQ(TimingOf(UsbLinkSpeed::Unlimited).frameNanos, 0u);
}

// Each transfer sent once the one before completed gets a frame of its own, whatever
// its size below a frame's packets.
TEST(UsbLink, OneSynchronousTransferPerFrame) {
  for (const Speed& s : kSpeeds) {
    for (size_t bytes :
         {size_t{0}, size_t{16}, size_t{512}, size_t{s.packets - 1} * s.packetBytes}) {
      SCOPED_TRACE(testing::Message() << s.name << " " << bytes << " bytes");
      UsbLinkModel link(TimingOf(s.speed));
      uint64_t now = s.frame / 3;  // somewhere inside frame 0
      for (uint64_t i = 1; i <= 50; ++i) {
        const uint64_t done = link.Book(now, bytes);
        EXPECT_EQ(done / s.frame, i);
        EXPECT_GT(done, i * s.frame);
        now = done;
      }
      EXPECT_EQ(now / s.frame, 50u);  // 50 transfers, 50 frames
    }
  }
}

// A queue booked at once moves at the bandwidth: its last transfer completes with
// the frame that carries the queue's last packet, and all complete in order.
TEST(UsbLink, QueueMovesAtTheBandwidth) {
  for (const Speed& s : kSpeeds) {
    for (size_t bytes : {size_t{16}, size_t{512}, size_t{4096}}) {
      SCOPED_TRACE(testing::Message() << s.name << " " << bytes << " bytes");
      UsbLinkModel link(TimingOf(s.speed));
      const uint64_t per = (bytes + s.packetBytes - 1) / s.packetBytes;
      const uint64_t count = 100;
      uint64_t previous = 0;
      uint64_t last = 0;
      for (uint64_t i = 0; i < count; ++i) {
        last = link.Book(0, bytes);
        EXPECT_GE(last, previous);
        previous = last;
      }
      const uint64_t packets = per * count;
      // Frame 0 holds the submission; frames 1, 2, ... carry the packets.
      const uint64_t lastFrame = 1 + (packets - 1) / s.packets;
      const uint64_t slot = (packets - 1) % s.packets + 1;
      EXPECT_EQ(last, lastFrame * s.frame + slot * s.frame / s.packets);
    }
  }
}

// A transfer ready after the link went idle starts afresh in the frame after it was
// ready; one ready while the link is busy waits for the packets booked before it.
TEST(UsbLink, IdleAndBusyLink) {
  UsbLinkModel link(TimingOf(UsbLinkSpeed::Full));
  const uint64_t ms = 1'000'000;
  EXPECT_EQ(link.Book(0, 19 * 64 * 3), 4 * ms);              // frames 1-3, all slots
  EXPECT_EQ(link.Book(ms, 64), 4 * ms + ms / 19);            // busy: frame 4, first slot
  EXPECT_EQ(link.Book(10 * ms + 5, 64), 11 * ms + ms / 19);  // idle since
}

}  // namespace
