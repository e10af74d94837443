// The board list and the slot table: opening the boards of a refresh, the firmware
// identity of the selected board, and the rows of its slot table.
#pragma once

#include <cstdint>

#include "app.h"

// Text of the "Type" column: "Preset", "Firmware", "Soundbank", "Unknown"; null for
// TYPE_NONE.
const char* slot_type_text(uint8_t type);

// "%d/%d: %s" of a board list entry (product null: "(null)"), cut to 47 characters.
void board_entry_text(uint32_t index, uint32_t count, const char* product, char out[48]);

// Releases the device-link objects of the last refresh (programmers, connections,
// enumerator, factory, in that order), then takes `factory` (may be null) and opens
// up to MAX_BOARDS boards through it. The caller passes LumoRpcCreate(LUMORPC_VERSION).
void refresh_devices(App* app, LumoRpc* factory);

// Opens board `board` of the last refresh again after its connection latched: the
// board of the same vendor and product id, serial number and product string, found as
// a refresh finds boards; where several free boards share these, the one at the same
// bus and port. Its old connection and programmer go first (a board takes one at a
// time). True with a new connection and programmer in the entry; false when no single
// board answers to that identity any more, and then the entry is empty (no connection,
// no programmer), so nothing is shown or asked of it until "Refresh".
bool reopen_board(App* app, uint8_t board);

// CMD_DEVICE_INFO on a usable connection. True when the answer is accepted (call
// succeeded, status 0, more than 8 payload words); then `name` holds the firmware name
// (at most 63 characters) and `version` the version (at most 4). Both are empty on
// false. Never reads past the payload.
bool read_device_info(LumoRpc::UsbDevice* device, char name[64], char version[8]);

// The board selected by a popup index (-1 for none): NO_INDEX unless it is below
// board_count.
uint8_t selected_board(const App* app, int popup_index);

// Rebuilds slots and slot_count for `board` (NO_INDEX or not below board_count: none
// selected, so the table is empty).
void fill_slots_for(App* app, uint8_t board);

// A slot's size text, rounded to nearest ("ROM" for 0).
void slot_size_text(uint32_t size, char out[16]);

enum class cell_align { left, center, right };
struct cell_t {
  const char* text;  // null for a column without text
  cell_align align;
};
// The table's row count and one cell's text and alignment. Column 0's text lives in
// one buffer owned by this function and reused by the next call.
uint32_t slot_row_count(const App* app);
cell_t slot_cell_data_for(const App* app, uint32_t column, uint32_t row);
