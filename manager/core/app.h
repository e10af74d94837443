// The manager's application record: the window's pieces, the device-link objects of
// the last refresh and the slot table. The window layer defines the toolkit pieces
// declared below and wires the handlers; nothing in the core dereferences them.
#pragma once

#include <cstdint>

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
class Label;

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
  // The enumerator that entry i's connection came from when the board was opened again
  // after a failed exchange (null otherwise); it goes right after that connection.
  LumoRpc::Enumerator* reopened_from[MAX_BOARDS];
  uint8_t slot_count;
  _slot_t slots[MAX_SLOTS];
  // One sentence after every action, in the file area's third row.
  Label* label_status;
  // A plug or an unplug came while a task ran: the board list follows once it ends.
  bool boards_changed;
};
