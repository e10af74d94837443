// Virtual boards on an emulated USB bus. Each board is a vboard::Board behind the
// descriptors and pipes of a USB device; the bus answers the usbfs requests that a
// USB library sends to /dev/bus/usb/001/NNN, so programs see the board through the
// real USB stack of the process.
//
// The process that talks to the boards must run with the umockdev preload library
// (see cmake/V7UsbTesting.cmake); a child process reaches the bus when it inherits
// that preload and the UMOCKDEV_DIR environment variable.
//
// Thread safety: the usbfs requests are served on the emulation's own worker thread.
// Every Board access goes through one lock, so tests read a board with WithBoard.
//
// One bus per process at a time (the emulation redirects the whole process). Release
// every USB handle (device-link objects, libusb contexts) before the bus goes.
//
// In a test (registered with v7_add_usb_test, which runs it under the preload):
//
//   vboard::UsbBus bus;
//   vboard::BoardConfig config = vboard::DefaultConfig();
//   config.recordTransfers = true;
//   bus.Plug(config);                      // before LumoRpcCreate, which scans the bus
//   LumoRpc* rpc = LumoRpcCreate(LUMORPC_VERSION);
//   ...                                    // find, open and program the board
//   bus.WithBoard(0, [](vboard::Board& b) { /* b.ReceivedTransfers() ... */ });
//
// A board plugged later is seen by the next factory; Unplug makes it vanish at once.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vboard/Board.h"
#include "vboard/UsbLink.h"

namespace vboard {

// The board class's device-interface GUID, as the board's Microsoft OS descriptors
// announce it.
inline constexpr const char* kBoardInterfaceGuid = "{3C9E51A7-6B0D-4F28-9A41-D27E08B5C6F3}";

struct UsbEndpoint {
  uint8_t address = 0;     // bit 0x80 set for IN
  uint8_t attributes = 2;  // 2 bulk, 3 interrupt
  uint16_t maxPacket = 512;
};

enum class MsOsDescriptors {
  None,  // announces nothing: not a board to the host
  V1,    // string 0xEE and the extended-properties descriptor (DeviceInterfaceGUID)
  V2,    // BOS platform capability and the descriptor set (DeviceInterfaceGUIDs)
  Both,
};

// Everything about a board's USB appearance that is not in its BoardConfig.
struct UsbShape {
  uint16_t bcdUsb = 0x0210;
  std::vector<UsbEndpoint> endpoints = {{0x81, 2, 512}, {0x02, 2, 512}};
  // The interface string; none gives the interface string index 0.
  std::optional<std::string> interfaceString = "V7 Board";
  MsOsDescriptors msOs = MsOsDescriptors::V2;
  std::string interfaceGuid = kBoardInterfaceGuid;
  uint8_t vendorCode = 0x20;
  // Raw string descriptors answered as they stand (index -> bytes), replacing the
  // ones built from the config; lets a test send malformed descriptors.
  std::map<uint8_t, std::vector<uint8_t>> rawStrings;
  // Bytes of the device descriptor a GET_DESCRIPTOR request delivers (at most 18).
  size_t deviceDescriptorLength = 18;
  // A kernel driver holds the interface until the host detaches it.
  bool kernelDriverBound = false;
  // The link's timing for bulk transfers (see UsbLink.h); the bus reports its speed.
  UsbLinkSpeed link = UsbLinkSpeed::Unlimited;
};

// One bulk transfer as a modelled link booked it (nanoseconds on the bus's clock,
// which starts with the bus).
struct UsbBooking {
  bool in = false;
  uint64_t submitted = 0;  // when the host submitted it
  uint64_t ready = 0;      // when it could start: submitted, or an IN's answer queued
  uint64_t completes = 0;  // when the model lets it complete
  size_t bytes = 0;
};

// The far end of a board's bulk pipes. The bus plugs a vboard::Board behind a
// device unless it is given another peer, e.g. a board that answers from elsewhere.
class UsbPeer {
 public:
  virtual ~UsbPeer() = default;
  // One OUT transfer; false fails it.
  virtual bool HostWrite(const uint8_t* data, size_t length) = 0;
  // One IN transfer of at most capacity bytes; called only while HasResponse().
  virtual bool HostRead(uint8_t* buffer, size_t capacity, size_t* delivered) = 0;
  // True when an IN transfer would be answered now; until then it waits.
  virtual bool HasResponse() const = 0;
  virtual void HostFlushIn() = 0;
  // False once the peer has gone: waiting IN transfers then fail.
  virtual bool IsPlugged() const = 0;
  // The bus unplugs the device.
  virtual void Unplug() = 0;
};

// What a board saw on its USB side.
struct UsbStats {
  uint32_t opens = 0;   // device node opened
  uint32_t claims = 0;  // interface claims
  uint32_t releases = 0;
  uint32_t driverDetaches = 0;  // kernel driver detached by the host
  uint32_t driverAttaches = 0;
  uint32_t controlRequests = 0;
  uint32_t bulkOut = 0;         // OUT transfers that reached the board
  uint32_t bulkIn = 0;          // IN transfers the board answered
  uint32_t bulkInRequests = 0;  // IN transfers the host asked for, answered or not
  uint32_t reaps = 0;           // reap requests, also those that found nothing
};

class UsbBus {
 public:
  // Creates the emulated bus (a umockdev testbed) for this process and its children.
  UsbBus();
  ~UsbBus();
  UsbBus(const UsbBus&) = delete;
  UsbBus& operator=(const UsbBus&) = delete;

  // Attaches a board; returns its id (0, 1, ...). Device numbers follow the ids, so
  // the host sees boards in plug order.
  int Plug(BoardConfig config, UsbShape shape = {});
  // Attaches a device whose descriptors come from `identity` and whose bulk pipes
  // lead to `peer`; WithBoard does not reach it.
  int Plug(std::unique_ptr<UsbPeer> peer, const BoardConfig& identity, UsbShape shape = {});
  // Detaches a board: its node and sysfs entry vanish and every transfer fails.
  void Unplug(int id);
  bool IsPlugged(int id);
  int Count();

  // Runs fn on the board under the bus lock (a device plugged with a peer of its
  // own has no board: fn is not run, and the result is false).
  bool WithBoard(int id, const std::function<void(Board&)>& fn);
  UsbStats Stats(int id);

  // A silent board takes OUT transfers but answers no IN transfer: they wait until
  // the host gives up on them (or the board speaks again, or is unplugged).
  void SetSilent(int id, bool silent);
  // The board's bulk OUT transfer number `index` (0 for the first since it was plugged)
  // carries only its first `length` bytes to the board and completes as short.
  void SetShortOut(int id, uint32_t index, size_t length);
  // The last bookings of a board's modelled link, oldest first (at most 4096). A
  // transfer booked again after a cancellation before it shows its new completion.
  std::vector<UsbBooking> Bookings(int id);

  // Modelled links on a virtual clock instead of the real one: each transfer
  // completes at once, and the clock moves to a transfer's modelled completion when
  // the host reaps it; the host's own work takes no time on it. So the clock shows
  // what the links alone would take, without the emulation's own cost (each request
  // to the bus is a round trip between threads). Each device has a virtual clock of
  // its own, as if a host of its own waited for it, so boards uploaded to at once do
  // not wait for each other. Call before any transfer.
  void UseVirtualClock();
  // The bus's clock: nanoseconds since the bus started, or the latest of the devices'
  // virtual clocks.
  uint64_t ClockNanos();

  // Whether this process runs with the preload, i.e. libusb here sees the bus.
  static bool InMockEnvironment();

  // Testbed root; children find the bus through UMOCKDEV_DIR set to this.
  std::string RootDir() const;
  // Device node of a board, e.g. /dev/bus/usb/001/002.
  std::string DevNode(int id) const;

  struct Impl;  // the emulation's state, private to the implementation

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace vboard
