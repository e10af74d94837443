// File inspection: what a chosen file holds, decided by its first word, and the texts
// of the file info row.
#pragma once

#include <cstdint>

// First word of a QVP preset file: the param word of its header record.
inline constexpr uint16_t PRESET_HEADER_PARAM = 0xF6B9;

struct inspection_t {
  uint8_t type;        // TYPE_NONE unless recognised
  uint64_t size;       // bytes; 0 when the file could not be opened
  bool opened;         // false: all four texts are empty
  char type_text[16];  // "Firmware", "Soundbank", "QVP Preset", "Unknown" or ""
  char size_text[16];  // "%.0f KiB" / "%.0f MiB", rounded up
  char name[128];
  char version[8];
  uint32_t open_code;  // the file service's code of the open (12 when it opened)
};
// Opens, classifies by the first word, reads the header fields and closes the file.
void inspect_path(const char* path, inspection_t* out);

// A file's size text, rounded up ("1 KiB" for 1 byte).
void file_size_text(uint64_t size, char out[16]);

// The name a preset carries: the part of `path` after its last separator ('\\' or '/'),
// at most 127 bytes, cut at its last dot.
void preset_base_name(const char* path, char out[128]);
