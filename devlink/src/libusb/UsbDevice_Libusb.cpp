#include <libusb.h>
#include <sys/time.h>

#include <cstring>
#include <new>

#include "BoardIds.h"
#include "LumoRpcLibusb.h"
#include "core/StringDescriptor.h"
#include "core/WireBytes.h"

namespace {

// How long Wait goes on handling events after a transfer's own limit has passed.
// libusb ends every transfer by its limit; only a stack that loses a cancelled
// transfer is still waited for then, and it is given up for lost.
constexpr int kWaitSlackSeconds = 5;
// How long a drain read waits for data the board may still hold. Data already in the
// board's FIFO arrives within a (micro)frame; waiting longer only delays the call.
constexpr unsigned kDrainTimeoutMs = 3;
constexpr int kMaxDrainReads = 64;
constexpr int kInterfaceStringBuffer = 200;
constexpr int kStringBuffer = 256;

const char* Reason(int error) {
  switch (error) {
    case LIBUSB_ERROR_ACCESS:
      return "permission denied";
    case LIBUSB_ERROR_NO_DEVICE:
      return "device is gone";
    case LIBUSB_ERROR_BUSY:
      return "interface is busy (claimed by another program)";
    case LIBUSB_ERROR_NO_MEM:
      return "out of memory";
    default:
      return libusb_strerror(error);
  }
}

// A string of the board's identity; none for index 0 or a failed read.
bool ReadString(libusb_device_handle* handle, uint8_t index,
                char (&text)[devlink_usb::kStringTextSize]) {
  if (index == 0) {
    return false;
  }
  uint8_t d[kStringBuffer];
  const int received = libusb_get_string_descriptor(handle, index, 0, d, sizeof d);
  return received >= 0 &&
         devlink_usb::DecodeStringDescriptor(d, static_cast<uint32_t>(received), text);
}

// The completion may run on another thread that handles the context's events (a
// connection to another board): the flag is set and read atomically.
void LIBUSB_CALL OnTransferDone(libusb_transfer* transfer) {
  __atomic_store_n(static_cast<int*>(transfer->user_data), 1, __ATOMIC_RELEASE);
}

bool IsDone(const int* flag) {
  return __atomic_load_n(flag, __ATOMIC_ACQUIRE) != 0;
}

}  // namespace

LumoRpcLibusb::UsbDevice_Libusb::UsbDevice_Libusb(libusb_context* context,
                                                  libusb_device_handle* handle, int interfaceNumber)
    : context_(context), handle_(handle), interface_(interfaceNumber) {}

LumoRpcLibusb::UsbDevice_Libusb::~UsbDevice_Libusb() {
  if (!stuck_) {
    libusb_free_transfer(in_.transfer);
    for (Slot& slot : out_) {
      libusb_free_transfer(slot.transfer);
    }
  }
  libusb_release_interface(handle_, interface_);
  libusb_close(handle_);
}

bool LumoRpcLibusb::UsbDevice_Libusb::AllocateTransfers() {
  in_.transfer = libusb_alloc_transfer(0);
  bool ok = in_.transfer != nullptr;
  for (Slot& slot : out_) {
    slot.transfer = libusb_alloc_transfer(0);
    ok = ok && slot.transfer != nullptr;
  }
  return ok;
}

LumoRpcLibusb::UsbDevice_Libusb* LumoRpcLibusb::UsbDevice_Libusb::Open(
    libusb_context* context, libusb_device* device, const std::vector<lumo_libusb::UsbId>& listed,
    const char** reason) {
  *reason = nullptr;
  const int interfaceNumber = lumo_libusb::BoardInterfaceNumber(device);
  libusb_device_descriptor dd{};
  libusb_get_device_descriptor(device, &dd);

  libusb_device_handle* handle = nullptr;
  int r = libusb_open(device, &handle);
  if (r != 0) {
    // A lack of permission is worth a reason only for what may be a board: a user
    // without access to USB devices cannot open any of them.
    libusb_config_descriptor* config = nullptr;
    const bool haveConfig = libusb_get_active_config_descriptor(device, &config) == 0;
    if (r != LIBUSB_ERROR_ACCESS ||
        lumo_libusb::MayBeBoard(dd, haveConfig ? config : nullptr, listed)) {
      *reason = Reason(r);
    }
    if (haveConfig) {
      libusb_free_config_descriptor(config);
    }
    return nullptr;
  }
  // Only a board (announcing the board class, or listed by ID) is claimed and ever
  // sent a frame.
  if (!lumo_libusb::IsBoard(handle, {dd.idVendor, dd.idProduct}, interfaceNumber, listed)) {
    libusb_close(handle);
    return nullptr;
  }
  libusb_set_auto_detach_kernel_driver(handle, 1);
  r = libusb_claim_interface(handle, interfaceNumber);
  if (r != 0) {
    *reason = Reason(r);
    libusb_close(handle);
    return nullptr;
  }
  auto* connection = new (std::nothrow) UsbDevice_Libusb(context, handle, interfaceNumber);
  if (connection == nullptr || !connection->AllocateTransfers()) {
    *reason = Reason(LIBUSB_ERROR_NO_MEM);
    if (connection != nullptr) {
      delete connection;  // releases the interface and closes the handle
    } else {
      libusb_release_interface(handle, interfaceNumber);
      libusb_close(handle);
    }
    return nullptr;
  }
  connection->FindPipes(device);
  connection->ReadIdentity();
  uint8_t ports[8];
  const int depth = libusb_get_port_numbers(device, ports, sizeof ports);
  connection->SetLocation(libusb_get_bus_number(device), ports, depth > 0 ? depth : 0);
  return connection;
}

void LumoRpcLibusb::UsbDevice_Libusb::FindPipes(libusb_device* device) {
  libusb_config_descriptor* config = nullptr;
  if (libusb_get_active_config_descriptor(device, &config) != 0) {
    return;
  }
  const libusb_interface_descriptor* alt = nullptr;
  for (int i = 0; i < config->bNumInterfaces && !alt; ++i) {
    for (int a = 0; a < config->interface[i].num_altsetting; ++a) {
      const libusb_interface_descriptor& d = config->interface[i].altsetting[a];
      if (d.bInterfaceNumber == interface_ && d.bAlternateSetting == 0) {
        alt = &d;
        break;
      }
    }
  }
  // The pipes are taken only from an interface whose string can be read.
  uint8_t text[kInterfaceStringBuffer];
  if (alt && alt->iInterface != 0 &&
      libusb_get_string_descriptor(handle_, alt->iInterface, 0, text, sizeof text) >= 0) {
    for (int e = 0; e < alt->bNumEndpoints; ++e) {
      const libusb_endpoint_descriptor& ep = alt->endpoint[e];
      if ((ep.bmAttributes & LIBUSB_TRANSFER_TYPE_MASK) != LIBUSB_TRANSFER_TYPE_BULK) {
        continue;
      }
      const bool in = (ep.bEndpointAddress & LIBUSB_ENDPOINT_IN) != 0;
      if (in && inPipe_ == 0) {
        inPipe_ = ep.bEndpointAddress;
      } else if (!in && outPipe_ == 0) {
        outPipe_ = ep.bEndpointAddress;
      }
    }
  }
  libusb_free_config_descriptor(config);
}

void LumoRpcLibusb::UsbDevice_Libusb::ReadIdentity() {
  uint8_t d[LIBUSB_DT_DEVICE_SIZE];
  const int r = libusb_get_descriptor(handle_, LIBUSB_DT_DEVICE, 0, d, sizeof d);
  if (r != LIBUSB_DT_DEVICE_SIZE) {
    return;
  }
  SetIds(devlink_wire::ReadLe16(d + 8), devlink_wire::ReadLe16(d + 10),
         devlink_wire::ReadLe16(d + 12));
  char text[devlink_usb::kStringTextSize];
  SetManufacturer(ReadString(handle_, d[14], text) ? text : nullptr);
  SetProduct(ReadString(handle_, d[15], text) ? text : nullptr);
  SetSerialNumber(ReadString(handle_, d[16], text) ? text : nullptr);
}

bool LumoRpcLibusb::UsbDevice_Libusb::Submit(Slot& slot, uint8_t endpoint, uint8_t* data,
                                             uint32_t length, unsigned timeoutMs) {
  libusb_fill_bulk_transfer(slot.transfer, handle_, endpoint, data, static_cast<int>(length),
                            OnTransferDone, &slot.done, timeoutMs);
  __atomic_store_n(&slot.done, 0, __ATOMIC_RELAXED);
  if (libusb_submit_transfer(slot.transfer) != 0) {
    __atomic_store_n(&slot.done, 1, __ATOMIC_RELAXED);
    return false;
  }
  return true;
}

bool LumoRpcLibusb::UsbDevice_Libusb::Wait(Slot& slot) {
  // Another thread may be handling this context's events (a connection to another
  // board); libusb then lets this one wait until slot.done is set.
  timeval limit{};
  gettimeofday(&limit, nullptr);
  limit.tv_sec += slot.transfer->timeout / 1000 + kWaitSlackSeconds;
  while (!IsDone(&slot.done)) {
    timeval step{0, 100000};
    libusb_handle_events_timeout_completed(context_, &step, &slot.done);
    timeval now{};
    gettimeofday(&now, nullptr);
    if (!IsDone(&slot.done) && timercmp(&now, &limit, >)) {
      stuck_ = true;
      return false;
    }
  }
  return true;
}

bool LumoRpcLibusb::UsbDevice_Libusb::Run(Slot& slot, uint8_t endpoint, uint8_t* data,
                                          uint32_t length, unsigned timeoutMs, uint32_t* moved) {
  *moved = 0;
  if (stuck_ || !Submit(slot, endpoint, data, length, timeoutMs) || !Wait(slot)) {
    return false;
  }
  *moved = static_cast<uint32_t>(slot.transfer->actual_length);
  return slot.transfer->status == LIBUSB_TRANSFER_COMPLETED;
}

void LumoRpcLibusb::UsbDevice_Libusb::PipeFlushIn() {
  // libusb keeps no IN data of its own, so the flush reads off what the board holds.
  // It does so only when something can be there; a call whose earlier responses were
  // read to their end pays nothing.
  if (!maybeQueued_ || inPipe_ == 0) {
    return;
  }
  for (int i = 0; i < kMaxDrainReads; ++i) {
    uint32_t got = 0;
    if (!Run(in_, inPipe_, scratch_, sizeof scratch_, kDrainTimeoutMs, &got)) {
      break;
    }
  }
  maybeQueued_ = false;
}

bool LumoRpcLibusb::UsbDevice_Libusb::PipeWrite(const uint8_t* data, uint32_t length) {
  if (outPipe_ == 0) {
    return false;
  }
  uint32_t sent = 0;
  // libusb takes a mutable buffer but only reads an OUT transfer's bytes. A transfer
  // that took fewer bytes than it was given did not deliver them.
  return Run(out_[0], outPipe_, const_cast<uint8_t*>(data), length, timeoutMs_, &sent) &&
         sent == length;
}

bool LumoRpcLibusb::UsbDevice_Libusb::PipeWriteRequest(const uint8_t* frame, uint32_t frameLength,
                                                       const uint8_t* data, uint32_t chunkLength,
                                                       uint32_t count) {
  if (outPipe_ == 0 || stuck_) {
    return false;
  }
  if (!queued_) {
    return UsbDevice_Core::PipeWriteRequest(frame, frameLength, data, chunkLength, count);
  }
  // Transfer 0 is the frame, transfer i the chunk i - 1. A ring of transfers: the
  // oldest is waited for and refilled with the next one while the others stay queued
  // on the endpoint, which completes them in order.
  const uint32_t total = count + 1;
  auto bytesOf = [&](uint32_t i) {
    return const_cast<uint8_t*>(i == 0 ? frame : data + size_t{i - 1} * chunkLength);
  };
  auto lengthOf = [&](uint32_t i) { return i == 0 ? frameLength : chunkLength; };
  uint32_t submitted = 0;
  uint32_t finished = 0;
  bool ok = true;
  while (ok && submitted < total && submitted < kQueueDepth) {
    ok = Submit(out_[submitted], outPipe_, bytesOf(submitted), lengthOf(submitted), timeoutMs_);
    submitted += ok ? 1 : 0;
  }
  while (ok && finished < total) {
    Slot& slot = out_[finished % kQueueDepth];
    ok = Wait(slot) && slot.transfer->status == LIBUSB_TRANSFER_COMPLETED &&
         static_cast<uint32_t>(slot.transfer->actual_length) == lengthOf(finished);
    if (!ok) {
      break;
    }
    ++finished;
    if (submitted < total) {
      ok = Submit(slot, outPipe_, bytesOf(submitted), lengthOf(submitted), timeoutMs_);
      submitted += ok ? 1 : 0;
    }
  }
  if (!ok) {
    // Nothing may stay in flight once the call returns: cancel the rest, then reap it.
    for (Slot& slot : out_) {
      if (!IsDone(&slot.done)) {
        libusb_cancel_transfer(slot.transfer);
      }
    }
    for (Slot& slot : out_) {
      if (!IsDone(&slot.done) && !Wait(slot)) {
        break;
      }
    }
  }
  return ok;
}

bool LumoRpcLibusb::UsbDevice_Libusb::PipeRead(uint8_t* buffer, uint32_t capacity,
                                               uint32_t* delivered) {
  *delivered = 0;
  if (inPipe_ == 0) {
    return false;
  }
  uint32_t got = 0;
  if (!Run(in_, inPipe_, buffer, capacity, timeoutMs_, &got)) {
    return false;
  }
  *delivered = got;
  // A transfer ends with a short packet; a full buffer may have cut one short.
  maybeQueued_ = *delivered == capacity;
  return true;
}
