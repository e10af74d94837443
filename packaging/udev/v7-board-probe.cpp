// v7-board-probe: tells udev whether a USB device is a V7 board.
//
// Run by the udev rule (IMPORT{program}) as `v7-board-probe /dev/bus/usb/BBB/DDD`. It
// opens the device, asks for its Microsoft OS descriptors the way the device link
// does, and prints ID_V7_BOARD=1 for a board (one that announces the board class or
// that the system-wide boards file lists by ID); for any other device it prints
// nothing. It claims no interface and sends the device nothing but descriptor
// requests.
#include <libusb.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "BoardIds.h"

namespace {

constexpr const char* kUsage =
    "Usage: v7-board-probe [--ids FILE] DEVNODE\n"
    "Prints ID_V7_BOARD=1 when the USB device at DEVNODE (/dev/bus/usb/BBB/DDD) is a V7\n"
    "board. FILE lists boards by ID (default /etc/v7tools/boards.conf).\n";

// "/dev/bus/usb/001/004" -> bus 1, address 4.
bool ParseDevNode(const char* node, int* bus, int* address) {
  char rest = 0;
  return std::sscanf(node, "/dev/bus/usb/%3d/%3d%c", bus, address, &rest) == 2 && *bus > 0 &&
         *address > 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string idsFile = lumo_libusb::kSystemBoardIdsFile;
  const char* node = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--ids") == 0 && i + 1 < argc) {
      idsFile = argv[++i];
    } else if (std::strcmp(argv[i], "--help") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (!node && argv[i][0] != '-') {
      node = argv[i];
    } else {
      node = nullptr;
      break;
    }
  }
  int bus = 0;
  int address = 0;
  if (!node || !ParseDevNode(node, &bus, &address)) {
    std::fputs(kUsage, stderr);
    return 2;
  }

  libusb_context* context = nullptr;
  if (libusb_init(&context) != 0) {
    std::fprintf(stderr, "v7-board-probe: the USB layer could not be initialised\n");
    return 1;
  }
  libusb_device** list = nullptr;
  const ssize_t count = libusb_get_device_list(context, &list);
  libusb_device* device = nullptr;
  for (ssize_t i = 0; i < count; ++i) {
    if (libusb_get_bus_number(list[i]) == bus && libusb_get_device_address(list[i]) == address) {
      device = list[i];
    }
  }
  int status = 1;
  if (!device) {
    std::fprintf(stderr, "v7-board-probe: no USB device at %s\n", node);
  } else {
    libusb_device_descriptor dd{};
    libusb_get_device_descriptor(device, &dd);
    libusb_device_handle* handle = nullptr;
    const int r = libusb_open(device, &handle);
    if (r != 0) {
      std::fprintf(stderr, "v7-board-probe: %s: %s\n", node, libusb_strerror(r));
    } else {
      status = 0;
      if (lumo_libusb::IsBoard(handle, {dd.idVendor, dd.idProduct},
                               lumo_libusb::BoardInterfaceNumber(device),
                               lumo_libusb::ReadBoardIdsFile(idsFile))) {
        std::puts("ID_V7_BOARD=1");
      }
      libusb_close(handle);
    }
  }
  if (list) {
    libusb_free_device_list(list, 1);
  }
  libusb_exit(context);
  return status;
}
