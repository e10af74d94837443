// The device link on libusb: the Linux factory, enumerator and connection.
//
// Boards are recognised as a Windows host recognises them: by the board class's
// device-interface GUID in the Microsoft OS descriptors the device announces.
#pragma once

#include <cstdint>

#include "core/Enumerator_Core.h"
#include "core/LumoRpcCore.h"

struct libusb_context;
struct libusb_device;
struct libusb_device_handle;

class LumoRpcLibusb : public LumoRpcCore {
 public:
  class Enumerator_Libusb;
  class UsbDevice_Libusb;

  // Takes ownership of an initialised context.
  explicit LumoRpcLibusb(libusb_context* context);
  ~LumoRpcLibusb() override;

  Enumerator* CreateEnumerator(uint16_t vendorId, uint16_t productId) override;
  double GetTime() override;

 private:
  libusb_context* context_;
};

class LumoRpcLibusb::Enumerator_Libusb : public Enumerator_Core {
 public:
  // Takes the device list once and stands on the first matching board.
  Enumerator_Libusb(libusb_context* context, uint16_t vendorId, uint16_t productId);
  ~Enumerator_Libusb() override;

  // A refused open is noted as a skip reason (for example "bus 1 device 4
  // (f055:0007): permission denied"); devices that are not boards are not noted.
  UsbDevice* OpenDevice() override;

 protected:
  bool StepTo(int32_t index) override;

 private:
  libusb_device** list_ = nullptr;
  int32_t count_ = 0;
};

class LumoRpcLibusb::UsbDevice_Libusb : public LumoRpcCore::UsbDevice_Core {
 public:
  // Opens a board; null when the device is not a board or refuses an open step, in
  // which case *reason says why (null for a device that is not a board).
  static UsbDevice_Libusb* Open(libusb_device* device, const char** reason);
  ~UsbDevice_Libusb() override;

  uint8_t GetInPipe() const { return inPipe_; }
  uint8_t GetOutPipe() const { return outPipe_; }

 protected:
  void PipeFlushIn() override;
  bool PipeWrite(const uint8_t* data, uint32_t length) override;
  bool PipeRead(uint8_t* buffer, uint32_t capacity, uint32_t* delivered) override;

 private:
  UsbDevice_Libusb(libusb_device_handle* handle, int interfaceNumber);
  void FindPipes(libusb_device* device);
  void ReadIdentity();

  libusb_device_handle* handle_;
  int interface_;
  uint8_t inPipe_ = 0;
  uint8_t outPipe_ = 0;
  // Whether the board may hold IN data nobody read: a fresh connection may find what
  // an earlier program left, and a read that filled its buffer may have ended inside
  // a longer transfer. Otherwise every response was read to its end and the flush
  // has nothing to do.
  bool maybeQueued_ = true;
};
