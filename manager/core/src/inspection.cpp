// What a chosen file holds, decided by its first word alone.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "app.h"
#include "file_service.h"
#include "inspection.h"

namespace {

// Identifies a chosen file and collects what the window shows about it. inspect_path clears the
// record, opens the file, notes its size and lets the first 16-bit word pick one of three kinds.
// Firmware and soundbank names and versions come from fixed places in the file, while a preset
// takes its name from its path. A file that opens but matches no kind still gets a size and a type
// text.
constexpr uint16_t kFirmwareMagic = 0x4452;   // "RD"
constexpr uint16_t kSoundbankMagic = 0x6142;  // "Ba"

constexpr int64_t kFirmwareNameOffset = 42;
constexpr uint32_t kFirmwareNameBytes = 64;
constexpr int64_t kFirmwareVersionPointer = 2046;
constexpr uint32_t kFirmwareVersionBytes = 4;
constexpr int64_t kSoundbankNameOffset = 18;
constexpr uint32_t kSoundbankNameBytes = 118;
constexpr int64_t kSoundbankVersionOffset = 136;
constexpr uint32_t kSoundbankVersionBytes = 6;

// Field reads: a field past the end of the file keeps the zeros of its buffer.
void read_at(file_t* file, int64_t offset, void* buffer, uint32_t n) {
  if (file_seek(file, offset, nullptr)) {
    file_read(file, buffer, n, nullptr, nullptr);
  }
}

void read_firmware(file_t* file, inspection_t* out) {
  read_at(file, kFirmwareNameOffset, out->name, kFirmwareNameBytes);
  // The name ends at the first 0xFF byte, so the unwritten rest of the field is not shown.
  if (char* erased = static_cast<char*>(std::memchr(out->name, 0xFF, kFirmwareNameBytes))) {
    *erased = '\0';
  }
  uint8_t pointer[2] = {0, 0};
  read_at(file, kFirmwareVersionPointer, pointer, 2);
  // The pointer is stored low byte first and counts 16-bit words, hence the doubling: bytes 00 04
  // give word 1024, so the version is read at byte 2048.
  int64_t version_offset = 2 * (static_cast<int64_t>(pointer[1]) * 256 + pointer[0]);
  read_at(file, version_offset, out->version, kFirmwareVersionBytes);
  out->version[kFirmwareVersionBytes] = '\0';
}

// Reduces a source path such as C:\banks\grand.piano.sf2 to grand.piano.
void soundbank_name(char* name) {
  char* part = name;
  // Skips a drive prefix, which matters when no separator follows it: C:kit.sf2 gives kit.
  if (part[0] != '\0' && part[1] == ':') {
    part += 2;
  }
  for (char* p = part; *p != '\0'; ++p) {
    if (*p == '/' || *p == '\\') {
      part = p + 1;
    }
  }
  if (char* dot = std::strrchr(part, '.')) {
    *dot = '\0';
  }
  // part points into name itself, so the ranges may overlap and memcpy would not do. The extra
  // byte moves the terminator too.
  std::memmove(name, part, std::strlen(part) + 1);
}

void read_soundbank(file_t* file, inspection_t* out) {
  read_at(file, kSoundbankNameOffset, out->name, kSoundbankNameBytes);
  soundbank_name(out->name);
  read_at(file, kSoundbankVersionOffset, out->version, kSoundbankVersionBytes);
}

}  // namespace

void preset_base_name(const char* path, char out[128]) {
  const char* part = path;
  for (const char* p = path; *p != '\0'; ++p) {
    // '\\' is the separator of the paths the board's presets come from; '/' is this
    // platform's (and Windows accepts it too).
    if (*p == '\\' || *p == '/') {
      part = p + 1;
    }
  }
  size_t n = std::strlen(part);
  // Leaves room for the terminator in 128 bytes, which is also the size of the name area that an
  // upload fills from this text.
  if (n > 127) {
    n = 127;
  }
  std::memcpy(out, part, n);
  out[n] = '\0';
  if (char* dot = std::strrchr(out, '.')) {
    *dot = '\0';
  }
}

// Rounds up, so a single byte shows as 1 KiB and 1,048,577 bytes as 2 MiB.
void file_size_text(uint64_t size, char out[16]) {
  double value = static_cast<double>(size);
  if (size < 0x100000) {
    std::snprintf(out, 16, "%.0f KiB", std::ceil(value / 1024.0));
  } else {
    std::snprintf(out, 16, "%.0f MiB", std::ceil(value / 1048576.0));
  }
}

void inspect_path(const char* path, inspection_t* out) {
  // Every field starts at zero, so whatever cannot be read later stays empty, and opened stays
  // false if the open fails.
  std::memset(out, 0, sizeof *out);
  out->type = TYPE_NONE;
  file_t* file = file_open_read(path, &out->open_code);
  if (file == nullptr) {
    return;
  }
  out->opened = true;
  uint64_t size = 0;
  if (file_size(file, &size, nullptr)) {
    out->size = size;
  }
  uint8_t first[2] = {0, 0};
  file_read(file, first, 2, nullptr, nullptr);
  // Low byte first: 52 44 in the file becomes 0x4452. Bytes missing from a shorter file count as
  // zero.
  uint16_t word = static_cast<uint16_t>(first[0] | (first[1] << 8));
  switch (word) {
    case kFirmwareMagic:
      read_firmware(file, out);
      std::snprintf(out->type_text, sizeof out->type_text, "Firmware");
      out->type = TYPE_FIRMWARE;
      break;
    case kSoundbankMagic:
      read_soundbank(file, out);
      std::snprintf(out->type_text, sizeof out->type_text, "Soundbank");
      out->type = TYPE_SOUNDBANK;
      break;
    case PRESET_HEADER_PARAM:
      preset_base_name(path, out->name);
      std::snprintf(out->type_text, sizeof out->type_text, "QVP Preset");
      out->type = TYPE_PRESET;
      break;
    default:
      // The type stays TYPE_NONE here, which the upload rule reports as not recognised.
      std::snprintf(out->type_text, sizeof out->type_text, "Unknown");
      break;
  }
  file_size_text(out->size, out->size_text);
  file_close(&file);
}
