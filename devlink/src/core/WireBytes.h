// Little-endian 16-bit fields, as every multi-byte field on the board's wire is.
#pragma once

#include <cstdint>

namespace devlink_wire {

inline uint16_t ReadLe16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

inline void WriteLe16(uint8_t* p, uint32_t value) {
  p[0] = static_cast<uint8_t>(value);
  p[1] = static_cast<uint8_t>(value >> 8);
}

}  // namespace devlink_wire
