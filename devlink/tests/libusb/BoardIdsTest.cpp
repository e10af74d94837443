// The boards file: which lines name a board, and where the user's file is; which
// devices may be boards.
#include "BoardIds.h"

#include <gtest/gtest.h>
#include <libusb.h>
#include <stdlib.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

using lumo_libusb::ParseBoardIds;
using lumo_libusb::UsbId;
using Ids = std::vector<UsbId>;

TEST(BoardIds, LinesThatNameABoard) {
  const struct {
    const char* text;
    Ids ids;
  } cases[] = {
      {"", {}},
      {"f055:0777", {{0xF055, 0x0777}}},
      {"F055:07aB\n", {{0xF055, 0x07AB}}},
      {"  1209 : 0001  # an INF board\r\n", {{0x1209, 0x0001}}},
      {"# 1209:0001\n\n1209:0002", {{0x1209, 0x0002}}},
      {"1209:0001\n1209:0001\n", {{0x1209, 0x0001}}},  // once
      // Passed over: not four hexadecimal digits on each side.
      {"1209:001\n1209:00001\n0x1209:0001\n1209-0001\n:0001\n1209:\ng209:0001\n1209:0001:7\n", {}},
      {"1209 0001\nffff:ffff\n", {{0xFFFF, 0xFFFF}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseBoardIds(c.text), c.ids);
  }
}

TEST(BoardIds, UserFileFollowsTheBaseDirectoryRules) {
  const std::string dir = testing::TempDir() + "/board-ids-test";
  ASSERT_EQ(setenv("HOME", "/home/someone", 1), 0);
  ASSERT_EQ(setenv("XDG_CONFIG_HOME", dir.c_str(), 1), 0);
  EXPECT_EQ(lumo_libusb::UserBoardIdsFile(), dir + "/v7tools/boards.conf");
  ASSERT_EQ(setenv("XDG_CONFIG_HOME", "relative/dir", 1), 0);  // not absolute: ignored
  EXPECT_EQ(lumo_libusb::UserBoardIdsFile(), "/home/someone/.config/v7tools/boards.conf");
  ASSERT_EQ(unsetenv("XDG_CONFIG_HOME"), 0);
  EXPECT_EQ(lumo_libusb::UserBoardIdsFile(), "/home/someone/.config/v7tools/boards.conf");
  ASSERT_EQ(unsetenv("HOME"), 0);
  EXPECT_EQ(lumo_libusb::UserBoardIdsFile(), "");
  EXPECT_EQ(lumo_libusb::ReadBoardIdsFile(dir + "/missing.conf"), Ids{});
}

// A device nobody may open is worth a skip reason only when it may be a board.
TEST(BoardIds, OnlyWhatMayBeABoardIsWorthAReason) {
  libusb_interface_descriptor hid{};
  hid.bInterfaceClass = LIBUSB_CLASS_HID;
  libusb_interface_descriptor vendor{};
  vendor.bInterfaceClass = LIBUSB_CLASS_VENDOR_SPEC;
  libusb_interface_descriptor hidThenVendor[2] = {hid, vendor};  // alternate settings
  libusb_interface interfaces[2] = {{&hid, 1}, {hidThenVendor, 2}};
  libusb_config_descriptor config{};
  config.interface = interfaces;

  libusb_device_descriptor dd{};
  dd.idVendor = 0x1209;
  dd.idProduct = 0x0001;
  const Ids none;
  config.bNumInterfaces = 1;  // a mouse: HID only
  EXPECT_FALSE(lumo_libusb::MayBeBoard(dd, &config, none));
  EXPECT_FALSE(lumo_libusb::MayBeBoard(dd, nullptr, none));
  EXPECT_TRUE(lumo_libusb::MayBeBoard(dd, &config, {{0x1209, 0x0001}}));
  EXPECT_FALSE(lumo_libusb::MayBeBoard(dd, &config, {{0x1209, 0x0002}}));
  config.bNumInterfaces = 2;  // the second interface's alternate setting is vendor-specific
  EXPECT_TRUE(lumo_libusb::MayBeBoard(dd, &config, none));
  config.bNumInterfaces = 1;
  dd.bDeviceClass = LIBUSB_CLASS_VENDOR_SPEC;
  EXPECT_TRUE(lumo_libusb::MayBeBoard(dd, nullptr, none));
}

}  // namespace
