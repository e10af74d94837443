// A connection whose pipes are a script: it records every OUT transfer, plays back
// scripted IN responses, and fails the k-th write or read on request.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <string>
#include <vector>

#include "core/LumoRpcCore.h"

using Bytes = std::vector<uint8_t>;

class ScriptedDevice : public LumoRpcCore::UsbDevice_Core {
 public:
  // One response queued on the IN pipe. A read takes at most what it asks for; the
  // rest stays queued for the next read, as the packets of one bulk transfer do.
  // A `fail` entry makes the read that reaches it fail.
  struct In {
    Bytes bytes;
    bool fail = false;
  };

  ScriptedDevice() = default;

  void Respond(Bytes bytes) { in.push_back({std::move(bytes), false}); }
  void FailNextRead() { in.push_back({{}, true}); }

  // Identity, as a backend sets it while opening.
  using UsbDevice_Core::SetIds;
  using UsbDevice_Core::SetManufacturer;
  using UsbDevice_Core::SetProduct;
  using UsbDevice_Core::SetSerialNumber;

  // Counts every pipe operation, including failed ones.
  size_t Traffic() const { return flushes + writeAttempts + readAsks.size(); }

  std::deque<In> in;
  std::vector<Bytes> writes;       // successful OUT transfers, in order
  std::vector<uint32_t> readAsks;  // capacity of every read, in order
  size_t flushes = 0;
  size_t writeAttempts = 0;
  size_t failWrite = 0;  // 1-based number of the write attempt that fails; 0 for none

 protected:
  void PipeFlushIn() override {
    ++flushes;
    if (!in.empty() && partlyRead_) {
      in.pop_front();
    }
    partlyRead_ = false;
  }

  bool PipeWrite(const uint8_t* data, uint32_t length) override {
    if (++writeAttempts == failWrite) {
      return false;
    }
    writes.emplace_back(data, data + length);
    return true;
  }

  bool PipeRead(uint8_t* buffer, uint32_t capacity, uint32_t* delivered) override {
    readAsks.push_back(capacity);
    *delivered = 0;
    if (in.empty()) {
      return true;  // nothing queued: an empty transfer
    }
    if (in.front().fail) {
      in.pop_front();
      return false;
    }
    Bytes& front = in.front().bytes;
    const uint32_t n = front.size() < capacity ? static_cast<uint32_t>(front.size()) : capacity;
    std::copy(front.begin(), front.begin() + n, buffer);
    *delivered = n;
    front.erase(front.begin(), front.begin() + n);
    partlyRead_ = !front.empty();
    if (front.empty()) {
      in.pop_front();
    }
    return true;
  }

 private:
  bool partlyRead_ = false;
};

// A long-form response frame with `words` payload words (each word its index).
inline Bytes LongFrame(uint16_t status, uint16_t words) {
  Bytes f(10 + 2 * size_t{words});
  f[2] = 0x53;
  f[3] = 0x74;
  f[6] = static_cast<uint8_t>(status);
  f[7] = static_cast<uint8_t>(status >> 8);
  f[8] = static_cast<uint8_t>(words);
  f[9] = static_cast<uint8_t>(words >> 8);
  for (size_t i = 0; i < words; ++i) {
    f[10 + 2 * i] = static_cast<uint8_t>(i);
    f[11 + 2 * i] = static_cast<uint8_t>(i >> 8);
  }
  return f;
}

// A long-form frame carrying `payload` as it stands.
inline Bytes LongFrameWith(const Bytes& payload, uint16_t status = 0) {
  Bytes f = LongFrame(status, static_cast<uint16_t>(payload.size() / 2));
  std::copy(payload.begin(), payload.end(), f.begin() + 10);
  return f;
}

inline Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) {
    out.insert(out.end(), p.begin(), p.end());
  }
  return out;
}

// Names the cases of a table by their `name` field.
inline constexpr auto CaseName = [](const auto& info) { return std::string(info.param.name); };
