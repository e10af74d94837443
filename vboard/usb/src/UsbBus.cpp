#include "vboard/UsbBus.h"

#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <umockdev.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>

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
constexpr int kUsbSpeedHigh = 3;

struct Urb {
  UMockdevIoctlData* data = nullptr;  // the client's usbdevfs_urb, with its buffer resolved
  UMockdevIoctlData* buffer = nullptr;

  usbdevfs_urb* Get() const { return reinterpret_cast<usbdevfs_urb*>(data->data); }
};

struct Client {
  std::deque<Urb> waiting;  // bulk IN transfers the board has no answer for yet
  std::deque<Urb> parked;   // interrupt IN transfers: the board never sends on them
  std::deque<Urb> done;     // completed, not reaped
};

}  // namespace

struct UsbBus::Impl {
  struct Device {
    Impl* bus = nullptr;
    int id = 0;
    std::string devnode;
    std::string syspath;
    std::unique_ptr<Board> board;
    UsbShape shape;
    usb::Descriptors desc;
    UsbStats stats;
    UMockdevIoctlBase* handler = nullptr;
    bool plugged = true;
    bool driverBound = false;
    UMockdevIoctlClient* claimedBy = nullptr;
    std::map<UMockdevIoctlClient*, Client> clients;
  };

  UMockdevTestbed* testbed = nullptr;
  std::mutex mu;
  std::vector<std::unique_ptr<Device>> devices;

  Device& At(int id) {
    if (id < 0 || static_cast<size_t>(id) >= devices.size()) {
      throw std::out_of_range("no such board on the bus");
    }
    return *devices[static_cast<size_t>(id)];
  }

  static gboolean OnIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self);
  static void OnConnected(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self);
  static void OnVanished(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self);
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
  for (std::deque<Urb>* list : {&c.waiting, &c.parked, &c.done}) {
    for (Urb& urb : *list) {
      Release(urb);
    }
    list->clear();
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

// Completes waiting IN transfers while the board has something to deliver.
void ServeWaiting(Device& d, Client& c) {
  while (!c.waiting.empty()) {
    Urb& urb = c.waiting.front();
    if (d.plugged && d.board->IsPlugged() && !d.board->HasResponse()) {
      return;
    }
    size_t delivered = 0;
    const auto length = static_cast<size_t>(urb.Get()->buffer_length);
    int status = -ENODEV;
    if (d.plugged) {
      // A zero-length read has no buffer; it takes nothing of the answer.
      uint8_t* buffer = urb.buffer ? urb.buffer->data : nullptr;
      status = d.board->HostRead(buffer, length, &delivered) ? 0 : -EPROTO;
      if (status == 0) {
        ++d.stats.bulkIn;
      }
    }
    Finish(urb, status, static_cast<int>(delivered));
    c.done.push_back(urb);
    c.waiting.pop_front();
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
  uint8_t* buffer = urb.buffer ? urb.buffer->data : nullptr;

  if (u->type == USBDEVFS_URB_TYPE_CONTROL) {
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
  if (in) {
    if (boardPipe) {
      ++d.stats.bulkInRequests;
      c.waiting.push_back(urb);
      ServeWaiting(d, c);
    } else {
      c.parked.push_back(urb);
    }
  } else {
    int status = -EPIPE;
    if (boardPipe) {
      status = d.board->HostWrite(buffer, length) ? 0 : -EPROTO;
      if (status == 0) {
        ++d.stats.bulkOut;
      }
    }
    Finish(urb, status, status == 0 ? static_cast<int>(length) : 0);
    c.done.push_back(urb);
    // Another handle's read may be waiting for this answer.
    for (auto& [other, oc] : d.clients) {
      ServeWaiting(d, oc);
    }
  }
  Complete(client, 0, 0);
}

void ReapUrb(Client& c, UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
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
  umockdev_ioctl_data_set_ptr(slot, 0, urb.data);
  Complete(client, 0, 0);
  g_object_unref(slot);
  Release(urb);
}

void DiscardUrb(Client& c, UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
  gulong address = 0;
  std::memcpy(&address, arg->data,
              std::min<size_t>(sizeof(address), static_cast<size_t>(arg->data_len)));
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
      return ReapUrb(c, client, arg);
    case USBDEVFS_DISCARDURB:
      return DiscardUrb(c, client, arg);
    case USBDEVFS_GET_SPEED:
      return done(kUsbSpeedHigh, 0);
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
  Ioctl(*d, client);
  return TRUE;
}

void UsbBus::Impl::OnConnected(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self) {
  auto* d = static_cast<Device*>(self);
  std::lock_guard<std::mutex> lock(d->bus->mu);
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
}

UsbBus::UsbBus() : impl_(std::make_unique<Impl>()) {
  impl_->testbed = umockdev_testbed_new();
}

UsbBus::~UsbBus() {
  for (auto& d : impl_->devices) {
    umockdev_testbed_detach_ioctl(impl_->testbed, d->devnode.c_str(), nullptr);
    g_object_unref(d->handler);
    for (auto& [client, c] : d->clients) {
      ReleaseAll(c);
    }
  }
  g_object_unref(impl_->testbed);
}

int UsbBus::Plug(BoardConfig config, UsbShape shape) {
  auto d = std::make_unique<Impl::Device>();
  Impl::Device* dev = d.get();
  dev->bus = impl_.get();
  dev->desc = usb::BuildDescriptors(config, shape);
  dev->board = std::make_unique<Board>(std::move(config));
  dev->driverBound = shape.kernelDriverBound;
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
  }

  dev->handler = umockdev_ioctl_base_new();
  g_signal_connect_after(dev->handler, "handle-ioctl", G_CALLBACK(Impl::OnIoctl), dev);
  g_signal_connect(dev->handler, "client-connected", G_CALLBACK(Impl::OnConnected), dev);
  g_signal_connect(dev->handler, "client-vanished", G_CALLBACK(Impl::OnVanished), dev);
  // The handler goes first so that the device can be opened once it is announced.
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
                "A: speed=480\\n\n"
                "A: bConfigurationValue=1\\n\n",
                sysname, node, devnum, node, devnum);
  std::string record = std::string(text) + "H: descriptors=" + hex + "\n";
  umockdev_testbed_add_from_string(impl_->testbed, record.c_str(), nullptr);
  return dev->id;
}

void UsbBus::Unplug(int id) {
  Impl::Device* d = nullptr;
  {
    std::lock_guard<std::mutex> lock(impl_->mu);
    d = &impl_->At(id);
    if (!d->plugged) {
      return;
    }
    d->plugged = false;
    d->board->Unplug();
    for (auto& [client, c] : d->clients) {
      ServeWaiting(*d, c);
    }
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

void UsbBus::WithBoard(int id, const std::function<void(Board&)>& fn) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  fn(*impl_->At(id).board);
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
