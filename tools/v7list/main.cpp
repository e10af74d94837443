// v7list: lists the V7 boards the device link finds, with their ranges.
#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "devlink/LumoRpc.h"
#include "v7/CommandLine.h"
#include "v7/Version.h"

namespace {

// Bounds the loop in main that opens devices: once this many are open it stops, and any further
// ones are not listed.
constexpr int kMaxBoards = 32;

// Exit statuses; the worst outcome counts.
constexpr int kExitOk = 0;
// Also returned when the USB layer cannot start. The values rise with severity because main merges
// outcomes with std::max: a denied device (4) after an unreadable board (3) ends as 4, and a later
// 3 cannot lower it.
constexpr int kExitNoBoard = 1;
constexpr int kExitUsage = 2;
constexpr int kExitUnreadable = 3;  // a board's range table could not be read, or a device
                                    // could not be opened
constexpr int kExitPermission = 4;  // a device could not be opened for lack of permission

// Stands in for a missing descriptor string, since passing null to printf's %s is undefined.
const char* Text(const char* s) {
  return s ? s : "(none)";
}

// Keeps a missing string (null) apart from an empty one ("") in the JSON output.
nlohmann::json JsonText(const char* s) {
  return s ? nlohmann::json(s) : nlohmann::json(nullptr);
}

// A case-sensitive search in the text of the reason, so exit status 4 and the udev hint both
// depend on that wording.
bool IsPermissionProblem(const std::string& reason) {
  return reason.find("permission denied") != std::string::npos;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Lists the V7 boards attached over USB, with their flash ranges.", "v7list"};
  // "/work/a.qvp" is a path, not an option, on every system.
  app.allow_windows_style_options(false);
  app.set_help_flag("-h,--help", "show this text and exit");
  app.set_version_flag("--version", std::string("v7list " V7_VERSION), "show the version and exit");
  bool json = false;
  app.add_flag("--json", json, "one JSON object per line: each board, then each skipped device");
  app.get_formatter()->column_width(26);
  app.footer(
      "Exit status: 0 when every board found was read; 1 when no board was found;\n"
      "2 for a wrong command line; 3 when a board's range table could not be read\n"
      "or a device could not be opened; 4 when a device could not be opened for\n"
      "lack of permission. The highest of these that applies counts.");
  // A value means the run ends here with that status; without one the flags are filled in and the
  // listing goes on.
  if (const auto status =
          v7::ParseCommandLine(app, argc, argv, "v7list", V7_VERSION, kExitOk, kExitUsage)) {
    return *status;
  }

  LumoRpc* rpc = LumoRpcCreate(LUMORPC_VERSION);
  if (!rpc) {
    std::fprintf(stderr, "v7list: the USB layer could not be initialised\n");
    return kExitNoBoard;
  }
  // Kept until the end of main, because the skip reasons are read from it after the boards have
  // been listed.
  LumoRpc::Enumerator* e = rpc->CreateEnumerator(0xFFFF, 0xFFFF);
  std::vector<LumoRpc::UsbDevice*> devices;
  // All devices are opened before the first is printed, so the total in "1/3" is known from the
  // start. One that does not open takes no board number.
  for (; e->IsValid() && devices.size() < kMaxBoards; e->Next()) {
    if (LumoRpc::UsbDevice* d = e->OpenDevice()) {
      devices.push_back(d);
    }
  }
  // With nothing opened the status starts at 1, and a skipped device can still raise it:
  // std::max(1, 4) gives 4.
  int result = devices.empty() ? kExitNoBoard : kExitOk;
  const int count = static_cast<int>(devices.size());
  std::map<std::string, int> serials;  // serial -> first board number with it
  for (int i = 0; i < count; ++i) {
    LumoRpc::UsbDevice* d = devices[static_cast<size_t>(i)];
    nlohmann::json board = {{"board", i + 1},
                            {"product", JsonText(d->GetProduct())},
                            {"serial", JsonText(d->GetSerialNumber())},
                            {"manufacturer", JsonText(d->GetManufacturer())},
                            {"vendor_id", d->GetVendorId()},
                            {"product_id", d->GetProductId()},
                            {"release", d->GetDeviceRelease()}};
    if (!json) {
      std::printf("%d/%d: %s (serial %s, %04x:%04x, release %04x, by %s)\n", i + 1, count,
                  Text(d->GetProduct()), Text(d->GetSerialNumber()), d->GetVendorId(),
                  d->GetProductId(), d->GetDeviceRelease(), Text(d->GetManufacturer()));
    }
    // A board without a serial is left out of the check, so two such boards cause no warning.
    if (const char* serial = d->GetSerialNumber()) {
      // emplace leaves an existing entry alone, so the first holder stays: if boards 1, 2 and 3
      // share a serial, the warnings name 1 and 2, then 1 and 3. They go to stderr and do not mix
      // with the JSON lines.
      const auto [at, fresh] = serials.emplace(serial, i + 1);
      if (!fresh) {
        std::fprintf(stderr,
                     "v7list: warning: boards %d and %d have the same serial '%s'; a program "
                     "that picks a board by serial cannot tell them apart\n",
                     at->second, i + 1, serial);
      }
    }
    LumoRpc::LumoProgrammer* p = rpc->CreateProgrammer(d);
    // The board is still listed. Its "ranges" becomes null, which a reader can tell from the empty
    // array of a board whose table has no entries.
    if (!p) {
      result = std::max(result, kExitUnreadable);
      board["ranges"] = nullptr;
      if (!json) {
        std::printf("  no range table\n");
      }
    } else {
      board["chunk_words"] = p->GetChunkWords();
      board["ranges"] = nlohmann::json::array();
      if (!json) {
        std::printf("  chunk words %u, %u ranges\n", p->GetChunkWords(), p->GetRangeCount());
      }
      for (uint32_t r = 0; r < p->GetRangeCount(); ++r) {
        const LumoRpc::LumoProgrammer::RangeInfo* range = p->GetRange(static_cast<int32_t>(r));
        // The length is bounded by the array, since a name that fills it has no terminating zero.
        const std::string name(range->name, strnlen(range->name, sizeof range->name));
        board["ranges"].push_back(
            {{"start", range->start}, {"end", range->end}, {"kind", range->kind}, {"name", name}});
        if (!json) {
          std::printf("  %2u: %08x-%08x kind %3u  %s\n", r, range->start, range->end, range->kind,
                      name.c_str());
        }
      }
      p->Release();
    }
    // Printed after the ranges are collected, so that a board stays one complete line.
    if (json) {
      // A name from the board need not be UTF-8; such bytes are replaced, not refused.
      std::printf("%s\n",
                  board.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
    }
  }
  if (count == 0 && !json) {
    std::printf("No boards found.\n");
  }
  bool permission = false;
  // Reasons are numbered from 0 and a null ends the list.
  for (uint32_t i = 0; const char* text = LumoRpcGetSkipReason(e, i); ++i) {
    const std::string reason = text;
    const bool denied = IsPermissionProblem(reason);
    permission = permission || denied;
    // A skipped device raises the status even when other boards were read without trouble.
    result = std::max(result, denied ? kExitPermission : kExitUnreadable);
    if (json) {
      std::printf("%s\n", nlohmann::json{{"skipped", reason}, {"permission", denied}}
                              .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)
                              .c_str());
    } else {
      std::printf("Skipped %s\n", reason.c_str());
    }
  }
  // Printed once after the loop, however many devices were denied.
  if (permission) {
    std::fprintf(stderr,
                 "v7list: a device could not be opened for lack of permission. The udev rule "
                 "that the packages install grants access to the users at the machine; "
                 "install it with\n"
                 "  v7ctl udev-rule | sudo tee /etc/udev/rules.d/70-v7-boards.rules\n"
                 "  sudo udevadm control --reload-rules && sudo udevadm trigger\n"
                 "and plug the board in again.\n");
  }
  // Devices go first, then the enumerator that opened them, then the object that created the
  // enumerator.
  for (LumoRpc::UsbDevice* d : devices) {
    d->Release();
  }
  e->Release();
  rpc->Release();
  return result;
}
