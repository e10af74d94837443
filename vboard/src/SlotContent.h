// What a slot reports about its content, read from the headers of what was written
// into it: the same fields a host finds in the firmware, soundbank and preset files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vboard::detail {

struct SlotReport {
  std::string version;  // 8-bit text
  std::string name;     // 8-bit text
  uint32_t lengthWords = 0;
};

// `stored` is the range's content from its start; bytes beyond it were not written
// and read as 0, as fields beyond a file's end do for the host. `writtenBytes` is what
// the last write sequence wrote. A slot without recognised content reports nothing.
SlotReport DescribeSlot(const std::vector<uint8_t>& stored, uint16_t chunkWords,
                        uint64_t writtenBytes);

}  // namespace vboard::detail
