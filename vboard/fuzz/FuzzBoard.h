// The board both targets fuzz: small ranges, so that a whole range costs little, and
// the odd ones a table may hold (an empty range sharing a start, an inverted one).
#pragma once

#include <cstdint>

#include "RawWire.h"

inline vboard::BoardConfig FuzzBoardConfig(uint16_t chunkWords = 64) {
  vboard::BoardConfig config;
  config.chunkWords = chunkWords;
  config.ranges = {
      {0x000000, 0x010000, 1, "Firmware"},   {0x010000, 0x010000, 18, "Empty"},
      {0x010000, 0x020000, 18, "Soundbank"}, {0x020000, 0x030000, 0, "Preset 1"},
      {0x040000, 0x030000, 0, "Inverted"},
  };
  return config;
}
