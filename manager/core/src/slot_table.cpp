// The board list and the slot table, read from the boards of the last refresh.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "slot_table.h"
#include "utf16_text.h"

namespace {

// Both info answers carry a header of 16 bytes and then a name; fewer than 9 words
// is not an answer.
constexpr uint32_t kInfoMinWords = 9;
constexpr size_t kDeviceVersionChars = 4;
constexpr size_t kSlotVersionChars = 6;
constexpr size_t kInfoNameOffset = 16;
constexpr size_t kSlotLengthOffset = 12;

// The payload of an accepted info answer, or null.
const uint8_t* accepted_payload(LumoRpc::UsbDevice* device, size_t* bytes) {
  if (device->GetResponseStatus() != 0) {
    return nullptr;
  }
  uint32_t words = device->GetResponseLength();
  const uint8_t* data = device->GetResponseData();
  if (words < kInfoMinWords || data == nullptr) {
    return nullptr;
  }
  *bytes = static_cast<size_t>(words) * 2;
  return data;
}

void put_address(uint8_t args[6], uint32_t address) {
  args[0] = static_cast<uint8_t>(address);
  args[1] = static_cast<uint8_t>(address >> 8);
  args[2] = static_cast<uint8_t>(address >> 16);
  args[3] = static_cast<uint8_t>(address >> 24);
  args[4] = 0;  // the third word has no meaning for the board; send 0
  args[5] = 0;
}

template <class T>
void release(T** object) {
  if (*object != nullptr) {
    (*object)->Release();
    *object = nullptr;
  }
}

// Programmer, then its connection, then the enumerator of a board opened again.
void release_entry(App* app, uint32_t i) {
  release(&app->programmers[i]);
  release(&app->devices[i]);
  release(&app->reopened_from[i]);
}

void release_all(App* app) {
  for (uint32_t i = 0; i < app->board_count && i < MAX_BOARDS; ++i) {
    release_entry(app, i);
  }
  if (app->enumerator != nullptr) {
    app->enumerator->Release();
    app->enumerator = nullptr;
  }
  if (app->factory != nullptr) {
    app->factory->Release();
    app->factory = nullptr;
  }
  app->board_count = 0;
}

// Asks the board what the slot holds; leaves the content empty when it does not say.
void read_slot_info(LumoRpc::UsbDevice* device, _slot_t* slot) {
  uint8_t args[6];
  put_address(args, slot->start);
  if (!device->Call(CMD_SLOT_INFO, args, sizeof args, nullptr, 0, 0)) {
    return;
  }
  size_t bytes = 0;
  const uint8_t* payload = accepted_payload(device, &bytes);
  if (payload == nullptr) {
    return;
  }
  const uint8_t* length = payload + kSlotLengthOffset;
  slot->content_length =
      static_cast<uint32_t>(length[0]) | (static_cast<uint32_t>(length[1]) << 8) |
      (static_cast<uint32_t>(length[2]) << 16) | (static_cast<uint32_t>(length[3]) << 24);
  utf16_payload_text(payload, bytes, kInfoNameOffset, sizeof slot->content - 1, slot->content,
                     sizeof slot->content);
  utf16_payload_text(payload, bytes, 0, kSlotVersionChars, slot->version, sizeof slot->version);
}

}  // namespace

const char* slot_type_text(uint8_t type) {
  switch (type) {
    case TYPE_PRESET:
      return "Preset";
    case TYPE_FIRMWARE:
      return "Firmware";
    case TYPE_SOUNDBANK:
      return "Soundbank";
    case TYPE_NONE:
      return nullptr;
    default:
      return "Unknown";
  }
}

void board_entry_text(uint32_t index, uint32_t count, const char* product, char out[48]) {
  std::snprintf(out, 48, "%d/%d: %s", static_cast<int>(index + 1), static_cast<int>(count),
                product != nullptr ? product : "(null)");
}

void refresh_devices(App* app, LumoRpc* factory) {
  release_all(app);
  app->factory = factory;
  if (factory == nullptr) {
    return;
  }
  app->enumerator = factory->CreateEnumerator(0xFFFF, 0xFFFF);
  LumoRpc::Enumerator* boards = app->enumerator;
  uint32_t count = 0;
  while (count < MAX_BOARDS && boards != nullptr && boards->IsValid()) {
    // A board that cannot be opened has neither a name nor slots to show: skip it.
    if (LumoRpc::UsbDevice* device = boards->OpenDevice()) {
      app->devices[count] = device;
      app->programmers[count] = factory->CreateProgrammer(device);
      ++count;
    }
    if (!boards->Next()) {
      break;
    }
  }
  app->board_count = static_cast<uint8_t>(count);
}

namespace {

// What tells one board from another across a new connection: its ids and strings, and
// where it is attached, which only decides between boards that share the rest (no
// serial number, or one serial on several boards). A board plugged back into another
// port is found by its serial number.
struct identity_t {
  uint16_t vendor;
  uint16_t product;
  std::string serial;
  std::string product_name;
  bool has_serial;
  bool has_product_name;
  uint8_t bus;
  std::string port;

  explicit identity_t(LumoRpc::UsbDevice* d)
      : vendor(d->GetVendorId()),
        product(d->GetProductId()),
        serial(d->GetSerialNumber() != nullptr ? d->GetSerialNumber() : ""),
        product_name(d->GetProduct() != nullptr ? d->GetProduct() : ""),
        has_serial(d->GetSerialNumber() != nullptr),
        has_product_name(d->GetProduct() != nullptr),
        bus(d->GetBusNumber()),
        port(d->GetPortPath() != nullptr ? d->GetPortPath() : "") {}
  bool same_board(const identity_t& o) const {
    return vendor == o.vendor && product == o.product && serial == o.serial &&
           product_name == o.product_name && has_serial == o.has_serial &&
           has_product_name == o.has_product_name;
  }
  bool same_place(const identity_t& o) const {
    return !port.empty() && bus == o.bus && port == o.port;
  }
};

}  // namespace

bool reopen_board(App* app, uint8_t board) {
  if (app->factory == nullptr || board >= app->board_count || board >= MAX_BOARDS ||
      app->devices[board] == nullptr) {
    return false;
  }
  const identity_t wanted(app->devices[board]);
  release_entry(app, board);
  LumoRpc::Enumerator* boards = app->factory->CreateEnumerator(0xFFFF, 0xFFFF);
  // The boards held by the other entries do not open a second time, so only the free
  // ones are candidates.
  std::vector<LumoRpc::UsbDevice*> candidates;
  for (uint32_t looked = 0; boards != nullptr && boards->IsValid() && looked < 4 * MAX_BOARDS;
       ++looked) {
    if (LumoRpc::UsbDevice* device = boards->OpenDevice()) {
      if (identity_t(device).same_board(wanted)) {
        candidates.push_back(device);
      } else {
        device->Release();
      }
    }
    if (!boards->Next()) {
      break;
    }
  }
  // One candidate is the board; among several, only the one in the same place is.
  LumoRpc::UsbDevice* found = candidates.size() == 1 ? candidates.front() : nullptr;
  if (candidates.size() > 1) {
    size_t placed = 0;
    for (LumoRpc::UsbDevice* device : candidates) {
      if (identity_t(device).same_place(wanted)) {
        found = device;
        ++placed;
      }
    }
    found = placed == 1 ? found : nullptr;
  }
  for (LumoRpc::UsbDevice* device : candidates) {
    if (device != found) {
      device->Release();
    }
  }
  if (found == nullptr) {
    release(&boards);
    return false;
  }
  app->devices[board] = found;
  app->programmers[board] = app->factory->CreateProgrammer(found);
  app->reopened_from[board] = boards;
  return true;
}

bool read_device_info(LumoRpc::UsbDevice* device, char name[64], char version[8]) {
  name[0] = '\0';
  version[0] = '\0';
  if (device == nullptr || !device->IsConnected()) {
    return false;
  }
  if (!device->Call(CMD_DEVICE_INFO, nullptr, 0, nullptr, 0, 0)) {
    return false;
  }
  size_t bytes = 0;
  const uint8_t* payload = accepted_payload(device, &bytes);
  if (payload == nullptr) {
    return false;
  }
  utf16_payload_text(payload, bytes, kInfoNameOffset, 63, name, 64);
  utf16_payload_text(payload, bytes, 0, kDeviceVersionChars, version, 8);
  return true;
}

uint8_t selected_board(const App* app, int popup_index) {
  if (popup_index < 0 || popup_index >= app->board_count) {
    return NO_INDEX;
  }
  return static_cast<uint8_t>(popup_index);
}

void slot_size_text(uint32_t size, char out[16]) {
  if (size == 0) {
    std::snprintf(out, 16, "ROM");
  } else if (size >= 0x100000) {
    std::snprintf(out, 16, "%.0f MiB", size * (1.0 / 1048576.0));
  } else {
    std::snprintf(out, 16, "%.0f KiB", size * (1.0 / 1024.0));
  }
}

void fill_slots_for(App* app, uint8_t board) {
  std::memset(app->slots, 0, sizeof app->slots);
  app->slot_count = 0;
  if (app->factory == nullptr || board >= app->board_count || board >= MAX_BOARDS) {
    return;
  }
  LumoRpc::UsbDevice* device = app->devices[board];
  LumoRpc::LumoProgrammer* programmer = app->programmers[board];
  if (device == nullptr || !device->IsConnected() || programmer == nullptr) {
    return;
  }
  uint32_t count = programmer->GetRangeCount();
  app->slot_count = static_cast<uint8_t>(count < MAX_SLOTS ? count : MAX_SLOTS);
  for (uint32_t i = 0; i < app->slot_count; ++i) {
    const LumoRpc::LumoProgrammer::RangeInfo* r = programmer->GetRange(static_cast<int32_t>(i));
    _slot_t* slot = &app->slots[i];
    if (r == nullptr) {
      continue;
    }
    slot->start = r->start;
    slot->end = r->end;
    slot->size = (r->end - r->start) * 2;
    slot->type = static_cast<uint8_t>(r->kind);
    std::snprintf(slot->name, sizeof slot->name, "%.15s", r->name);
    slot_size_text(slot->size, slot->size_text);

    if (i > 0) {
      // A content longer than its slot runs on into the following ones; each of them
      // points at the slot where that content begins. The content runs upward from the
      // owner's start, so a range below that start is never covered by it.
      uint8_t p = app->slots[i - 1].continued_from;
      const _slot_t& owner = app->slots[p != 0 ? p - 1 : i - 1];
      if (slot->start >= owner.start && slot->start < owner.start + owner.content_length) {
        slot->continued_from = p != 0 ? p : static_cast<uint8_t>(i);
      }
    }
    if (slot->continued_from != 0) {
      // "^" and as much of the owner's content as the field holds, cut before a
      // character that no longer fits whole (the content is UTF-8).
      const char* owned = app->slots[slot->continued_from - 1].content;
      size_t n = strnlen(owned, sizeof slot->content - 2);
      while (n > 0 && (static_cast<uint8_t>(owned[n]) & 0xC0) == 0x80) {
        --n;
      }
      slot->content[0] = '^';
      std::memcpy(slot->content + 1, owned, n);
      slot->content[n + 1] = '\0';
    } else {
      read_slot_info(device, slot);
    }
  }
}

uint32_t slot_row_count(const App* app) {
  return app->slot_count;
}

cell_t slot_cell_data_for(const App* app, uint32_t column, uint32_t row) {
  static char number[8];
  if (row >= app->slot_count) {
    return {nullptr, cell_align::left};
  }
  const _slot_t& slot = app->slots[row];
  switch (column) {
    case 0:
      std::snprintf(number, sizeof number, "%d", static_cast<int>(row + 1));
      return {number, cell_align::right};
    case 1:
      return {slot.name, cell_align::left};
    case 2:
      return {slot_type_text(slot.type), cell_align::center};
    case 3:
      return {slot.size_text, cell_align::right};
    case 4:
      return {slot.content, cell_align::left};
    case 5:
      return {slot.version, cell_align::left};
    default:
      return {nullptr, cell_align::left};
  }
}
