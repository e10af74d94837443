// What the user picked (the slot half and the file half of the enabling rules) and the
// window states that switch the control groups.
#pragma once

#include <cstdint>

#include "app.h"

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

// The control groups of the window that enable_groups switches, one flag each. With
// boards, table and file all on, the action row and "Upload" follow the remembered
// choice; otherwise the action row is off and "Upload" takes `upload`.
struct groups_t {
  bool boards;   // board popup and the two firmware boxes
  bool refresh;  // "Refresh"
  bool table;    // the slot table
  bool file;     // path box, "Browse" and the file info row
  bool upload;   // "Upload" while the other groups are not all on
};

// Idle: at start-up, after a task, after a removal.
inline constexpr groups_t GROUPS_IDLE = {
    .boards = true, .refresh = true, .table = true, .file = true, .upload = false};
// Uploading and stopping: only the Upload button, captioned "Abort", stays usable.
inline constexpr groups_t GROUPS_UPLOADING = {
    .boards = false, .refresh = false, .table = false, .file = false, .upload = true};
// Verifying: nothing is usable, "Upload" included.
inline constexpr groups_t GROUPS_VERIFYING = {
    .boards = false, .refresh = false, .table = false, .file = false, .upload = false};
// While "Refresh" opens the boards again: nothing is usable.
inline constexpr groups_t GROUPS_REFRESHING = GROUPS_VERIFYING;
// After a refresh: idle when a board was found, otherwise only "Refresh".
constexpr groups_t groups_after_refresh(bool any_board) {
  return {
      .boards = any_board, .refresh = true, .table = any_board, .file = any_board, .upload = false};
}
