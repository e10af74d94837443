/*
 * Provides the factory that owns the libusb context and the enumerator that walks a snapshot of
 * the attached devices. LumoRpcCreate makes the context and the factory's destructor ends it;
 * enumerators and connections borrow it, so they must be gone before the factory is. OpenDevice
 * tries the device at the current index and turns a refusal into a skip reason.
 */
#include "LumoRpcLibusb.h"

#include <libusb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <new>

LumoRpc* LumoRpcCreate(int32_t version) {
  if (version != LUMORPC_VERSION) {
    return nullptr;
  }
  libusb_context* context = nullptr;
  if (libusb_init(&context) != 0) {
    return nullptr;
  }
  auto* factory = new (std::nothrow) LumoRpcLibusb(context);
  if (factory == nullptr) {
    // No factory took ownership of the context, so it is ended here; the null pointer is then
    // returned.
    libusb_exit(context);
  }
  return factory;
}

LumoRpcLibusb::LumoRpcLibusb(libusb_context* context) : context_(context) {}

LumoRpcLibusb::~LumoRpcLibusb() {
  libusb_exit(context_);
}

LumoRpc::Enumerator* LumoRpcLibusb::CreateEnumerator(uint16_t vendorId, uint16_t productId) {
  return new (std::nothrow) Enumerator_Libusb(context_, vendorId, productId);
}

double LumoRpcLibusb::GetTime() {
  using Seconds = std::chrono::duration<double>;
  // The steady clock ignores changes to the wall time, but its origin is arbitrary: only
  // differences between two results mean anything.
  return std::chrono::duration_cast<Seconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

LumoRpcLibusb::Enumerator_Libusb::Enumerator_Libusb(libusb_context* context, uint16_t vendorId,
                                                    uint16_t productId)
    : Enumerator_Core(vendorId, productId),
      context_(context),
      listed_(lumo_libusb::ConfiguredBoardIds()) {
  // A failure gives a negative count; count_ then stays 0 and StepTo refuses every index from 0
  // up.
  const ssize_t n = libusb_get_device_list(context, &list_);
  if (n > 0) {
    count_ = static_cast<int32_t>(std::min<ssize_t>(n, INT32_MAX));
    // The system lists devices in no promised order; bus and address make the walk
    // repeatable, with boards in the order they were attached.
    std::sort(list_, list_ + count_, [](libusb_device* a, libusb_device* b) {
      const int busA = libusb_get_bus_number(a);
      const int busB = libusb_get_bus_number(b);
      return busA != busB ? busA < busB
                          : libusb_get_device_address(a) < libusb_get_device_address(b);
    });
  }
  Search();
}

LumoRpcLibusb::Enumerator_Libusb::~Enumerator_Libusb() {
  if (list_) {
    // The 1 also drops the list's reference on each device. An open handle holds its own
    // reference, so a connection can outlive the enumerator.
    libusb_free_device_list(list_, 1);
  }
}

bool LumoRpcLibusb::Enumerator_Libusb::StepTo(int32_t index) {
  return index < count_;
}

LumoRpc::UsbDevice* LumoRpcLibusb::Enumerator_Libusb::OpenDevice() {
  const int32_t index = GetIndex();
  if (!HasMore() || index < 0 || index >= count_) {
    return nullptr;
  }
  libusb_device* device = list_[index];
  const char* reason = nullptr;
  UsbDevice_Libusb* connection = UsbDevice_Libusb::Open(context_, device, listed_, &reason);
  // Null with no reason means the device is not a board, which is passed over without a note.
  if (!connection && reason != nullptr) {
    libusb_device_descriptor dd{};
    libusb_get_device_descriptor(device, &dd);
    char line[kSkipReasonSize];
    std::snprintf(line, sizeof line, "bus %u device %u (%04x:%04x): %s",
                  libusb_get_bus_number(device), libusb_get_device_address(device), dd.idVendor,
                  dd.idProduct, reason);
    AddSkipReason(line);
  }
  return connection;
}
