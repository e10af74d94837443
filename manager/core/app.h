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
  std::atomic<bool> stop;      // set by the main thread or by the work
  std::atomic<float> fraction;  // 0 to 1, or NO_FRACTION; written by the work
};

struct _verify_t {
  App* app;
  uint8_t board_index;
  uint8_t slot_index;
};

// Worker-thread functions of the two tasks.
uint32_t upload_work(_upload_t* record);
uint32_t verify_work(_verify_t* record);
