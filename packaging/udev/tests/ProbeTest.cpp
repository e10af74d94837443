// The udev probe against boards and other devices on the emulated USB bus, run as
// udev runs it: a program of its own, given the device node.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "vboard/UsbBus.h"

namespace {

using vboard::MsOsDescriptors;
using vboard::UsbShape;

struct ProbeResult {
  int status = -1;
  std::string out;
};

ProbeResult Probe(const std::string& args) {
  ProbeResult run;
  FILE* p = popen((std::string(V7_PROBE) + " " + args + " 2>/dev/null").c_str(), "r");
  if (!p) {
    return run;
  }
  char buffer[256];
  size_t n = 0;
  while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) {
    run.out.append(buffer, n);
  }
  const int status = pclose(p);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

struct Case {
  const char* name;
  MsOsDescriptors msOs;
  const char* guid;
  uint16_t productId;
  bool board;
};

UsbShape ShapeOf(const Case& c) {
  UsbShape shape;
  shape.msOs = c.msOs;
  shape.interfaceGuid = c.guid;
  return shape;
}

// An ids file naming 0xF055:0x0777 (and some lines it must pass over).
std::string WriteIdsFile() {
  const std::string path = testing::TempDir() + "/probe-boards.conf";
  std::ofstream(path) << "# boards by ID\n f055:0x77\nzzzz:0001\nF055:0777  # INF board\n";
  return path;
}

TEST(UdevProbe, TellsBoardsFromOtherDevices) {
  const std::string other = "{00000000-1111-2222-3333-444444444444}";
  const Case cases[] = {
      {"MS OS 2.0", MsOsDescriptors::V2, vboard::kBoardInterfaceGuid, 0x0007, true},
      {"MS OS 1.0", MsOsDescriptors::V1, vboard::kBoardInterfaceGuid, 0x0007, true},
      {"both", MsOsDescriptors::Both, vboard::kBoardInterfaceGuid, 0x0007, true},
      {"no descriptors", MsOsDescriptors::None, vboard::kBoardInterfaceGuid, 0x0007, false},
      {"another class (2.0)", MsOsDescriptors::V2, other.c_str(), 0x0007, false},
      {"another class (1.0)", MsOsDescriptors::V1, other.c_str(), 0x0007, false},
      {"listed by ID", MsOsDescriptors::None, vboard::kBoardInterfaceGuid, 0x0777, true},
  };
  vboard::UsbBus bus;
  for (const Case& c : cases) {
    vboard::BoardConfig config = vboard::DefaultConfig();
    config.productId = c.productId;
    bus.Plug(config, ShapeOf(c));
  }
  const std::string ids = WriteIdsFile();
  for (int i = 0; i < static_cast<int>(std::size(cases)); ++i) {
    SCOPED_TRACE(cases[i].name);
    const ProbeResult run = Probe("--ids " + ids + " " + bus.DevNode(i));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, cases[i].board ? "ID_V7_BOARD=1\n" : "");
    // The probe only reads descriptors: no board is claimed or sent a frame.
    const vboard::UsbStats stats = bus.Stats(i);
    EXPECT_EQ(stats.claims, 0u);
    EXPECT_EQ(stats.bulkOut, 0u);
  }
  // Without the ids file the listed board is not one.
  EXPECT_EQ(Probe("--ids /nonexistent " + bus.DevNode(6)).out, "");
}

TEST(UdevProbe, RefusesWhatIsNoDeviceNode) {
  vboard::UsbBus bus;
  bus.Plug(vboard::DefaultConfig());
  EXPECT_EQ(Probe("").status, 2);
  EXPECT_EQ(Probe("/dev/sda").status, 2);
  EXPECT_EQ(Probe(bus.DevNode(0) + "x").status, 2);
  EXPECT_EQ(Probe("/dev/bus/usb/001/099").status, 1);  // no device there
  EXPECT_EQ(Probe("/dev/bus/usb/001/099").out, "");
}

}  // namespace
