// Little-endian fields, as every multi-byte field on the board's wire and in the USB
// descriptors is: the one place the link reads and writes them.
#pragma once

#include <cstdint>

namespace devlink_wire {

inline uint16_t ReadLe16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

inline uint32_t ReadLe32(const uint8_t* p) {
  return static_cast<uint32_t>(ReadLe16(p) | (uint32_t{ReadLe16(p + 2)} << 16));
}

inline void WriteLe16(uint8_t* p, uint32_t value) {
  p[0] = static_cast<uint8_t>(value);
  p[1] = static_cast<uint8_t>(value >> 8);
}

}  // namespace devlink_wire
