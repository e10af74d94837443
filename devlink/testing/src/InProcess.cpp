/*
 * Joins the device link to virtual boards held in memory. InProcessRpc keeps the board list and
 * one mutex; its enumerator opens boards through OpenBoard, which hands that same mutex to each
 * InProcessDevice. Pipe calls then take the lock and pass straight to the board, so transfers from
 * different connections cannot overlap.
 */
#include "devlink/testing/InProcess.h"

#include <chrono>

#include "vboard/Board.h"

InProcessDevice::InProcessDevice(vboard::Board* board, std::shared_ptr<std::mutex> lock)
    : board_(board), lock_(lock ? std::move(lock) : std::make_shared<std::mutex>()) {
  // The configuration's strings are optional; an absent one is passed on as null, not as an empty
  // string.
  const vboard::BoardConfig& config = board->Config();
  SetIds(config.vendorId, config.productId, config.deviceRelease);
  SetManufacturer(config.manufacturer ? config.manufacturer->c_str() : nullptr);
  SetProduct(config.product ? config.product->c_str() : nullptr);
  SetSerialNumber(config.serial ? config.serial->c_str() : nullptr);
}

void InProcessDevice::PipeFlushIn() {
  std::lock_guard<std::mutex> guard(*lock_);
  board_->HostFlushIn();
}

bool InProcessDevice::PipeWrite(const uint8_t* data, uint32_t length) {
  std::lock_guard<std::mutex> guard(*lock_);
  return board_->HostWrite(data, length);
}

bool InProcessDevice::PipeRead(uint8_t* buffer, uint32_t capacity, uint32_t* delivered) {
  std::lock_guard<std::mutex> guard(*lock_);
  size_t count = 0;
  // The count is handed on even when the read fails, so *delivered is always written.
  const bool ok = board_->HostRead(buffer, capacity, &count);
  *delivered = static_cast<uint32_t>(count);
  return ok;
}

namespace {

class InProcessEnumerator : public LumoRpc::Enumerator {
 public:
  InProcessEnumerator(const InProcessRpc* rpc, size_t boardCount, uint16_t vendorId,
                      uint16_t productId)
      : rpc_(rpc), boardCount_(boardCount), vendorFilter_(vendorId), productFilter_(productId) {
    Search();
  }

  LumoRpc::UsbDevice* OpenDevice() override {
    // Tests more_ and not match_, because Search calls this on a candidate while match_ is still
    // false.
    if (!more_) {
      return nullptr;
    }
    return rpc_->OpenBoard(static_cast<size_t>(index_));
  }

  bool Next() override {
    if (!more_) {
      return false;
    }
    Search();
    // Search stops either on a match or past the end, so false here means the list is exhausted.
    return more_ && match_;
  }

  bool IsValid() override { return more_ && match_; }

 private:
  // Moves to the next board that opens and passes both filters, opening each
  // candidate once and releasing it again.
  void Search() {
    while (more_) {
      match_ = false;
      // index_ starts at -1, so the first search looks at board 0. If board 0 is unplugged, board
      // 1 fails a filter and board 2 passes, it stops with index_ at 2.
      ++index_;
      more_ = static_cast<size_t>(index_) < boardCount_;
      if (!more_) {
        return;
      }
      if (LumoRpc::UsbDevice* device = OpenDevice()) {
        match_ = (vendorFilter_ == 0xFFFF || vendorFilter_ == device->GetVendorId()) &&
                 (productFilter_ == 0xFFFF || productFilter_ == device->GetProductId());
        // Opened only to compare ids; the caller gets a connection of its own from OpenDevice.
        device->Release();
      }
      if (match_) {
        return;
      }
    }
  }

  // Not owned: the factory must outlive its enumerators, which call back into it.
  const InProcessRpc* rpc_;
  size_t boardCount_;
  uint16_t vendorFilter_;
  uint16_t productFilter_;
  int32_t index_ = -1;
  bool more_ = true;
  bool match_ = false;
};

}  // namespace

InProcessRpc::InProcessRpc(std::vector<vboard::Board*> boards) : boards_(std::move(boards)) {}

LumoRpc::Enumerator* InProcessRpc::CreateEnumerator(uint16_t vendorId, uint16_t productId) {
  return new InProcessEnumerator(this, boards_.size(), vendorId, productId);
}

double InProcessRpc::GetTime() {
  using Seconds = std::chrono::duration<double>;
  return std::chrono::duration_cast<Seconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

InProcessDevice* InProcessRpc::OpenBoard(size_t index) const {
  if (index >= boards_.size()) {
    return nullptr;
  }
  {
    // Held for the plug check only. The new device shares ownership of the mutex, so the mutex
    // outlives the factory if a connection does.
    std::lock_guard<std::mutex> guard(*lock_);
    if (!boards_[index]->IsPlugged()) {
      return nullptr;
    }
  }
  return new InProcessDevice(boards_[index], lock_);
}
