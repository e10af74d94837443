// A board's answers on selection: its range table, CMD_DEVICE_INFO, then one
// CMD_SLOT_INFO per slot, each any bytes. Every text must end within its field.
//
// Input: answers in order, each a 16-bit length and that many bytes; the length
// 0xFFFF stands for a read that fails.
#include <cstdint>
#include <cstring>

#include "FuzzDevice.h"
#include "V7Fuzz.h"
#include "app.h"
#include "slot_table.h"

namespace {

void Queue(FuzzDevice& device, const uint8_t* data, size_t size) {
  size_t at = 0;
  while (size - at >= 2) {
    const size_t length = static_cast<size_t>(data[at] | (data[at + 1] << 8));
    at += 2;
    if (length == 0xFFFF) {
      device.Failure();
      continue;
    }
    const size_t n = std::min(length, size - at);
    device.Answer(FuzzDevice::Bytes(data + at, data + at + n));
    at += n;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzRpc rpc;
  auto* answers = new FuzzDevice;
  Queue(*answers, data, size);
  auto* device = new ExactPayload(answers);
  LumoRpc::LumoProgrammer* programmer = rpc.CreateProgrammer(device);

  char name[64];
  char version[8];
  std::memset(name, 0x55, sizeof name);
  std::memset(version, 0x55, sizeof version);
  if (read_device_info(device, name, version)) {
    FUZZ_CHECK(fuzz_terminated(name, sizeof name) && fuzz_terminated(version, sizeof version));
  } else {
    FUZZ_CHECK(name[0] == '\0' && version[0] == '\0');
  }

  App app{};
  app.factory = &rpc;
  app.board_count = 1;
  app.devices[0] = device;
  app.programmers[0] = programmer;
  fill_slots_for(&app, 0);
  const uint32_t ranges = programmer != nullptr ? programmer->GetRangeCount() : 0;
  FUZZ_CHECK(app.slot_count <= MAX_SLOTS && app.slot_count <= ranges);
  for (uint32_t i = 0; i < app.slot_count; ++i) {
    const _slot_t& slot = app.slots[i];
    FUZZ_CHECK(fuzz_terminated(slot.name, sizeof slot.name));
    FUZZ_CHECK(fuzz_terminated(slot.size_text, sizeof slot.size_text));
    FUZZ_CHECK(fuzz_terminated(slot.content, sizeof slot.content));
    FUZZ_CHECK(fuzz_terminated(slot.version, sizeof slot.version));
    // A continuation points at an earlier row, counted from 1.
    FUZZ_CHECK(slot.continued_from <= i);
    for (uint32_t column = 0; column < 6; ++column) {
      const cell_t cell = slot_cell_data_for(&app, column, i);
      if (cell.text != nullptr) {
        fuzz_touch(cell.text, std::strlen(cell.text));
      }
    }
  }

  if (programmer != nullptr) {
    programmer->Release();
  }
  device->Release();
  return 0;
}
