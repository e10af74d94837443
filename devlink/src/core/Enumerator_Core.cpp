#include "Enumerator_Core.h"

void Enumerator_Core::Search() {
  while (more_) {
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
