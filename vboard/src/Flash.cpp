/*
 * Keeps each range as two byte vectors, its present content and a record of what the last write
 * sequence wrote, and turns all ranges into one file image and back. A sequence runs Erase, then
 * Append as often as needed, then Complete; HoldsLastWrite later compares the two vectors, so a
 * byte changed by Flip shows as a mismatch. Content past the end of the data vector counts as
 * erased, and whatever needs those bytes fills them in as 0xFF. Serialize and Parse share one
 * field layout, so a change to one has to be matched in the other.
 */
#include "Flash.h"

#include <algorithm>
#include <cstdio>

#include "LittleEndian.h"

namespace vboard::detail {
namespace {

constexpr uint8_t kErased = 0xFF;
constexpr char kFileMagic[4] = {'V', '7', 'F', 'L'};
// Version 1 had no flags: every range counted as complete.
constexpr uint16_t kFileVersion = 2;
constexpr size_t kFileHeaderBytes = 12;     // magic, version, reserved, range count
constexpr size_t kRangeHeaderBytesV1 = 24;  // start, end, stored bytes, record bytes
constexpr size_t kRangeHeaderBytes = 32;    // the same, flags, reserved
constexpr uint32_t kFlagComplete = 1;       // the last write sequence reached its end

std::string Hex(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%X", v);
  return text;
}

}  // namespace

Flash::Flash(const std::vector<Range>& ranges) {
  stores_.reserve(ranges.size());
  for (const Range& r : ranges) {
    Store s;
    s.start = r.start;
    s.end = r.end;
    // An address counts a 16-bit word, so 0x10000 addresses make 0x20000 bytes. The cast widens
    // before the doubling, which could otherwise wrap in 32 bits. An end at or below the start
    // gives a range of no bytes.
    s.bytes = r.end > r.start ? (static_cast<uint64_t>(r.end) - r.start) * 2 : 0;
    stores_.push_back(std::move(s));
  }
}

void Flash::Erase(size_t index) {
  Store& s = stores_[index];
  s.data.clear();
  // clear() keeps the capacity; this asks for the memory back as well.
  s.data.shrink_to_fit();
  s.record.clear();
  s.record.shrink_to_fit();
  s.complete = false;
}

void Flash::Append(size_t index, const uint8_t* bytes, size_t length) {
  Store& s = stores_[index];
  // The record's length is the write position, not the data's, because Flip may have lengthened
  // the data. With 4 bytes recorded and byte 9 flipped, data holds 10 bytes, yet the next write
  // belongs at 4.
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
  // The copy fits because data stays within s.bytes: Flip and Parse check that themselves, Append
  // relies on its caller.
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
  // Inverts all eight bits, so an erased byte becomes 0x00 and a second flip at the same offset
  // restores it.
  s.data[offset] ^= 0xFF;
}

bool Flash::HoldsLastWrite(size_t index) const {
  const Store& s = stores_[index];
  // The comparison has no end for data, so data must be at least as long as the record. Append
  // grows both together and Parse refuses a longer record. A range never written has both empty
  // and passes.
  if (!s.complete || !std::equal(s.record.begin(), s.record.end(), s.data.begin())) {
    return false;
  }
  return std::all_of(s.data.begin() + static_cast<std::ptrdiff_t>(s.record.size()), s.data.end(),
                     [](uint8_t b) { return b == kErased; });
}

std::vector<uint8_t> Flash::Serialize() const {
  // Constructed from the magic rather than inserted into an empty vector: GCC 12
  // misreads the insert under -O2 with ThreadSanitizer as an overflow.
  std::vector<uint8_t> file(kFileMagic, kFileMagic + 4);
  Put16(file, kFileVersion);
  Put16(file, 0);
  Put32(file, static_cast<uint32_t>(stores_.size()));
  for (const Store& s : stores_) {
    Put32(file, s.start);
    Put32(file, s.end);
    Put64(file, s.data.size());
    Put64(file, s.record.size());
    Put32(file, s.complete ? kFlagComplete : 0);
    Put32(file, 0);
    file.insert(file.end(), s.data.begin(), s.data.end());
    file.insert(file.end(), s.record.begin(), s.record.end());
  }
  return file;
}

bool Flash::Parse(const std::vector<uint8_t>& file, std::string* error) {
  // Every length the file gives is checked against what is left of it and against
  // the range it claims to fill before anything is allocated.
  auto fail = [&](std::string why) {
    *error = std::move(why);
    return false;
  };
  if (file.empty()) {
    return fail("is empty");
  }
  if (file.size() < kFileHeaderBytes) {
    return fail("is too short for a flash file (" + std::to_string(file.size()) + " bytes)");
  }
  const uint8_t* at = file.data();
  uint64_t left = file.size();
  if (!std::equal(kFileMagic, kFileMagic + 4, at)) {
    return fail("is not a flash file (it does not begin with \"V7FL\")");
  }
  const uint16_t version = Get16(at + 4);
  if (version != 1 && version != kFileVersion) {
    return fail("is of flash file version " + std::to_string(version) +
                "; this board reads versions 1 and 2");
  }
  const uint32_t count = Get32(at + 8);
  if (count != stores_.size()) {
    return fail("holds " + std::to_string(count) + " ranges; the board has " +
                std::to_string(stores_.size()));
  }
  at += kFileHeaderBytes;
  left -= kFileHeaderBytes;
  const size_t rangeHeader = version == 1 ? kRangeHeaderBytesV1 : kRangeHeaderBytes;

  // Works on a copy, so that a return halfway through the ranges leaves stores_ as it was. The
  // copy also brings the start, end and size that the file is checked against.
  std::vector<Store> loaded = stores_;
  for (size_t i = 0; i < loaded.size(); ++i) {
    Store& s = loaded[i];
    const std::string range = "range " + std::to_string(i + 1);
    if (left < rangeHeader) {
      return fail("ends inside the header of " + range);
    }
    const uint32_t start = Get32(at);
    const uint32_t end = Get32(at + 4);
    const uint64_t stored = Get64(at + 8);
    const uint64_t record = Get64(at + 16);
    // A version 1 header ends after 24 bytes; reading flags there would take in content instead.
    const uint32_t flags = version == 1 ? kFlagComplete : Get32(at + 24);
    if (start != s.start || end != s.end) {
      return fail(range + " spans " + Hex(start) + "-" + Hex(end) + " in the file; the board's " +
                  Hex(s.start) + "-" + Hex(s.end));
    }
    if (stored > s.bytes) {
      return fail(range + " stores " + std::to_string(stored) + " bytes; the range holds " +
                  std::to_string(s.bytes));
    }
    if (record > stored) {
      return fail(range + " records more bytes (" + std::to_string(record) + ") than it stores (" +
                  std::to_string(stored) + ")");
    }
    if ((flags & ~kFlagComplete) != 0) {
      return fail(range + " has unknown flags " + Hex(flags));
    }
    at += rangeHeader;
    left -= rangeHeader;
    // The sum cannot wrap, because the checks above already bound stored by the range and record
    // by stored. Unchecked, a record of 2^64 - 1 plus 1 stored byte would add up to 0 and pass.
    if (stored + record > left) {
      return fail("ends inside the contents of " + range + " (" +
                  std::to_string(stored + record - left) + " bytes missing)");
    }
    s.data.assign(at, at + stored);
    s.record.assign(at + stored, at + stored + record);
    s.complete = (flags & kFlagComplete) != 0;
    at += stored + record;
    left -= stored + record;
  }
  if (left != 0) {
    return fail("has " + std::to_string(left) + " bytes after its last range");
  }
  stores_ = std::move(loaded);
  return true;
}

}  // namespace vboard::detail
