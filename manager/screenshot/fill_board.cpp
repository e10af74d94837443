// Fills the first board the device link finds with a firmware image, a soundbank and
// two presets, through the same upload work as the window, so that a screenshot of the
// manager shows a slot table with content. Run it under v7sim with --flash to keep the
// result for the next run.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "app.h"
#include "slot_table.h"
#include "transfer.h"

namespace {

bool write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

void put(std::vector<uint8_t>& b, size_t at, const char* text) {
  std::memcpy(b.data() + at, text, std::strlen(text));
}

std::vector<uint8_t> firmware() {
  std::vector<uint8_t> b(96 * 1024, 0);
  put(b, 0, "RD");
  put(b, 42, "V7 Concert Firmware");
  b[2046] = 0x00;  // version at word 1024
  b[2047] = 0x04;
  put(b, 2048, "2.04");
  return b;
}

std::vector<uint8_t> soundbank() {
  std::vector<uint8_t> b(3 * 1024 * 1024, 0);
  put(b, 0, "Ba");
  put(b, 18, "C:\\banks\\Grand Piano.sf2");
  put(b, 136, "1.3.0");
  return b;
}

std::vector<uint8_t> preset() {
  std::vector<uint8_t> b = {0xB9, 0xF6, 0x01, 0x00};
  for (uint16_t p = 1; p <= 25; ++p) {
    b.insert(b.end(), {static_cast<uint8_t>(p), 0, static_cast<uint8_t>(p * 3), 0});
  }
  return b;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string dir = argc > 1 ? argv[1] : ".";
  App app{};
  refresh_devices(&app, LumoRpcCreate(LUMORPC_VERSION));
  if (app.board_count == 0) {
    std::fprintf(stderr, "fill_board: no board found\n");
    return 1;
  }
  struct Item {
    uint8_t slot;
    const char* name;
    std::vector<uint8_t> bytes;
  } items[] = {
      {0, "concert.bin", firmware()},
      {1, "piano.qvb", soundbank()},
      {2, "Warm Pad.qvp", preset()},
      {3, "Hall Large.qvp", preset()},
  };
  int failures = 0;
  for (const Item& item : items) {
    _upload_t record{};
    record.app = &app;
    record.board_index = 0;
    record.slot_index = item.slot;
    record.path = dir + "/" + item.name;
    if (!write_file(record.path, item.bytes) || upload_work(&record) != 0) {
      std::fprintf(stderr, "fill_board: %s not uploaded\n", item.name);
      ++failures;
    }
  }
  refresh_devices(&app, nullptr);
  return failures == 0 ? 0 : 1;
}
