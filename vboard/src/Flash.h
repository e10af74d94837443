// The board's flash: one store per configured range. Only the bytes up to the last
// one programmed are kept; everything beyond reads erased (0xFF), so a board of many
// megabytes costs nothing until it is written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "vboard/Board.h"

namespace vboard::detail {

class Flash {
 public:
  explicit Flash(const std::vector<Range>& ranges);

  size_t Count() const { return stores_.size(); }
  uint64_t RangeBytes(size_t index) const { return stores_[index].bytes; }

  // Starts a write sequence: the range becomes erased, its record empty, and it stays
  // unverifiable until the sequence reaches its end.
  void Erase(size_t index);
  // The range's write sequence reached its end: what it wrote can be verified.
  void Complete(size_t index) { stores_[index].complete = true; }
  // Programs `length` bytes right after what the current sequence wrote so far.
  // The caller has checked that they fit into the range.
  void Append(size_t index, const uint8_t* bytes, size_t length);
  // Bytes written by the range's last write sequence.
  uint64_t WrittenBytes(size_t index) const { return stores_[index].record.size(); }
  // The stored bytes from the range's start; everything beyond reads 0xFF.
  const std::vector<uint8_t>& Stored(size_t index) const { return stores_[index].data; }

  std::vector<uint8_t> Image(size_t index) const;
  void Flip(size_t index, uint64_t offset);
  // True while the range is exactly what its last write sequence left, and that
  // sequence reached its end: the bytes it wrote, erased beyond.
  bool HoldsLastWrite(size_t index) const;

  // The flash file's bytes.
  std::vector<uint8_t> Serialize() const;
  // All or nothing: a file that does not fit these ranges leaves the flash unchanged,
  // and *error says what is wrong with it.
  bool Parse(const std::vector<uint8_t>& file, std::string* error);

 private:
  struct Store {
    uint32_t start = 0;
    uint32_t end = 0;
    uint64_t bytes = 0;
    std::vector<uint8_t> data;    // flash content from the range's start
    std::vector<uint8_t> record;  // what the last write sequence wrote
    bool complete = true;         // that sequence reached its end (or there was none)
  };
  std::vector<Store> stores_;
};

}  // namespace vboard::detail
