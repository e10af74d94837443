// Public interface of the device link: finding V7 boards, talking to them, and
// programming their flash. Nothing here depends on an operating system header.
//
// Ownership: every object is created with a reference count of 1 that belongs to
// the caller. A programmer keeps a plain pointer to its connection and a range to
// its programmer, so release a programmer before its connection, connections
// before their enumerator, and enumerators before their factory.
//
// Nothing throws; failures are a false or null result. The library takes no locks:
// each object is used by one thread at a time.
#pragma once

#include <cstdint>

// Board commands carried by UsbDevice::Call.
inline constexpr uint16_t CMD_PROG_INFO = 0x1000;
inline constexpr uint16_t CMD_PROG_BEGIN = 0x1001;
inline constexpr uint16_t CMD_PROG_END = 0x1002;
inline constexpr uint16_t CMD_PROG_WRITE = 0x1003;
inline constexpr uint16_t CMD_PROG_FINISH = 0x1004;
inline constexpr uint16_t CMD_DEVICE_INFO = 0x23E8;
inline constexpr uint16_t CMD_SLOT_INFO = 0x23E9;
inline constexpr uint16_t CMD_SLOT_VERIFY = 0x23EA;

// GetResponseStatus after an answer that ended before its status field (fewer than 8
// bytes): a board never sent a status, so it reads as a failure, never as 0.
inline constexpr uint16_t LUMORPC_STATUS_CUT = 0xFFFF;

// How long one transfer to or from a board may take before it counts as failed (and
// the connection latches), so that a board that goes silent cannot hold a call.
inline constexpr uint32_t LUMORPC_TRANSFER_TIMEOUT_MS = 5000;

// The only version LumoRpcCreate accepts.
inline constexpr int32_t LUMORPC_VERSION = 0x100;

class LumoRpcReferencedInstance {
 public:
  LumoRpcReferencedInstance(const LumoRpcReferencedInstance&) = delete;
  LumoRpcReferencedInstance& operator=(const LumoRpcReferencedInstance&) = delete;

  virtual ~LumoRpcReferencedInstance() = default;
  virtual void Retain() { ++count_; }
  // Drops one reference; the last one destroys the object.
  virtual void Release() {
    if (--count_ == 0) {
      delete this;
    }
  }

  int32_t GetRetainCount() const { return count_; }

 protected:
  LumoRpcReferencedInstance() = default;

 private:
  int32_t count_ = 1;
};

class LumoRpc : public LumoRpcReferencedInstance {
 public:
  class Enumerator;
  class UsbDevice;
  class LumoProgrammer;

  // Walks the attached boards; 0xFFFF for either filter accepts any id.
  virtual Enumerator* CreateEnumerator(uint16_t vendorId, uint16_t productId) = 0;
  // Reads the board's range table; null when the board gives no valid table.
  virtual LumoProgrammer* CreateProgrammer(UsbDevice* device) = 0;
  // Seconds of a monotonic high-resolution clock.
  virtual double GetTime() = 0;
};

class LumoRpc::Enumerator : public LumoRpcReferencedInstance {
 public:
  // A new, independent connection to the current board, or null.
  virtual UsbDevice* OpenDevice() = 0;
  // Moves to the next matching board; false when there is none.
  virtual bool Next() = 0;
  // True while the enumerator stands on a matching board.
  virtual bool IsValid() = 0;
};

class LumoRpc::UsbDevice : public LumoRpcReferencedInstance {
 public:
  virtual uint16_t GetVendorId() = 0;
  virtual uint16_t GetProductId() = 0;
  virtual uint16_t GetDeviceRelease() = 0;
  // Strings owned by the connection, or null when the board gave none.
  virtual const char* GetManufacturer() = 0;
  virtual const char* GetProduct() = 0;
  virtual const char* GetSerialNumber() = 0;
  // False for good once a transfer has failed.
  virtual bool IsConnected() = 0;
  // One exchange: a request with up to 128 argument bytes, an optional data phase
  // of chunkCount chunks of chunkLength bytes, and one response. True when the
  // request went out and a response came back; the status is not interpreted.
  virtual bool Call(uint16_t command, const void* args, uint32_t argsLength, const void* data,
                    uint32_t chunkLength, uint32_t chunkCount) = 0;
  // The last response: payload length in 16-bit words, the payload, the status
  // (LUMORPC_STATUS_CUT when the answer ended before it). The payload stays valid
  // until the next Call or the connection's destruction.
  virtual uint32_t GetResponseLength() = 0;
  virtual const uint8_t* GetResponseData() = 0;
  virtual uint16_t GetResponseStatus() = 0;

  // Where the board is attached: its bus number and the hub ports from the root down
  // ("2" or "1.4"). 0 and null where the platform does not say.
  virtual uint8_t GetBusNumber() { return 0; }
  virtual const char* GetPortPath() { return nullptr; }
};

class LumoRpc::LumoProgrammer : public LumoRpcReferencedInstance {
 public:
  class RangeInfo;

  virtual uint32_t GetChunkWords() = 0;
  virtual uint32_t GetRangeCount() = 0;
  // Valid for 0 <= index < GetRangeCount(); null otherwise. Owned by the programmer.
  virtual RangeInfo* GetRange(int32_t index) = 0;
  virtual bool Finish() = 0;
};

// One flash range. Addresses count 16-bit words; the range holds (end - start) * 2
// bytes. Not reference counted: it lives as long as its programmer.
class LumoRpc::LumoProgrammer::RangeInfo {
 public:
  uint32_t start = 0;
  uint32_t end = 0;
  uint32_t kind = 0;
  char name[16] = {};

  RangeInfo() = default;
  RangeInfo(const RangeInfo&) = delete;
  RangeInfo& operator=(const RangeInfo&) = delete;

  virtual ~RangeInfo() = default;
  virtual bool Begin(uint32_t address) = 0;
  // One block of chunkCount chunks; refused without traffic when wordsPerChunk is not
  // the board's chunk size.
  virtual bool Write(const void* data, uint32_t wordsPerChunk, uint32_t chunkCount) = 0;
  virtual bool End() = 0;
  virtual bool Finish() = 0;
  virtual uint32_t GetChunkWords() = 0;
};

// Why an enumerator passed over devices that may be boards but could not be opened,
// one line each in the order met (for example "bus 1 device 4 (f055:0007): permission
// denied"), for tools to show: index 0 up to the first null. Enumerators of a system
// that gives no reasons have none. The text lives as long as the enumerator.
const char* LumoRpcGetSkipReason(LumoRpc::Enumerator* enumerator, uint32_t index);

// The library's entry: a factory bound to the platform's USB layer, or null when the
// version is not LUMORPC_VERSION or the USB layer is unavailable.
LumoRpc* LumoRpcCreate(int32_t version);
