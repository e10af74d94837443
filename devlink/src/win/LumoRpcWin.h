// The device link on Windows: boards are the interfaces of one device-interface
// class, found with SetupAPI and driven through WinUSB with overlapped I/O.
#pragma once

#include <cstdint>

#include "UsbLibraries.h"
#include "core/Enumerator_Core.h"
#include "core/LumoRpcCore.h"
#include "core/StringDescriptor.h"

// {3C9E51A7-6B0D-4F28-9A41-D27E08B5C6F3}
inline constexpr GUID kBoardInterfaceClass = {
    0x3C9E51A7, 0x6B0D, 0x4F28, {0x9A, 0x41, 0xD2, 0x7E, 0x08, 0xB5, 0xC6, 0xF3}};

class LumoRpcWin : public LumoRpcCore {
 public:
  class Enumerator_Win;
  class UsbDevice_Win;

  // Takes over one use of the binding.
  explicit LumoRpcWin(UsbBinding* binding);
  ~LumoRpcWin() override;

  Enumerator* CreateEnumerator(uint16_t vendorId, uint16_t productId) override;
  double GetTime() override;

 private:
  UsbBinding* binding_;
  int64_t frequency_ = 0;
  double secondsPerTick_ = 0.0;
};

class LumoRpcWin::Enumerator_Win : public Enumerator_Core {
 public:
  Enumerator_Win(const UsbApi& api, uint16_t vendorId, uint16_t productId);
  ~Enumerator_Win() override;

  UsbDevice* OpenDevice() override;

 protected:
  bool StepTo(int32_t index) override;

 private:
  const UsbApi& api_;
  HDEVINFO deviceSet_ = INVALID_HANDLE_VALUE;
  SP_DEVICE_INTERFACE_DATA interface_ = {};
};

// Both pipes carry a transfer timeout (a pipe policy), so no transfer waits for ever.
// A request with a data phase keeps up to kQueueDepth overlapped writes in flight (its
// frame first, then the chunks), each on a record
// and event of its own made when the connection opens.
class LumoRpcWin::UsbDevice_Win : public LumoRpcCore::UsbDevice_Core {
 public:
  static constexpr uint32_t kDeviceDescriptorSize = 18;
  // Writes of a request in flight at once: its frame and a block of 32 chunks.
  static constexpr uint32_t kQueueDepth = 33;

  // Takes over the open file and its WinUSB interface.
  UsbDevice_Win(const UsbApi& api, HANDLE file, WINUSB_INTERFACE_HANDLE interfaceHandle,
                uint8_t inPipe, uint8_t outPipe);
  ~UsbDevice_Win() override;

  // Reads the device descriptor and its three strings; leaves the identity empty
  // when the descriptor does not arrive whole.
  void ReadIdentity();
  // The limit of each transfer on both pipes, as a pipe policy
  // (LUMORPC_TRANSFER_TIMEOUT_MS unless a test shortens it).
  void SetTransferTimeout(ULONG milliseconds);

 protected:
  void PipeFlushIn() override;
  bool PipeWrite(const uint8_t* data, uint32_t length) override;
  bool PipeRead(uint8_t* buffer, uint32_t capacity, uint32_t* delivered) override;
  bool PipeWriteRequest(const uint8_t* frame, uint32_t frameLength, const uint8_t* data,
                        uint32_t chunkLength, uint32_t count) override;

 private:
  struct Slot {
    OVERLAPPED overlap = {};
    bool pending = false;  // WinUSB still holds it
    ULONG transferred = 0;
  };

  // The 8-bit form of string descriptor `index`; false when there is none.
  bool ReadString(uint8_t index, char (&text)[devlink_usb::kStringTextSize]);
  // Waits for a transfer that WinUSB left pending on `overlap`.
  bool Complete(OVERLAPPED* overlap, ULONG* transferred);
  // Starts one chunk's write on slot; false when WinUSB refused it at once.
  bool StartWrite(Slot& slot, const uint8_t* data, uint32_t length);
  // Waits for slot's write; true when all length bytes went out.
  bool FinishWrite(Slot& slot, uint32_t length);

  const UsbApi& api_;
  uint8_t deviceDescriptor_[kDeviceDescriptorSize] = {};
  OVERLAPPED readOverlap_ = {};
  OVERLAPPED writeOverlap_ = {};
  HANDLE readEvent_ = nullptr;
  HANDLE writeEvent_ = nullptr;
  HANDLE file_;
  WINUSB_INTERFACE_HANDLE interfaceHandle_;
  uint8_t inPipe_;
  uint8_t outPipe_;
  Slot queue_[kQueueDepth];
  uint32_t queueDepth_ = 0;  // slots with an event
};
