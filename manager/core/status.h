// The status line's sentences: one after every action, in words, for the window and for
// any other front end that does the manager's work. No toolkit here.
#pragma once

#include <cstdint>
#include <string>

#include "inspection.h"

// A content type as a sentence names a file of it ("a QVP preset"; "not recognised" for
// a type of no known kind), and as it names what a slot takes ("presets", "firmware").
const char* file_kind_text(uint8_t type);
const char* slot_kind_text(uint8_t type);

// Why a file could not be opened, from the file service's code ("no such file").
const char* file_open_reason(uint32_t code);

// What the Upload rule makes of the chosen file and slot: why "Upload" is disabled, or
// that it is ready. `slot` is the 1-based number of the selected slot, 0 for none;
// `slot_type` and `slot_size` are what the selection offers (TYPE_NONE and 0 for a
// read-only slot or one holding the rest of another slot's content).
std::string upload_rule_text(const inspection_t& file, uint32_t slot, uint8_t slot_type,
                             uint64_t slot_size);

// "Uploaded "Warm Pad.qvp" into slot 3 of 1/1: V7 Board." The file's name without its
// folders.
std::string uploaded_text(const char* path, uint32_t slot, const char* board);
std::string verified_text(uint32_t slot);
std::string cleared_text(uint32_t slot);
// After "Refresh": how many boards were found.
std::string boards_found_text(uint32_t count);
// After the board list followed a plug or an unplug; `lost` when the board that was
// selected is gone.
std::string boards_changed_text(uint32_t count, bool lost);
