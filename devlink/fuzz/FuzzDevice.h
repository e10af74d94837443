// Stand-ins for fuzzing what the core makes of a board's answers.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <vector>

#include "core/LumoRpcCore.h"

// A factory for CreateProgrammer alone: it finds no boards.
class FuzzRpc : public LumoRpcCore {
 public:
  Enumerator* CreateEnumerator(uint16_t, uint16_t) override { return nullptr; }
  double GetTime() override { return 0.0; }
};

// A connection whose IN pipe plays back a list of transfers exactly as given: each
// read takes the next one (cut to the read's capacity) or fails where the list says
// so, and an exhausted list reads as empty transfers. Requests go nowhere.
class FuzzDevice : public LumoRpcCore::UsbDevice_Core {
 public:
  using Bytes = std::vector<uint8_t>;

  void Transfer(Bytes bytes) { reads_.push_back({std::move(bytes), false}); }
  void Failure() { reads_.push_back({{}, true}); }
  // An answer as a bulk pipe delivers it: a first transfer of at most one frame
  // buffer, then the rest.
  void Answer(const Bytes& bytes) {
    const size_t first = std::min<size_t>(bytes.size(), kFrameBufferSize);
    Transfer(Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(first)));
    if (first < bytes.size()) {
      Transfer(Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(first), bytes.end()));
    }
  }
  void Clear() { reads_.clear(); }

 protected:
  void PipeFlushIn() override {}
  bool PipeWrite(const uint8_t*, uint32_t) override { return true; }
  bool PipeRead(uint8_t* buffer, uint32_t capacity, uint32_t* delivered) override {
    *delivered = 0;
    if (reads_.empty()) {
      return true;
    }
    const Read read = std::move(reads_.front());
    reads_.pop_front();
    if (read.fail) {
      return false;
    }
    const uint32_t n = static_cast<uint32_t>(std::min<size_t>(read.bytes.size(), capacity));
    std::copy(read.bytes.begin(), read.bytes.begin() + n, buffer);
    *delivered = n;
    return true;
  }

 private:
  struct Read {
    Bytes bytes;
    bool fail;
  };
  std::deque<Read> reads_;
};
