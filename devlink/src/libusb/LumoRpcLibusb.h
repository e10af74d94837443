// The device link on libusb: the Linux factory, enumerator and connection.
//
// Boards are recognised as a Windows host recognises them: by the board class's
// device-interface GUID in the Microsoft OS descriptors the device announces.
#pragma once

#include <cstdint>
#include <vector>

#include "BoardIds.h"
#include "core/Enumerator_Core.h"
#include "core/LumoRpcCore.h"

struct libusb_context;
struct libusb_device;
struct libusb_device_handle;
struct libusb_transfer;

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
  // Takes the device list and the boards listed by ID (BoardIds.h) once, and stands
  // on the first matching board.
  Enumerator_Libusb(libusb_context* context, uint16_t vendorId, uint16_t productId);
  ~Enumerator_Libusb() override;

  // A refused open is noted as a skip reason (for example "bus 1 device 4
  // (f055:0007): permission denied"); devices that are not boards are not noted.
  UsbDevice* OpenDevice() override;

 protected:
  bool StepTo(int32_t index) override;

 private:
  libusb_context* context_;
  libusb_device** list_ = nullptr;
  int32_t count_ = 0;
  std::vector<lumo_libusb::UsbId> listed_;
};

// Every transfer is one of the connection's own libusb transfers, allocated when it
// opens, and is driven to its end on the calling thread; each has a time limit.
class LumoRpcLibusb::UsbDevice_Libusb : public LumoRpcCore::UsbDevice_Core {
 public:
  // OUT transfers of a request in flight at once: its frame and a block of 32 chunks.
  static constexpr uint32_t kQueueDepth = 33;

  // Opens a board (announcing the board class, or with an ID in listed); null when
  // the device is not a board or refuses an open step, in which case *reason says why
  // (null for a device that is not a board).
  static UsbDevice_Libusb* Open(libusb_context* context, libusb_device* device,
                                const std::vector<lumo_libusb::UsbId>& listed, const char** reason);
  ~UsbDevice_Libusb() override;

  uint8_t GetInPipe() const { return inPipe_; }
  uint8_t GetOutPipe() const { return outPipe_; }
  // The limit of each transfer (LUMORPC_TRANSFER_TIMEOUT_MS unless a test shortens it).
  void SetTransferTimeout(unsigned milliseconds) { timeoutMs_ = milliseconds; }
  // False sends a data phase's chunks one after another, each waited for, as a
  // benchmark's point of comparison; true (the default) queues them.
  void SetQueuedDataPhase(bool queued) { queued_ = queued; }

 protected:
  void PipeFlushIn() override;
  bool PipeWrite(const uint8_t* data, uint32_t length) override;
  bool PipeRead(uint8_t* buffer, uint32_t capacity, uint32_t* delivered) override;
  bool PipeWriteRequest(const uint8_t* frame, uint32_t frameLength, const uint8_t* data,
                        uint32_t chunkLength, uint32_t count) override;

 private:
  struct Slot {
    libusb_transfer* transfer = nullptr;
    int done = 1;  // set by the completion; 1 while the slot is idle
  };

  UsbDevice_Libusb(libusb_context* context, libusb_device_handle* handle, int interfaceNumber);
  bool AllocateTransfers();
  void FindPipes(libusb_device* device);
  void ReadIdentity();
  // Submits slot's transfer for length bytes at data on endpoint.
  bool Submit(Slot& slot, uint8_t endpoint, uint8_t* data, uint32_t length, unsigned timeoutMs);
  // Handles events until slot's transfer has ended; false if it never did.
  bool Wait(Slot& slot);
  // One transfer from submission to its end; true when it completed whole (an IN
  // transfer may deliver less than asked), with the bytes moved in *moved.
  bool Run(Slot& slot, uint8_t endpoint, uint8_t* data, uint32_t length, unsigned timeoutMs,
           uint32_t* moved);

  libusb_context* context_;
  libusb_device_handle* handle_;
  int interface_;
  uint8_t inPipe_ = 0;
  uint8_t outPipe_ = 0;
  // Whether the board may hold IN data nobody read: a fresh connection may find what
  // an earlier program left, and a read that filled its buffer may have ended inside
  // a longer transfer. Otherwise every response was read to its end and the flush
  // has nothing to do.
  bool maybeQueued_ = true;
  // A transfer that never ended cannot be freed; the connection keeps failing.
  bool stuck_ = false;
  unsigned timeoutMs_ = LUMORPC_TRANSFER_TIMEOUT_MS;
  bool queued_ = true;
  Slot in_;
  Slot out_[kQueueDepth];
  uint8_t scratch_[kFrameBufferSize] = {};
};
