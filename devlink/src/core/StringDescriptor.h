// A raw USB string descriptor as the 8-bit text a board's identity keeps.
#pragma once

#include <cstdint>

namespace devlink_usb {

inline constexpr uint8_t kStringDescriptorType = 3;
// A length byte allows at most 126 characters, so the text and its NUL always fit.
inline constexpr uint32_t kStringTextSize = 128;

// Keeps the low byte of each UTF-16LE code unit. `received` is how many bytes of
// `descriptor` actually arrived; the length byte may claim more, and only code
// units that arrived count. False (no string) for a descriptor shorter than its
// header, a length byte of 2 or less, or a type other than string.
inline bool DecodeStringDescriptor(const uint8_t* descriptor, uint32_t received,
                                   char (&text)[kStringTextSize]) {
  if (received < 2 || descriptor[0] <= 2 || descriptor[1] != kStringDescriptorType) {
    return false;
  }
  uint32_t characters = (descriptor[0] - 2u) / 2u;
  const uint32_t available = (received - 2u) / 2u;
  if (characters > available) {
    characters = available;
  }
  for (uint32_t k = 0; k < characters; ++k) {
    text[k] = static_cast<char>(descriptor[2 + 2 * k]);
  }
  text[characters] = '\0';
  return true;
}

}  // namespace devlink_usb
