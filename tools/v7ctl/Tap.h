// A decorator of the device link's public interfaces: a factory whose enumerator opens
// tapped connections. A tapped connection forwards every operation to the one it wraps,
// counts the data it writes into flash (for progress), and, given a recorder, writes
// each exchange to it as one JSON line.
//
// Ownership follows the device link's: each tap owns the first reference of the object
// it wraps and releases it in its destructor, so the usual release order (programmer,
// connection, enumerator, factory) holds for the wrapped objects too.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

#include "devlink/LumoRpc.h"

namespace v7ctl {

// Writes the recording: one JSON object per line, shared by every tapped connection
// of a session (the workers of --all write from their own threads).
class Recorder {
 public:
  // Opens `path` for writing; IsOpen() tells whether that worked.
  explicit Recorder(const std::string& path);
  ~Recorder();
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  bool IsOpen() const { return file_ != nullptr; }
  // Appends one line; false once a write has failed.
  bool Write(const std::string& line);
  bool Ok();
  // Seconds since the recorder was created.
  double Now() const;

 private:
  std::mutex mu_;
  std::FILE* file_ = nullptr;
  bool failed_ = false;
  std::chrono::steady_clock::time_point start_;
};

// A board's place in the recording: its number (1 for the first one opened) and the
// exchanges recorded so far. A connection opened again to the same board goes on under
// its number and count, so that a replay sees one board.
struct TapTrack {
  int board = 0;
  uint32_t exchanges = 0;
};

class TapDevice : public LumoRpc::UsbDevice {
 public:
  // Takes over the caller's reference to `inner`; `track` outlives it. The recording
  // describes the board when `first` (its first connection).
  TapDevice(LumoRpc::UsbDevice* inner, TapTrack* track, bool first, Recorder* recorder);
  ~TapDevice() override;

  uint16_t GetVendorId() override { return inner_->GetVendorId(); }
  uint16_t GetProductId() override { return inner_->GetProductId(); }
  uint16_t GetDeviceRelease() override { return inner_->GetDeviceRelease(); }
  const char* GetManufacturer() override { return inner_->GetManufacturer(); }
  const char* GetProduct() override { return inner_->GetProduct(); }
  const char* GetSerialNumber() override { return inner_->GetSerialNumber(); }
  bool IsConnected() override { return inner_->IsConnected(); }
  bool Call(uint16_t command, const void* args, uint32_t argsLength, const void* data,
            uint32_t chunkLength, uint32_t chunkCount) override;
  uint32_t GetResponseLength() override { return inner_->GetResponseLength(); }
  const uint8_t* GetResponseData() override { return inner_->GetResponseData(); }
  uint16_t GetResponseStatus() override { return inner_->GetResponseStatus(); }
  uint8_t GetBusNumber() override { return inner_->GetBusNumber(); }
  const char* GetPortPath() override { return inner_->GetPortPath(); }

  // Bytes of flash data sent by CMD_PROG_WRITE since the last CMD_PROG_BEGIN; read by
  // another thread while the connection's owner writes.
  uint64_t WrittenBytes() const { return written_.load(std::memory_order_relaxed); }

  // Runs after every call, on the thread that made it (set while no call runs); lets
  // a stop request reach an upload at the block boundary it comes at.
  void SetAfterCall(std::function<void()> fn) { afterCall_ = std::move(fn); }

 private:
  LumoRpc::UsbDevice* inner_;
  TapTrack* track_;
  Recorder* recorder_;
  std::atomic<uint64_t> written_{0};
  std::function<void()> afterCall_;
};

class TapRpc;

class TapEnumerator : public LumoRpc::Enumerator {
 public:
  TapEnumerator(LumoRpc::Enumerator* inner, TapRpc* owner, Recorder* recorder);
  ~TapEnumerator() override;

  LumoRpc::UsbDevice* OpenDevice() override;
  bool Next() override { return inner_->Next(); }
  bool IsValid() override { return inner_->IsValid(); }

  // The wrapped enumerator, for LumoRpcGetSkipReason.
  LumoRpc::Enumerator* Inner() const { return inner_; }

 private:
  LumoRpc::Enumerator* inner_;
  TapRpc* owner_;
  Recorder* recorder_;
};

class TapRpc : public LumoRpc {
 public:
  // Takes over the caller's reference to `inner`; `recorder` may be null and must
  // outlive every object created here.
  TapRpc(LumoRpc* inner, Recorder* recorder);
  ~TapRpc() override;

  Enumerator* CreateEnumerator(uint16_t vendorId, uint16_t productId) override;
  LumoProgrammer* CreateProgrammer(UsbDevice* device) override {
    return inner_->CreateProgrammer(device);
  }
  double GetTime() override { return inner_->GetTime(); }

  // The track of the board behind `device` (told apart by its ids, strings and place);
  // *first is true when no connection to it was opened before.
  TapTrack* TrackFor(LumoRpc::UsbDevice* device, bool* first);

 private:
  LumoRpc* inner_;
  Recorder* recorder_;
  std::mutex mu_;
  std::deque<std::pair<std::string, TapTrack>> tracks_;
};

// The skip reasons of an enumerator, tapped or not.
const char* SkipReason(LumoRpc::Enumerator* enumerator, uint32_t index);

// Lower-case hex of `n` bytes.
std::string Hex(const void* data, size_t n);

}  // namespace v7ctl
