#include "SlotContent.h"

#include <algorithm>

namespace vboard::detail {
namespace {

constexpr uint16_t kFirmwareMagic = 0x4452;   // "RD"
constexpr uint16_t kSoundbankMagic = 0x6142;  // "Ba"
constexpr uint16_t kPresetMagic = 0xF6B9;

constexpr size_t kFirmwareNameAt = 42;
constexpr size_t kFirmwareNameBytes = 64;
constexpr size_t kFirmwareVersionWordAt = 2046;
constexpr size_t kFirmwareVersionBytes = 4;
constexpr size_t kSoundbankNameAt = 18;
constexpr size_t kSoundbankNameBytes = 118;
constexpr size_t kSoundbankVersionAt = 136;
constexpr size_t kSoundbankVersionBytes = 6;
constexpr size_t kPresetNameAreaBytes = 128;
constexpr size_t kPresetNameBytes = 127;

class Reader {
 public:
  explicit Reader(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}

  uint8_t At(uint64_t offset) const { return offset < bytes_.size() ? bytes_[offset] : 0; }
  uint16_t Word(uint64_t offset) const {
    return static_cast<uint16_t>(At(offset) | (At(offset + 1) << 8));
  }
  // Text of at most `limit` bytes ending at the first 0x00 (or `alsoEnd`).
  std::string Text(uint64_t offset, size_t limit, int alsoEnd = -1) const {
    std::string text;
    for (size_t i = 0; i < limit; ++i) {
      const uint8_t b = At(offset + i);
      if (b == 0 || b == alsoEnd) {
        break;
      }
      text.push_back(static_cast<char>(b));
    }
    return text;
  }

 private:
  const std::vector<uint8_t>& bytes_;
};

// A soundbank keeps the path it was built from; show only the file's own name.
std::string BaseName(std::string path) {
  if (path.size() >= 2 && path[1] == ':') {
    path.erase(0, 2);
  }
  const size_t slash = path.find_last_of("/\\");
  if (slash != std::string::npos) {
    path.erase(0, slash + 1);
  }
  const size_t dot = path.rfind('.');
  if (dot != std::string::npos) {
    path.erase(dot);
  }
  return path;
}

}  // namespace

SlotReport DescribeSlot(const std::vector<uint8_t>& stored, uint16_t chunkWords,
                        uint64_t writtenBytes) {
  const Reader r(stored);
  SlotReport report;
  switch (r.Word(0)) {
    case kFirmwareMagic:
      report.name = r.Text(kFirmwareNameAt, kFirmwareNameBytes, 0xFF);
      report.version =
          r.Text(2 * static_cast<uint64_t>(r.Word(kFirmwareVersionWordAt)), kFirmwareVersionBytes);
      break;
    case kSoundbankMagic:
      report.name = BaseName(r.Text(kSoundbankNameAt, kSoundbankNameBytes));
      report.version = r.Text(kSoundbankVersionAt, kSoundbankVersionBytes);
      break;
    case kPresetMagic:
      // The name area is the last 128 bytes of the first chunk; a chunk too small to
      // hold it leaves the preset unnamed.
      if (2u * chunkWords >= kPresetNameAreaBytes) {
        report.name = r.Text(2u * chunkWords - kPresetNameAreaBytes, kPresetNameBytes);
      }
      break;
    default:
      return report;
  }
  report.lengthWords = static_cast<uint32_t>(std::min<uint64_t>(writtenBytes / 2, UINT32_MAX));
  return report;
}

}  // namespace vboard::detail
