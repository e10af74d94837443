// Platform-neutral layer of the device link, private to the library. A backend
// (libusb, Windows) derives its factory from LumoRpcCore and its connection from
// UsbDevice_Core, and supplies only the three pipe primitives below.
#pragma once

#include <cstdint>

#include "devlink/LumoRpc.h"

class LumoRpcCore : public LumoRpc {
 public:
  class UsbDevice_Core;
  class LumoProgrammer_Core;

  LumoProgrammer* CreateProgrammer(UsbDevice* device) override;
};

class LumoRpcCore::UsbDevice_Core : public LumoRpc::UsbDevice {
 public:
  // Size of the fixed buffer that holds the request frame and the first response read.
  static constexpr uint32_t kFrameBufferSize = 512;
  static constexpr uint32_t kMaxArgsLength = 128;

  ~UsbDevice_Core() override;

  uint16_t GetVendorId() override { return vendorId_; }
  uint16_t GetProductId() override { return productId_; }
  uint16_t GetDeviceRelease() override { return deviceRelease_; }
  const char* GetManufacturer() override { return manufacturer_; }
  const char* GetProduct() override { return product_; }
  const char* GetSerialNumber() override { return serialNumber_; }
  bool IsConnected() override { return !failed_; }
  bool Call(uint16_t command, const void* args, uint32_t argsLength, const void* data,
            uint32_t chunkLength, uint32_t chunkCount) override;
  uint32_t GetResponseLength() override;
  const uint8_t* GetResponseData() override;
  uint16_t GetResponseStatus() override { return status_; }
  uint8_t GetBusNumber() override { return busNumber_; }
  const char* GetPortPath() override { return portPath_[0] != '\0' ? portPath_ : nullptr; }

  // Size of the response buffer in bytes (it only grows); for tests and benchmarks.
  uint32_t GetResponseCapacity() const { return capacity_; }

 protected:
  UsbDevice_Core() = default;

  // The pipe seam. Flush discards whatever the board queued on the IN pipe; Write
  // sends length bytes as one OUT transfer; Read receives at most capacity bytes as
  // one IN transfer and stores how many arrived. Write and Read report failure.
  virtual void PipeFlushIn() = 0;
  virtual bool PipeWrite(const uint8_t* data, uint32_t length) = 0;
  virtual bool PipeRead(uint8_t* buffer, uint32_t capacity, uint32_t* delivered) = 0;
  // A request with a data phase: the request frame (frameLength bytes), then count
  // chunks of chunkLength bytes from contiguous memory, each its own OUT transfer, in
  // that order. A backend may keep several in flight; it returns once none is, having
  // cancelled the rest after a failure. False when any transfer failed. This one sends
  // them one after another with PipeWrite.
  virtual bool PipeWriteRequest(const uint8_t* frame, uint32_t frameLength, const uint8_t* data,
                                uint32_t chunkLength, uint32_t count);

  // Identity, filled by a backend while it opens the board. The setters copy.
  void SetIds(uint16_t vendorId, uint16_t productId, uint16_t deviceRelease);
  void SetManufacturer(const char* text);
  void SetProduct(const char* text);
  void SetSerialNumber(const char* text);
  // Bus number and port numbers from the root hub down; a path that does not fit is
  // not kept.
  void SetLocation(uint8_t busNumber, const uint8_t* ports, int count);

 private:
  uint16_t vendorId_ = 0;
  uint16_t productId_ = 0;
  uint16_t deviceRelease_ = 0;
  char* manufacturer_ = nullptr;
  char* product_ = nullptr;
  char* serialNumber_ = nullptr;
  uint8_t busNumber_ = 0;
  char portPath_[32] = {};  // "1.4.2"; USB allows 7 hub tiers
  bool failed_ = false;
  uint16_t status_ = 0;
  uint8_t* response_ = nullptr;
  uint32_t capacity_ = 0;
  uint32_t responseWords_ = 0;
  // Bytes of the last frame that actually arrived; the accessors never reach past them.
  uint32_t receivedBytes_ = 0;
  uint8_t frame_[kFrameBufferSize] = {};
};
