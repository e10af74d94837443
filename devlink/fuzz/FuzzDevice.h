// Stand-ins for fuzzing what the core makes of a board's answers.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <memory>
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

// Hands on another connection's answers with each payload copied into an allocation of
// exactly its reported length, so that the address sanitizer sees a parser that reads
// past the payload; the connection's own buffer is larger and would hide it. Takes
// over the caller's reference to `inner`.
class ExactPayload : public LumoRpc::UsbDevice {
 public:
  explicit ExactPayload(LumoRpc::UsbDevice* inner) : inner_(inner) {}
  ~ExactPayload() override { inner_->Release(); }

  uint16_t GetVendorId() override { return inner_->GetVendorId(); }
  uint16_t GetProductId() override { return inner_->GetProductId(); }
  uint16_t GetDeviceRelease() override { return inner_->GetDeviceRelease(); }
  const char* GetManufacturer() override { return inner_->GetManufacturer(); }
  const char* GetProduct() override { return inner_->GetProduct(); }
  const char* GetSerialNumber() override { return inner_->GetSerialNumber(); }
  bool IsConnected() override { return inner_->IsConnected(); }
  bool Call(uint16_t command, const void* args, uint32_t argsLength, const void* data,
            uint32_t chunkLength, uint32_t chunkCount) override {
    const bool ok = inner_->Call(command, args, argsLength, data, chunkLength, chunkCount);
    words_ = inner_->GetResponseLength();
    const uint8_t* payload = inner_->GetResponseData();
    payload_.reset();
    if (payload != nullptr) {
      payload_.reset(new uint8_t[2 * size_t{words_}]);
      std::copy(payload, payload + 2 * size_t{words_}, payload_.get());
    }
    return ok;
  }
  uint32_t GetResponseLength() override { return words_; }
  const uint8_t* GetResponseData() override { return payload_.get(); }
  uint16_t GetResponseStatus() override { return inner_->GetResponseStatus(); }

 private:
  LumoRpc::UsbDevice* inner_;
  uint32_t words_ = 0;
  std::unique_ptr<uint8_t[]> payload_;
};
