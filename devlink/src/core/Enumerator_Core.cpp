/*
 * Walks the interfaces that a backend exposes through StepTo and stops at the first one that opens
 * and passes both id filters. Search advances the shared index, Next resumes it from there, and
 * IsValid reports how the last search ended. Once StepTo fails, the walk is over for good. Skip
 * reasons collect in an array that doubles when full and is freed with the enumerator.
 */
#include "Enumerator_Core.h"

#include <cstring>
#include <new>

Enumerator_Core::~Enumerator_Core() {
  delete[] skipped_;
}

const char* Enumerator_Core::GetSkipReason(uint32_t index) const {
  return index < skipCount_ ? skipped_[index] : nullptr;
}

void Enumerator_Core::AddSkipReason(const char* text) {
  SkipReason line = {};
  std::strncpy(line, text, kSkipReasonSize - 1);
  // Compares the cut text, so two reasons that agree in their first 127 characters count as one.
  for (uint32_t i = 0; i < skipCount_; ++i) {
    if (std::strcmp(skipped_[i], line) == 0) {
      return;
    }
  }
  if (skipCount_ == skipCapacity_) {
    const uint32_t capacity = skipCapacity_ == 0 ? 4 : skipCapacity_ * 2;
    auto* grown = new (std::nothrow) SkipReason[capacity];
    if (grown == nullptr) {
      return;
    }
    if (skipCount_ != 0) {
      std::memcpy(grown, skipped_, sizeof(SkipReason) * skipCount_);
    }
    delete[] skipped_;
    skipped_ = grown;
    skipCapacity_ = capacity;
  }
  std::memcpy(skipped_[skipCount_++], line, kSkipReasonSize);
}

const char* LumoRpcGetSkipReason(LumoRpc::Enumerator* enumerator, uint32_t index) {
  const auto* core = dynamic_cast<const Enumerator_Core*>(enumerator);
  return core != nullptr ? core->GetSkipReason(index) : nullptr;
}

void Enumerator_Core::Search() {
  while (more_) {
    // Cleared first, so that an interface that does not open cannot inherit the previous board's
    // match.
    match_ = false;
    ++index_;
    more_ = StepTo(index_);
    if (!more_) {
      return;
    }
    // Opened here only to read its ids; the caller opens its own connection.
    if (LumoRpc::UsbDevice* device = OpenDevice()) {
      match_ = (vendorFilter_ == kAnyId || vendorFilter_ == device->GetVendorId()) &&
               (productFilter_ == kAnyId || productFilter_ == device->GetProductId());
      device->Release();
    }
    if (match_) {
      return;
    }
  }
}

bool Enumerator_Core::Next() {
  if (!more_) {
    return false;
  }
  Search();
  return more_ && match_;
}

bool Enumerator_Core::IsValid() {
  return more_ && match_;
}
