#include <libusb.h>

#include <cstring>
#include <new>

#include "LumoRpcLibusb.h"
#include "MsOsDescriptors.h"
#include "core/StringDescriptor.h"

namespace {

constexpr unsigned kNoTimeout = 0;  // libusb's "wait without a limit"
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

}  // namespace

LumoRpcLibusb::UsbDevice_Libusb::UsbDevice_Libusb(libusb_device_handle* handle, int interfaceNumber)
    : handle_(handle), interface_(interfaceNumber) {}

LumoRpcLibusb::UsbDevice_Libusb::~UsbDevice_Libusb() {
  libusb_release_interface(handle_, interface_);
  libusb_close(handle_);
}

LumoRpcLibusb::UsbDevice_Libusb* LumoRpcLibusb::UsbDevice_Libusb::Open(libusb_device* device,
                                                                       const char** reason) {
  *reason = nullptr;
  libusb_config_descriptor* config = nullptr;
  int interfaceNumber = 0;
  if (libusb_get_active_config_descriptor(device, &config) == 0) {
    if (config->bNumInterfaces > 0 && config->interface[0].num_altsetting > 0) {
      interfaceNumber = config->interface[0].altsetting[0].bInterfaceNumber;
    }
    libusb_free_config_descriptor(config);
  }

  libusb_device_handle* handle = nullptr;
  int r = libusb_open(device, &handle);
  if (r != 0) {
    *reason = Reason(r);
    return nullptr;
  }
  // Only a device that announces the board class is claimed and ever sent a frame.
  if (!lumo_libusb::AnnouncesInterfaceGuid(handle, interfaceNumber,
                                           lumo_libusb::kBoardInterfaceGuid)) {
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
  auto* connection = new UsbDevice_Libusb(handle, interfaceNumber);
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
  SetIds(static_cast<uint16_t>(d[8] | d[9] << 8), static_cast<uint16_t>(d[10] | d[11] << 8),
         static_cast<uint16_t>(d[12] | d[13] << 8));
  char text[devlink_usb::kStringTextSize];
  SetManufacturer(ReadString(handle_, d[14], text) ? text : nullptr);
  SetProduct(ReadString(handle_, d[15], text) ? text : nullptr);
  SetSerialNumber(ReadString(handle_, d[16], text) ? text : nullptr);
}

void LumoRpcLibusb::UsbDevice_Libusb::PipeFlushIn() {
  // libusb keeps no IN data of its own, so the flush reads off what the board holds.
  // It does so only when something can be there; a call whose earlier responses were
  // read to their end pays nothing.
  if (!maybeQueued_ || inPipe_ == 0) {
    return;
  }
  uint8_t scratch[kFrameBufferSize];
  for (int i = 0; i < kMaxDrainReads; ++i) {
    int got = 0;
    if (libusb_bulk_transfer(handle_, inPipe_, scratch, sizeof scratch, &got, kDrainTimeoutMs) !=
        0) {
      break;
    }
  }
  maybeQueued_ = false;
}

bool LumoRpcLibusb::UsbDevice_Libusb::PipeWrite(const uint8_t* data, uint32_t length) {
  if (outPipe_ == 0) {
    return false;
  }
  int sent = 0;
  return libusb_bulk_transfer(handle_, outPipe_, const_cast<uint8_t*>(data),
                              static_cast<int>(length), &sent, kNoTimeout) == 0;
}

bool LumoRpcLibusb::UsbDevice_Libusb::PipeRead(uint8_t* buffer, uint32_t capacity,
                                               uint32_t* delivered) {
  *delivered = 0;
  if (inPipe_ == 0) {
    return false;
  }
  int got = 0;
  const int r =
      libusb_bulk_transfer(handle_, inPipe_, buffer, static_cast<int>(capacity), &got, kNoTimeout);
  if (r != 0) {
    return false;
  }
  *delivered = static_cast<uint32_t>(got);
  // A transfer ends with a short packet; a full buffer may have cut one short.
  maybeQueued_ = *delivered == capacity;
  return true;
}
