#include "vboard/UsbBus.h"

#include <fcntl.h>
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <umockdev.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include "UsbDescriptors.h"

namespace vboard {
namespace {

using usb::Bytes;

// What the usbfs of a current kernel offers; without a packet size limit a bulk
// transfer is one URB, as one transfer is one call on the board.
constexpr uint32_t kCapabilities = USBDEVFS_CAP_ZERO_PACKET | USBDEVFS_CAP_BULK_CONTINUATION |
                                   USBDEVFS_CAP_NO_PACKET_SIZE_LIM |
                                   USBDEVFS_CAP_REAP_AFTER_DISCONNECT;
constexpr size_t kSetupSize = 8;
constexpr int kUsbSpeedFull = 2;
constexpr int kUsbSpeedHigh = 3;
constexpr size_t kBookingsKept = 4096;

struct Urb {
  UMockdevIoctlData* data = nullptr;  // the client's usbdevfs_urb, with its buffer resolved
  UMockdevIoctlData* buffer = nullptr;
  uint64_t due = 0;  // on a modelled link, when it completed on the bus's clock

  usbdevfs_urb* Get() const { return reinterpret_cast<usbdevfs_urb*>(data->data); }
};

// A bulk transfer on a modelled link, waiting for the time it completes. An OUT
// transfer reaches the board then; an IN transfer took its answer when it was booked.
struct Booked {
  Urb urb;
  uint64_t due = 0;
  bool in = false;
  int status = 0;  // of an IN transfer
  int actual = 0;
  // What booking it again needs.
  uint64_t seq = 0;
  UsbLinkModel::Cursor before;
  uint64_t ready = 0;
  size_t bytes = 0;
};

struct Client {
  std::deque<Urb> waiting;    // bulk IN transfers the board has no answer for yet
  std::deque<Urb> parked;     // interrupt IN transfers: the board never sends on them
  std::deque<Booked> booked;  // on a modelled link, in the order they complete
  std::deque<Urb> done;       // completed, not reaped
};

// The bulk pipes of a device plugged with its own vboard::Board.
class BoardPeer : public UsbPeer {
 public:
  explicit BoardPeer(BoardConfig config) : board(std::move(config)) {}
  bool HostWrite(const uint8_t* data, size_t length) override {
    return board.HostWrite(data, length);
  }
  bool HostRead(uint8_t* buffer, size_t capacity, size_t* delivered) override {
    return board.HostRead(buffer, capacity, delivered);
  }
  bool HasResponse() const override { return board.HasResponse(); }
  void HostFlushIn() override { board.HostFlushIn(); }
  bool IsPlugged() const override { return board.IsPlugged(); }
  void Unplug() override { board.Unplug(); }

  Board board;
};

// Whether a device's node polls as ready. libusb waits for a usbfs node to poll
// writable and then reaps it; the node is a FIFO of one page that the bus keeps full
// (not writable) while no handle of the device has a completed transfer to reap.
class Readiness {
 public:
  ~Readiness() { Close(); }
  bool Open(const std::string& path) {
    unlink(path.c_str());
    if (mkfifo(path.c_str(), 0666) != 0) {
      return false;
    }
    fd_ = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0 || fcntl(fd_, F_SETPIPE_SZ, 4096) < 0) {
      Close();
      return false;
    }
    Set(false);
    return true;
  }
  void Set(bool ready) {
    if (fd_ < 0 || ready == ready_) {
      return;
    }
    uint8_t byte = 0;
    if (ready) {
      while (read(fd_, &byte, 1) == 1) {
      }
    } else {
      // One byte takes the pipe's only page.
      while (write(fd_, &byte, 1) != 1 && errno == EINTR) {
      }
    }
    ready_ = ready;
  }
  void Close() {
    if (fd_ >= 0) {
      close(fd_);
      fd_ = -1;
    }
  }

 private:
  int fd_ = -1;
  bool ready_ = true;
};

uint64_t Since(std::chrono::steady_clock::time_point start) {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start)
          .count());
}

}  // namespace

struct UsbBus::Impl {
  struct Device {
    Impl* bus = nullptr;
    int id = 0;
    std::string devnode;
    std::string syspath;
    std::unique_ptr<UsbPeer> peer;
    Board* board = nullptr;  // the peer's board, when it is one
    UsbShape shape;
    usb::Descriptors desc;
    UsbStats stats;
    UMockdevIoctlBase* handler = nullptr;
    bool attached = false;  // the handler listens at the node (new opens reach it)
    bool plugged = true;
    // The bus is going: requests still in flight fail, and nothing new is kept.
    bool detached = false;
    bool driverBound = false;
    UMockdevIoctlClient* claimedBy = nullptr;
    std::map<UMockdevIoctlClient*, Client> clients;
    bool silent = false;
    uint32_t outTransfers = 0;                            // bulk OUT transfers delivered so far
    std::optional<std::pair<uint32_t, size_t>> shortOut;  // SetShortOut: index, length
    std::optional<UsbLinkModel> link;
    uint64_t bookingSeq = 0;
    uint64_t lastOutDone = 0;  // when the last OUT transfer reached the board
    uint64_t virtualNow = 0;   // the device's own clock, with the virtual clock
    std::deque<UsbBooking> bookings;
    Readiness readiness;
  };

  UMockdevTestbed* testbed = nullptr;
  std::mutex mu;
  std::vector<std::unique_ptr<Device>> devices;
  const std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  // Completes the modelled links' transfers when they are due.
  std::thread linkThread;
  std::condition_variable linkWake;
  bool stopping = false;
  // Signal connections whose closures GLib has not released yet. A handler that the
  // emulation's thread has begun to run holds its closure until it returns, so the
  // bus may go only once none is left.
  int connections = 0;
  std::condition_variable connectionsGone;

  // With the virtual clock, time stands still while the host works and moves only to
  // the completion of each transfer the host reaps. Each device keeps a clock of its
  // own, as if a host of its own waited for it: boards on links of their own do not
  // wait for each other's transfers.
  bool virtualClock = false;

  uint64_t Now() const { return Since(start); }
  uint64_t Now(const Device& d) const { return virtualClock ? d.virtualNow : Since(start); }
  void Reaped(Device& d, uint64_t due) {
    if (virtualClock && due > d.virtualNow) {
      d.virtualNow = due;
    }
  }
  void RunLinks();

  Device& At(int id) {
    if (id < 0 || static_cast<size_t>(id) >= devices.size()) {
      throw std::out_of_range("no such board on the bus");
    }
    return *devices[static_cast<size_t>(id)];
  }

  static gboolean OnIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self);
  static void OnConnected(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self);
  static void OnVanished(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self);
  static void OnReleased(gpointer self, GClosure*);
};

namespace {

using Device = UsbBus::Impl::Device;

void Complete(UMockdevIoctlClient* client, long result, int err) {
  umockdev_ioctl_client_complete(client, result, err);
}

void Release(Urb& urb) {
  if (urb.buffer) {
    g_object_unref(urb.buffer);
  }
  g_object_unref(urb.data);
  urb = {};
}

void ReleaseAll(Client& c) {
  for (Booked& b : c.booked) {
    Release(b.urb);
  }
  c.booked.clear();
  for (std::deque<Urb>* list : {&c.waiting, &c.parked, &c.done}) {
    for (Urb& urb : *list) {
      Release(urb);
    }
    list->clear();
  }
}

// The node polls ready while some handle has a completed transfer to reap.
void UpdateReadiness(Device& d) {
  bool any = false;
  for (const auto& [client, c] : d.clients) {
    any = any || !c.done.empty();
  }
  d.readiness.Set(any);
}

// Books a transfer on the device's modelled link and notes it.
Booked Book(Device& d, const Urb& urb, bool in, uint64_t submitted, uint64_t ready, size_t bytes) {
  Booked b;
  b.urb = urb;
  b.in = in;
  b.seq = d.bookingSeq++;
  b.before = d.link->Save();
  b.ready = ready;
  b.bytes = bytes;
  b.due = d.link->Book(ready, bytes);
  if (d.bookings.size() == kBookingsKept) {
    d.bookings.pop_front();
  }
  d.bookings.push_back({in, submitted, ready, b.due, bytes});
  return b;
}

// A cancelled transfer gives its packet slots back: the transfers booked after it
// are booked again as if it had never been.
void Unbook(Device& d, const Booked& gone) {
  d.link->Restore(gone.before);
  std::vector<Booked*> later;
  for (auto& [client, c] : d.clients) {
    for (Booked& b : c.booked) {
      if (b.seq > gone.seq) {
        later.push_back(&b);
      }
    }
  }
  std::sort(later.begin(), later.end(), [](Booked* a, Booked* b) { return a->seq < b->seq; });
  // The notes run in booking order and end with the last booking.
  const uint64_t firstNoted = d.bookingSeq - d.bookings.size();
  for (Booked* b : later) {
    b->before = d.link->Save();
    b->due = d.link->Book(b->ready, b->bytes);
    if (b->seq >= firstNoted) {
      d.bookings[b->seq - firstNoted].completes = b->due;
    }
  }
}

void Finish(Urb& urb, int status, int actual) {
  urb.Get()->status = status;
  urb.Get()->actual_length = actual;
}

// Answers a control request from the descriptors; -EPIPE (a stall) for anything
// the board does not know.
int Control(Device& d, uint8_t* setup, uint8_t* data, size_t room, int* actual) {
  const uint8_t requestType = setup[0];
  const uint8_t request = setup[1];
  const uint16_t value = static_cast<uint16_t>(setup[2] | setup[3] << 8);
  const uint16_t index = static_cast<uint16_t>(setup[4] | setup[5] << 8);
  const size_t length = std::min<size_t>(static_cast<uint16_t>(setup[6] | setup[7] << 8), room);
  ++d.stats.controlRequests;

  const Bytes* answer = nullptr;
  std::optional<size_t> answerLength;         // none: the whole descriptor
  if (requestType == 0x80 && request == 6) {  // GET_DESCRIPTOR
    const uint8_t type = static_cast<uint8_t>(value >> 8);
    const uint8_t i = static_cast<uint8_t>(value);
    if (type == 1 && i == 0) {
      answer = &d.desc.device;
      answerLength = std::min(d.shape.deviceDescriptorLength, answer->size());
    } else if (type == 2 && i == 0) {
      answer = &d.desc.configuration;
    } else if (type == 3 && i == 0xEE && d.desc.msOs10String) {
      answer = &*d.desc.msOs10String;
    } else if (type == 3 && i < d.desc.strings.size() && d.desc.strings[i]) {
      answer = &*d.desc.strings[i];
    } else if (type == 0x0F && d.desc.bos) {
      answer = &*d.desc.bos;
    }
  } else if ((requestType == 0xC0 || requestType == 0xC1) && request == d.shape.vendorCode) {
    if (index == 7 && requestType == 0xC0 && d.desc.msOs20Set) {
      answer = &*d.desc.msOs20Set;
    } else if (index == 5 && d.desc.msOs10Properties) {
      answer = &*d.desc.msOs10Properties;
    } else if (index == 4 && requestType == 0xC0 && d.desc.msOs10CompatId) {
      answer = &*d.desc.msOs10CompatId;
    }
  } else if ((requestType & 0x80) == 0 &&
             (request == 1 || request == 3 || request == 9 || request == 11)) {
    // CLEAR_FEATURE, SET_FEATURE, SET_CONFIGURATION, SET_INTERFACE: no data stage.
    *actual = 0;
    return 0;
  }
  if (!answer) {
    *actual = 0;
    return -EPIPE;
  }
  const size_t n = std::min(answerLength.value_or(answer->size()), length);
  std::memcpy(data, answer->data(), n);
  *actual = static_cast<int>(n);
  return 0;
}

// Answers waiting IN transfers while the board has something to deliver: at once,
// or on a modelled link booked to complete when the link has carried the answer,
// which cannot start before `now` nor before the request that it answers arrived.
void ServeWaiting(Device& d, Client& c, uint64_t now) {
  while (!c.waiting.empty()) {
    Urb& urb = c.waiting.front();
    const bool gone = !d.plugged || !d.peer->IsPlugged();
    if (!gone && (d.silent || !d.peer->HasResponse())) {
      return;
    }
    size_t delivered = 0;
    const auto length = static_cast<size_t>(urb.Get()->buffer_length);
    int status = -ENODEV;
    if (d.plugged) {
      // A zero-length read has no buffer; it takes nothing of the answer.
      uint8_t* buffer = urb.buffer ? urb.buffer->data : nullptr;
      status = !gone && d.peer->HostRead(buffer, length, &delivered) ? 0 : -EPROTO;
      if (status == 0) {
        ++d.stats.bulkIn;
      }
    }
    if (d.link && d.plugged) {
      Booked b = Book(d, urb, true, now, std::max(now, d.lastOutDone), delivered);
      b.status = status;
      b.actual = static_cast<int>(delivered);
      c.booked.push_back(b);
    } else {
      Finish(urb, status, static_cast<int>(delivered));
      c.done.push_back(urb);
    }
    c.waiting.pop_front();
  }
}

void ServeAllWaiting(Device& d, uint64_t now) {
  for (auto& [other, oc] : d.clients) {
    ServeWaiting(d, oc, now);
  }
}

// An OUT transfer reaches the board; its status, and in *actual the bytes it carried
// (a transfer SetShortOut chose carries only the first bytes, and says so).
int Deliver(Device& d, const Urb& urb, int* actual) {
  uint8_t* buffer = urb.buffer ? urb.buffer->data : nullptr;
  size_t length = static_cast<size_t>(urb.Get()->buffer_length);
  if (d.shortOut && d.shortOut->first == d.outTransfers) {
    length = std::min(length, d.shortOut->second);
  }
  ++d.outTransfers;
  const int status = d.peer->HostWrite(buffer, length) ? 0 : -EPROTO;
  if (status == 0) {
    ++d.stats.bulkOut;
  }
  *actual = status == 0 ? static_cast<int>(length) : 0;
  return status;
}

// Completes the booked transfers due by `now`, in the order they were booked.
void CompleteDue(Device& d, uint64_t now) {
  for (;;) {
    Client* next = nullptr;
    for (auto& [client, c] : d.clients) {
      if (!c.booked.empty() && c.booked.front().due <= now &&
          (!next || c.booked.front().due < next->booked.front().due)) {
        next = &c;
      }
    }
    if (!next) {
      return;
    }
    Booked b = next->booked.front();
    next->booked.pop_front();
    if (b.in) {
      Finish(b.urb, b.status, b.actual);
    } else {
      int actual = 0;
      const int status = Deliver(d, b.urb, &actual);
      Finish(b.urb, status, actual);
      d.lastOutDone = b.due;
    }
    b.urb.due = b.due;
    next->done.push_back(b.urb);
    if (!b.in) {
      // The request may have an answer now, which the link carries from its arrival.
      ServeAllWaiting(d, b.due);
    }
  }
}

// Fails every booked transfer at once: the device has gone.
void FailBooked(Device& d) {
  for (auto& [client, c] : d.clients) {
    for (Booked& b : c.booked) {
      Finish(b.urb, -ENODEV, 0);
      c.done.push_back(b.urb);
    }
    c.booked.clear();
  }
}

void SubmitUrb(Device& d, Client& c, UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
  UMockdevIoctlData* urbData = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_urb), nullptr);
  if (!urbData) {
    Complete(client, -1, EFAULT);
    return;
  }
  Urb urb{urbData, nullptr};
  usbdevfs_urb* u = urb.Get();
  if (!d.plugged) {
    Release(urb);
    Complete(client, -1, ENODEV);
    return;
  }
  if (u->buffer_length < 0 ||
      (u->type != USBDEVFS_URB_TYPE_CONTROL && u->type != USBDEVFS_URB_TYPE_BULK &&
       u->type != USBDEVFS_URB_TYPE_INTERRUPT)) {
    Release(urb);
    Complete(client, -1, EINVAL);
    return;
  }
  const auto length = static_cast<size_t>(u->buffer_length);
  if (length > 0) {
    urb.buffer =
        umockdev_ioctl_data_resolve(urbData, offsetof(usbdevfs_urb, buffer), length, nullptr);
    if (!urb.buffer) {
      Release(urb);
      Complete(client, -1, EFAULT);
      return;
    }
  }
  if (u->type == USBDEVFS_URB_TYPE_CONTROL) {
    uint8_t* buffer = urb.buffer ? urb.buffer->data : nullptr;
    if (length < kSetupSize) {
      Release(urb);
      Complete(client, -1, EINVAL);
      return;
    }
    int actual = 0;
    const int status = Control(d, buffer, buffer + kSetupSize, length - kSetupSize, &actual);
    Finish(urb, status, actual);
    c.done.push_back(urb);
    Complete(client, 0, 0);
    return;
  }

  const bool in = (u->endpoint & 0x80) != 0;
  bool known = false;
  for (const UsbEndpoint& ep : d.shape.endpoints) {
    known = known || (ep.address == u->endpoint &&
                      (ep.attributes & 3) == (u->type == USBDEVFS_URB_TYPE_BULK ? 2 : 3));
  }
  if (!known) {
    Release(urb);
    Complete(client, -1, ENOENT);
    return;
  }
  // Only the bulk pair carries the board's traffic; an interrupt pipe never answers.
  const bool boardPipe = u->type == USBDEVFS_URB_TYPE_BULK;
  const uint64_t now = d.bus->Now(d);
  if (in) {
    if (boardPipe) {
      ++d.stats.bulkInRequests;
      c.waiting.push_back(urb);
      ServeWaiting(d, c, now);
    } else {
      c.parked.push_back(urb);
    }
  } else if (boardPipe && d.link) {
    c.booked.push_back(Book(d, urb, false, now, now, length));
  } else {
    int actual = 0;
    const int status = boardPipe ? Deliver(d, urb, &actual) : -EPIPE;
    Finish(urb, status, actual);
    c.done.push_back(urb);
    // Another handle's read may be waiting for this answer.
    ServeAllWaiting(d, now);
  }
  if (d.link && d.bus->virtualClock) {
    CompleteDue(d, UINT64_MAX);  // no waiting: the clock jumps when the host reaps them
  } else if (d.link) {
    d.bus->linkWake.notify_one();
  }
  Complete(client, 0, 0);
}

void ReapUrb(Device& d, Client& c, UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
  if (c.done.empty()) {
    Complete(client, -1, EAGAIN);
    return;
  }
  UMockdevIoctlData* slot = umockdev_ioctl_data_resolve(arg, 0, sizeof(void*), nullptr);
  if (!slot) {
    Complete(client, -1, EFAULT);
    return;
  }
  Urb urb = c.done.front();
  c.done.pop_front();
  d.bus->Reaped(d, urb.due);
  umockdev_ioctl_data_set_ptr(slot, 0, urb.data);
  Complete(client, 0, 0);
  g_object_unref(slot);
  Release(urb);
}

// Cancels a transfer still in flight: it completes with -ENOENT (an OUT transfer
// never reaches the board). One already completed is not found, as with usbfs.
void DiscardUrb(Device& d, Client& c, UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
  gulong address = 0;
  std::memcpy(&address, arg->data,
              std::min<size_t>(sizeof(address), static_cast<size_t>(arg->data_len)));
  for (auto it = c.booked.begin(); it != c.booked.end(); ++it) {
    if (it->urb.data->client_addr == address) {
      Booked gone = *it;
      Finish(gone.urb, -ENOENT, 0);
      c.done.push_back(gone.urb);
      c.booked.erase(it);
      Unbook(d, gone);
      Complete(client, 0, 0);
      return;
    }
  }
  for (std::deque<Urb>* list : {&c.waiting, &c.parked}) {
    for (auto it = list->begin(); it != list->end(); ++it) {
      if (it->data->client_addr == address) {
        Finish(*it, -ENOENT, 0);
        c.done.push_back(*it);
        list->erase(it);
        Complete(client, 0, 0);
        return;
      }
    }
  }
  Complete(client, -1, EINVAL);
}

template <class T>
T* Resolve(UMockdevIoctlData* arg, UMockdevIoctlData** keep) {
  *keep = umockdev_ioctl_data_resolve(arg, 0, sizeof(T), nullptr);
  return *keep ? reinterpret_cast<T*>((*keep)->data) : nullptr;
}

// Interface claims: one handle at a time, as usbfs allows.
int Claim(Device& d, UMockdevIoctlClient* client, bool detach) {
  if (d.claimedBy && d.claimedBy != client) {
    return EBUSY;
  }
  if (d.driverBound) {
    if (!detach) {
      return EBUSY;
    }
    d.driverBound = false;
    ++d.stats.driverDetaches;
  }
  if (d.claimedBy != client) {
    ++d.stats.claims;
  }
  d.claimedBy = client;
  return 0;
}

void Ioctl(Device& d, UMockdevIoctlClient* client) {
  const gulong request = umockdev_ioctl_client_get_request(client);
  UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
  Client& c = d.clients[client];
  UMockdevIoctlData* keep = nullptr;
  auto done = [&](long result, int err) {
    Complete(client, result, err);
    if (keep) {
      g_object_unref(keep);
    }
  };

  switch (request) {
    case USBDEVFS_GET_CAPABILITIES:
      if (auto* caps = Resolve<uint32_t>(arg, &keep)) {
        *caps = kCapabilities;
        return done(0, 0);
      }
      return done(-1, EFAULT);
    case USBDEVFS_SUBMITURB:
      return SubmitUrb(d, c, client, arg);
    case USBDEVFS_REAPURB:
    case USBDEVFS_REAPURBNDELAY:
      ++d.stats.reaps;
      return ReapUrb(d, c, client, arg);
    case USBDEVFS_DISCARDURB:
      return DiscardUrb(d, c, client, arg);
    case USBDEVFS_GET_SPEED:
      return done(d.shape.link == UsbLinkSpeed::Full ? kUsbSpeedFull : kUsbSpeedHigh, 0);
    default:
      break;
  }
  if (!d.plugged) {
    return done(-1, ENODEV);
  }
  switch (request) {
    case USBDEVFS_CLAIMINTERFACE: {
      const int err = Claim(d, client, false);
      return done(err ? -1 : 0, err);
    }
    case USBDEVFS_DISCONNECT_CLAIM: {
      auto* dc = Resolve<usbdevfs_disconnect_claim>(arg, &keep);
      if (!dc) {
        return done(-1, EFAULT);
      }
      if (dc->interface != 0) {
        return done(-1, EINVAL);
      }
      const int err = Claim(d, client, true);
      return done(err ? -1 : 0, err);
    }
    case USBDEVFS_RELEASEINTERFACE:
      if (d.claimedBy != client) {
        return done(-1, EINVAL);
      }
      d.claimedBy = nullptr;
      ++d.stats.releases;
      return done(0, 0);
    case USBDEVFS_GETDRIVER: {
      auto* gd = Resolve<usbdevfs_getdriver>(arg, &keep);
      if (!gd) {
        return done(-1, EFAULT);
      }
      if (d.claimedBy) {
        std::snprintf(gd->driver, sizeof gd->driver, "usbfs");
        return done(0, 0);
      }
      if (d.driverBound) {
        std::snprintf(gd->driver, sizeof gd->driver, "v7board");
        return done(0, 0);
      }
      return done(-1, ENODATA);
    }
    case USBDEVFS_IOCTL: {
      auto* io = Resolve<usbdevfs_ioctl>(arg, &keep);
      if (!io) {
        return done(-1, EFAULT);
      }
      if (io->ioctl_code == static_cast<int>(USBDEVFS_DISCONNECT)) {
        if (!d.driverBound) {
          return done(-1, ENODATA);
        }
        d.driverBound = false;
        ++d.stats.driverDetaches;
        return done(0, 0);
      }
      if (io->ioctl_code == static_cast<int>(USBDEVFS_CONNECT)) {
        if (d.claimedBy) {
          return done(-1, EBUSY);
        }
        if (d.shape.kernelDriverBound && !d.driverBound) {
          d.driverBound = true;
          ++d.stats.driverAttaches;
        }
        return done(0, 0);
      }
      return done(-1, ENOTTY);
    }
    case USBDEVFS_SETINTERFACE:
    case USBDEVFS_SETCONFIGURATION:
    case USBDEVFS_CLEAR_HALT:
    case USBDEVFS_RESETEP:
    case USBDEVFS_RESET:
      return done(0, 0);
    default:
      return done(-1, ENOTTY);
  }
}

}  // namespace

gboolean UsbBus::Impl::OnIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self) {
  auto* d = static_cast<Device*>(self);
  std::lock_guard<std::mutex> lock(d->bus->mu);
  if (d->detached) {
    Complete(client, -1, ENODEV);
    return TRUE;
  }
  Ioctl(*d, client);
  UpdateReadiness(*d);
  return TRUE;
}

void UsbBus::Impl::OnConnected(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self) {
  auto* d = static_cast<Device*>(self);
  std::lock_guard<std::mutex> lock(d->bus->mu);
  if (d->detached) {
    return;
  }
  ++d->stats.opens;
  d->clients[client];
}

void UsbBus::Impl::OnVanished(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self) {
  auto* d = static_cast<Device*>(self);
  std::lock_guard<std::mutex> lock(d->bus->mu);
  auto it = d->clients.find(client);
  if (it != d->clients.end()) {
    ReleaseAll(it->second);
    d->clients.erase(it);
  }
  // A closed handle gives up its claim, and the kernel driver comes back.
  if (d->claimedBy == client) {
    d->claimedBy = nullptr;
    ++d->stats.releases;
  }
  UpdateReadiness(*d);
}

void UsbBus::Impl::OnReleased(gpointer self, GClosure*) {
  auto* d = static_cast<Device*>(self);
  std::lock_guard<std::mutex> lock(d->bus->mu);
  if (--d->bus->connections == 0) {
    d->bus->connectionsGone.notify_all();
  }
}

void UsbBus::Impl::RunLinks() {
  // A microframe is 125 us: the thread wakes at the due time, not up to the default
  // 50 us of timer slack later.
  prctl(PR_SET_TIMERSLACK, 1UL);
  std::unique_lock<std::mutex> lock(mu);
  while (!stopping) {
    if (virtualClock) {
      // Nothing waits for time to pass: whatever was booked completes now.
      for (auto& d : devices) {
        CompleteDue(*d, UINT64_MAX);
        UpdateReadiness(*d);
      }
      linkWake.wait(lock);
      continue;
    }
    std::optional<uint64_t> next;
    for (auto& d : devices) {
      for (auto& [client, c] : d->clients) {
        if (!c.booked.empty() && (!next || c.booked.front().due < *next)) {
          next = c.booked.front().due;
        }
      }
    }
    if (!next) {
      linkWake.wait(lock);
      continue;
    }
    if (*next > Now()) {
      linkWake.wait_until(lock, start + std::chrono::nanoseconds(*next));
      continue;
    }
    const uint64_t now = Now();
    for (auto& d : devices) {
      CompleteDue(*d, now);
      UpdateReadiness(*d);
    }
  }
}

UsbBus::UsbBus() : impl_(std::make_unique<Impl>()) {
  impl_->testbed = umockdev_testbed_new();
}

UsbBus::~UsbBus() {
  if (impl_->linkThread.joinable()) {
    {
      std::lock_guard<std::mutex> lock(impl_->mu);
      impl_->stopping = true;
    }
    impl_->linkWake.notify_one();
    impl_->linkThread.join();
  }
  // The emulation's thread keeps serving the handles that are still open (and hears
  // of those just closed) after a node is detached: the handlers are disconnected,
  // and the state goes only when the last handler that thread had begun has returned.
  std::vector<Impl::Device*> attached;
  {
    std::lock_guard<std::mutex> lock(impl_->mu);
    for (auto& d : impl_->devices) {
      d->detached = true;
      if (d->attached) {
        attached.push_back(d.get());
      }
      d->attached = false;
    }
  }
  for (Impl::Device* d : attached) {
    umockdev_testbed_detach_ioctl(impl_->testbed, d->devnode.c_str(), nullptr);
  }
  // Without the lock: a closure released here takes it.
  for (auto& d : impl_->devices) {
    g_signal_handlers_disconnect_by_data(d->handler, d.get());
  }
  {
    std::unique_lock<std::mutex> lock(impl_->mu);
    impl_->connectionsGone.wait(lock, [this] { return impl_->connections == 0; });
    for (auto& d : impl_->devices) {
      for (auto& [client, c] : d->clients) {
        ReleaseAll(c);
      }
      d->clients.clear();
    }
  }
  for (auto& d : impl_->devices) {
    g_object_unref(d->handler);
  }
  g_object_unref(impl_->testbed);
}

int UsbBus::Plug(BoardConfig config, UsbShape shape) {
  const BoardConfig identity = config;
  auto peer = std::make_unique<BoardPeer>(std::move(config));
  Board* board = &peer->board;
  const int id = Plug(std::move(peer), identity, std::move(shape));
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->At(id).board = board;
  return id;
}

int UsbBus::Plug(std::unique_ptr<UsbPeer> peer, const BoardConfig& identity, UsbShape shape) {
  auto d = std::make_unique<Impl::Device>();
  Impl::Device* dev = d.get();
  dev->bus = impl_.get();
  dev->desc = usb::BuildDescriptors(identity, shape);
  dev->peer = std::move(peer);
  dev->driverBound = shape.kernelDriverBound;
  if (shape.link != UsbLinkSpeed::Unlimited) {
    dev->link.emplace(TimingOf(shape.link));
  }
  dev->shape = std::move(shape);
  char node[64];
  char sysname[32];
  int devnum = 0;
  {
    std::lock_guard<std::mutex> lock(impl_->mu);
    dev->id = static_cast<int>(impl_->devices.size());
    devnum = dev->id + 2;  // 1 is the root hub's number on a real bus
    if (devnum > 127) {
      throw std::length_error("a USB bus holds at most 126 boards");
    }
    std::snprintf(node, sizeof node, "bus/usb/001/%03d", devnum);
    std::snprintf(sysname, sizeof sysname, "1-%d", devnum);
    dev->devnode = std::string("/dev/") + node;
    dev->syspath = std::string("/sys/devices/v7bus/usb1/") + sysname;
    impl_->devices.push_back(std::move(d));
    if (dev->link && !impl_->linkThread.joinable()) {
      impl_->linkThread = std::thread([impl = impl_.get()] { impl->RunLinks(); });
    }
  }

  dev->handler = umockdev_ioctl_base_new();
  {
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->connections += 3;
  }
  g_signal_connect_data(dev->handler, "handle-ioctl", G_CALLBACK(Impl::OnIoctl), dev,
                        Impl::OnReleased, G_CONNECT_AFTER);
  g_signal_connect_data(dev->handler, "client-connected", G_CALLBACK(Impl::OnConnected), dev,
                        Impl::OnReleased, GConnectFlags{});
  g_signal_connect_data(dev->handler, "client-vanished", G_CALLBACK(Impl::OnVanished), dev,
                        Impl::OnReleased, GConnectFlags{});
  // The handler goes first so that the device can be opened once it is announced.
  const bool attached =
      umockdev_testbed_attach_ioctl(impl_->testbed, dev->devnode.c_str(), dev->handler, nullptr);

  std::string hex;
  char byte[3];
  for (const Bytes* part : {&dev->desc.device, &dev->desc.configuration}) {
    for (uint8_t b : *part) {
      std::snprintf(byte, sizeof byte, "%02x", b);
      hex += byte;
    }
  }
  char text[1024];
  std::snprintf(text, sizeof text,
                "P: /devices/v7bus/usb1/%s\n"
                "N: %s\n"
                "E: SUBSYSTEM=usb\n"
                "E: DEVTYPE=usb_device\n"
                "E: DRIVER=usb\n"
                "E: BUSNUM=001\n"
                "E: DEVNUM=%03d\n"
                "E: DEVNAME=/dev/%s\n"
                "A: busnum=1\\n\n"
                "A: devnum=%d\\n\n"
                "A: speed=%s\\n\n"
                "A: bConfigurationValue=1\\n\n",
                sysname, node, devnum, node, devnum,
                dev->shape.link == UsbLinkSpeed::Full ? "12" : "480");
  std::string record = std::string(text) + "H: descriptors=" + hex + "\n";
  umockdev_testbed_add_from_string(impl_->testbed, record.c_str(), nullptr);
  {
    std::lock_guard<std::mutex> lock(impl_->mu);
    dev->attached = attached;
    if (!dev->readiness.Open(RootDir() + dev->devnode)) {
      throw std::runtime_error("cannot make the device node of " + dev->devnode);
    }
  }
  return dev->id;
}

void UsbBus::Unplug(int id) {
  Impl::Device* d = nullptr;
  bool attached = false;
  {
    std::lock_guard<std::mutex> lock(impl_->mu);
    d = &impl_->At(id);
    if (!d->plugged) {
      return;
    }
    d->plugged = false;
    // The node goes first, as the kernel's does, so that no open reaches the board
    // once it is gone, whether or not the host has heard of the removal yet (the
    // testbed keeps both the node and the handler's socket). Open handles keep their
    // pipe and their connection, and hear of the failures.
    unlink((RootDir() + d->devnode).c_str());
    attached = d->attached;
    d->attached = false;
    d->peer->Unplug();
    FailBooked(*d);
    ServeAllWaiting(*d, impl_->Now(*d));
    UpdateReadiness(*d);
  }
  if (attached) {
    umockdev_testbed_detach_ioctl(impl_->testbed, d->devnode.c_str(), nullptr);
  }
  umockdev_testbed_uevent(impl_->testbed, d->syspath.c_str(), "remove");
  umockdev_testbed_remove_device(impl_->testbed, d->syspath.c_str());
}

bool UsbBus::IsPlugged(int id) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->At(id).plugged;
}

int UsbBus::Count() {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return static_cast<int>(impl_->devices.size());
}

bool UsbBus::WithBoard(int id, const std::function<void(Board&)>& fn) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  Board* board = impl_->At(id).board;
  if (board) {
    fn(*board);
  }
  return board != nullptr;
}

void UsbBus::SetShortOut(int id, uint32_t index, size_t length) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->At(id).shortOut = std::make_pair(index, length);
}

void UsbBus::SetSilent(int id, bool silent) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  Impl::Device& d = impl_->At(id);
  d.silent = silent;
  ServeAllWaiting(d, impl_->Now(d));
  UpdateReadiness(d);
  impl_->linkWake.notify_one();
}

void UsbBus::UseVirtualClock() {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->virtualClock = true;
}

uint64_t UsbBus::ClockNanos() {
  std::lock_guard<std::mutex> lock(impl_->mu);
  if (!impl_->virtualClock) {
    return impl_->Now();
  }
  uint64_t latest = 0;
  for (const auto& d : impl_->devices) {
    latest = std::max(latest, d->virtualNow);
  }
  return latest;
}

std::vector<UsbBooking> UsbBus::Bookings(int id) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  const auto& bookings = impl_->At(id).bookings;
  return {bookings.begin(), bookings.end()};
}

UsbStats UsbBus::Stats(int id) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->At(id).stats;
}

bool UsbBus::InMockEnvironment() {
  return umockdev_in_mock_environment();
}

std::string UsbBus::RootDir() const {
  gchar* dir = umockdev_testbed_get_root_dir(impl_->testbed);
  std::string out = dir ? dir : "";
  g_free(dir);
  return out;
}

std::string UsbBus::DevNode(int id) const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->At(id).devnode;
}

}  // namespace vboard
