// The manager's application record and the logic that needs no window: the slot
// table, the remembered choice behind the enabling rules, file inspection and the
// transfer work. The window layer (Qt) defines the toolkit pieces declared below and
// wires the handlers; nothing here dereferences them.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "devlink/LumoRpc.h"

// Content type codes, shared by slots and files.
inline constexpr uint8_t TYPE_PRESET = 0;
inline constexpr uint8_t TYPE_FIRMWARE = 1;
inline constexpr uint8_t TYPE_SOUNDBANK = 18;
inline constexpr uint8_t TYPE_NONE = 255;

inline constexpr uint8_t NO_INDEX = 255;  // board or slot index meaning none
inline constexpr uint32_t MAX_BOARDS = 32;
inline constexpr uint32_t MAX_SLOTS = 16;

// One row of the slot table.
struct _slot_t {
  uint32_t start;
  uint32_t end;
  uint32_t size;
  uint32_t content_length;
  uint8_t continued_from;
  uint8_t type;
  char name[16];
  char size_text[16];
  char content[128];
  char version[8];
};

// Toolkit pieces, defined by the window layer.
class Window;
class Layout;
class Popup;
class EditBox;
class PushButton;
class TableView;
class ProgressBar;

struct App {
  Window* window;
  Layout* layout_main;
  Layout* layout_board;
  Layout* layout_actions;
  Layout* layout_file;
  Layout* layout_file_info;
  Popup* popup_boards;
  EditBox* edit_fw_name;
  EditBox* edit_fw_version;
  PushButton* button_refresh;
  TableView* table_slots;
  PushButton* button_verify;
  PushButton* button_remove;
  EditBox* edit_path;
  EditBox* edit_file_name;
  EditBox* edit_file_version;
  EditBox* edit_file_type;
  EditBox* edit_file_size;
  ProgressBar* progress;
  PushButton* button_browse;
  PushButton* button_upload;
  uint8_t board_count;
  LumoRpc* factory;
  LumoRpc::Enumerator* enumerator;
  LumoRpc::UsbDevice* devices[MAX_BOARDS];
  LumoRpc::LumoProgrammer* programmers[MAX_BOARDS];
  uint8_t slot_count;
  _slot_t slots[MAX_SLOTS];
};

// Upload results (besides the file service's codes 1 to 12).
inline constexpr uint32_t FILE_OK = 12;
inline constexpr uint32_t UPLOAD_NOT_CONNECTED = 13;
inline constexpr uint32_t UPLOAD_BAD_SLOT = 14;
inline constexpr uint32_t UPLOAD_STOPPED = 15;
// Verify results (besides 0 and the board's own non-zero status).
inline constexpr uint32_t VERIFY_NOT_CONNECTED = 1;
inline constexpr uint32_t VERIFY_BAD_SLOT = 2;
inline constexpr uint32_t VERIFY_CALL_FAILED = 0xFFFC;

// First word of a QVP preset file: the param word of its header record.
inline constexpr uint16_t PRESET_HEADER_PARAM = 0xF6B9;

// Block of every write: 32 chunks of the board's chunk size.
inline constexpr uint32_t BLOCK_CHUNKS = 32;

// The progress fraction of a file under 65,536 words: the bar shows its animation.
inline constexpr float NO_FRACTION = -1.0f;

struct _upload_t {
  App* app;
  uint8_t board_index;
  uint8_t slot_index;
  std::string path;
  bool running;
  std::atomic<bool> stop;       // set by the main thread or by the work
  std::atomic<float> fraction;  // 0 to 1, or NO_FRACTION; written by the work
};

struct _verify_t {
  App* app;
  uint8_t board_index;
  uint8_t slot_index;
};

// The file no longer fits the slot (it grew since it was inspected), or the board's
// chunk size cannot carry it: refused before Begin, nothing is sent. It shares the
// file service's "other failure" code, so no removal follows and the slot keeps what
// it held.
inline constexpr uint32_t UPLOAD_REFUSED = 11;

// Worker-thread functions of the two tasks. They touch only the board and the record,
// never a widget.
uint32_t upload_work(_upload_t* record);
uint32_t verify_work(_verify_t* record);

// ---- Board list and slot table -------------------------------------------------------

// Text of the "Type" column: "Preset", "Firmware", "Soundbank", "Unknown"; null for
// TYPE_NONE.
const char* slot_type_text(uint8_t type);

// "%d/%d: %s" of a board list entry (product null: "(null)"), cut to 47 characters.
void board_entry_text(uint32_t index, uint32_t count, const char* product, char out[48]);

// Releases the device-link objects of the last refresh (programmers, connections,
// enumerator, factory, in that order), then takes `factory` (may be null) and opens
// up to MAX_BOARDS boards through it. The caller passes LumoRpcCreate(LUMORPC_VERSION).
void refresh_devices(App* app, LumoRpc* factory);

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

enum class cell_align { left, center, right };
struct cell_t {
  const char* text;  // null for a column without text
  cell_align align;
};
// The table's row count and one cell's text and alignment. Column 0's text lives in
// one buffer owned by this function and reused by the next call.
uint32_t slot_row_count(const App* app);
cell_t slot_cell_data_for(const App* app, uint32_t column, uint32_t row);

// ---- Remembered choice behind the enabling rules --------------------------------------

struct choice_t {
  uint8_t chosen_slot_type = TYPE_NONE;
  uint64_t chosen_slot_size = 0;
  uint8_t chosen_file_type = TYPE_NONE;
  uint64_t chosen_file_size = 0;
};
// Program-wide, outside App; lives for the whole run.
choice_t& remembered_choice();
// Each non-null value replaces the remembered one.
void choice_update(const uint8_t* slot_type, const uint64_t* slot_size, const uint8_t* file_type,
                   const uint64_t* file_size);
// The action row ("Verify", "Remove", progress bar) and "Upload".
bool choice_actions_enabled();
bool choice_upload_enabled();
// Back to the initial values (for tests).
void choice_reset();

// What a slot selection offers: its type and size, or none for a continuation row or a
// row past slot_count.
void slot_choice(const App* app, uint32_t row, uint8_t* type, uint64_t* size);

// ---- File inspection ------------------------------------------------------------------

struct inspection_t {
  uint8_t type;        // TYPE_NONE unless recognised
  uint64_t size;       // bytes; 0 when the file could not be opened
  bool opened;         // false: all four texts are empty
  char type_text[16];  // "Firmware", "Soundbank", "QVP Preset", "Unknown" or ""
  char size_text[16];  // "%.0f KiB" / "%.0f MiB", rounded up
  char name[128];
  char version[8];
};
// Opens, classifies by the first word, reads the header fields and closes the file.
void inspect_path(const char* path, inspection_t* out);

// Size texts: a file's, rounded up ("1 KiB" for 1 byte), and a slot's, rounded to
// nearest ("ROM" for 0).
void file_size_text(uint64_t size, char out[16]);
void slot_size_text(uint32_t size, char out[16]);

// The name a preset carries: the part of `path` after its last separator ('\\' or '/'),
// at most 127 bytes, cut at its last dot.
void preset_base_name(const char* path, char out[128]);

// ---- Removal --------------------------------------------------------------------------

// Zeroes the slot's first block: Begin, one zero block when Begin succeeded, End,
// Finish. False, with nothing sent, when the connection is not usable or the slot is
// not below the range count (the window then does not refresh).
bool remove_slot_content(App* app, uint8_t board, uint8_t slot);
