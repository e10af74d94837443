#include "Flash.h"

#include <algorithm>
#include <fstream>

#include "LittleEndian.h"

namespace vboard::detail {
namespace {

constexpr uint8_t kErased = 0xFF;
constexpr char kFileMagic[4] = {'V', '7', 'F', 'L'};
constexpr uint16_t kFileVersion = 1;
constexpr size_t kFileHeaderBytes = 12;   // magic, version, reserved, range count
constexpr size_t kRangeHeaderBytes = 24;  // start, end, stored bytes, record bytes

bool ReadExactly(std::ifstream& in, uint8_t* into, uint64_t length) {
  if (length == 0) {
    return true;
  }
  in.read(reinterpret_cast<char*>(into), static_cast<std::streamsize>(length));
  return in.good() && static_cast<uint64_t>(in.gcount()) == length;
}

}  // namespace

Flash::Flash(const std::vector<Range>& ranges) {
  stores_.reserve(ranges.size());
  for (const Range& r : ranges) {
    Store s;
    s.start = r.start;
    s.end = r.end;
    s.bytes = r.end > r.start ? (static_cast<uint64_t>(r.end) - r.start) * 2 : 0;
    stores_.push_back(std::move(s));
  }
}

void Flash::Erase(size_t index) {
  Store& s = stores_[index];
  s.data.clear();
  s.data.shrink_to_fit();
  s.record.clear();
  s.record.shrink_to_fit();
}

void Flash::Append(size_t index, const uint8_t* bytes, size_t length) {
  Store& s = stores_[index];
  const size_t at = s.record.size();
  if (s.data.size() < at + length) {
    s.data.resize(at + length, kErased);
  }
  std::copy(bytes, bytes + length, s.data.begin() + static_cast<std::ptrdiff_t>(at));
  s.record.insert(s.record.end(), bytes, bytes + length);
}

std::vector<uint8_t> Flash::Image(size_t index) const {
  const Store& s = stores_[index];
  std::vector<uint8_t> image(s.bytes, kErased);
  std::copy(s.data.begin(), s.data.end(), image.begin());
  return image;
}

void Flash::Flip(size_t index, uint64_t offset) {
  Store& s = stores_[index];
  if (offset >= s.bytes) {
    return;
  }
  if (offset >= s.data.size()) {
    s.data.resize(offset + 1, kErased);
  }
  s.data[offset] ^= 0xFF;
}

bool Flash::HoldsLastWrite(size_t index) const {
  const Store& s = stores_[index];
  if (!std::equal(s.record.begin(), s.record.end(), s.data.begin())) {
    return false;
  }
  return std::all_of(s.data.begin() + static_cast<std::ptrdiff_t>(s.record.size()), s.data.end(),
                     [](uint8_t b) { return b == kErased; });
}

bool Flash::Save(const std::string& path) const {
  // Constructed from the magic rather than inserted into an empty vector: GCC 12
  // misreads the insert under -O2 with ThreadSanitizer as an overflow.
  std::vector<uint8_t> header(kFileMagic, kFileMagic + 4);
  Put16(header, kFileVersion);
  Put16(header, 0);
  Put32(header, static_cast<uint32_t>(stores_.size()));
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) {
    return false;
  }
  out.write(reinterpret_cast<const char*>(header.data()),
            static_cast<std::streamsize>(header.size()));
  for (const Store& s : stores_) {
    std::vector<uint8_t> rh;
    Put32(rh, s.start);
    Put32(rh, s.end);
    Put64(rh, s.data.size());
    Put64(rh, s.record.size());
    out.write(reinterpret_cast<const char*>(rh.data()), static_cast<std::streamsize>(rh.size()));
    out.write(reinterpret_cast<const char*>(s.data.data()),
              static_cast<std::streamsize>(s.data.size()));
    out.write(reinterpret_cast<const char*>(s.record.data()),
              static_cast<std::streamsize>(s.record.size()));
  }
  out.close();
  return !out.fail();
}

bool Flash::Load(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return false;
  }
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  if (size < 0) {
    return false;
  }
  in.seekg(0, std::ios::beg);
  // Every length the file gives is checked against what is left of it and against
  // the range it claims to fill before anything is allocated.
  uint64_t left = static_cast<uint64_t>(size);

  uint8_t header[kFileHeaderBytes];
  if (left < sizeof header || !ReadExactly(in, header, sizeof header)) {
    return false;
  }
  left -= sizeof header;
  if (!std::equal(kFileMagic, kFileMagic + 4, header) || Get16(header + 4) != kFileVersion ||
      Get32(header + 8) != stores_.size()) {
    return false;
  }

  std::vector<Store> loaded = stores_;
  for (Store& s : loaded) {
    uint8_t rh[kRangeHeaderBytes];
    if (left < sizeof rh || !ReadExactly(in, rh, sizeof rh)) {
      return false;
    }
    left -= sizeof rh;
    const uint64_t stored = Get64(rh + 8);
    const uint64_t record = Get64(rh + 16);
    if (Get32(rh) != s.start || Get32(rh + 4) != s.end || stored > s.bytes || record > s.bytes ||
        record > stored || stored + record > left) {
      return false;
    }
    s.data.assign(stored, 0);
    s.record.assign(record, 0);
    if (!ReadExactly(in, s.data.data(), stored) || !ReadExactly(in, s.record.data(), record)) {
      return false;
    }
    left -= stored + record;
  }
  if (left != 0) {
    return false;
  }
  stores_ = std::move(loaded);
  return true;
}

}  // namespace vboard::detail
