/*
 * Walks a payload two bytes at a time, folds surrogate pairs into one code point and appends each
 * as one to four UTF-8 bytes. unit_at checks no bounds, so utf16_payload_text has to prove that
 * two bytes remain before each call. Nothing is kept between calls, and the caller owns both
 * buffers.
 */
#include "utf16_text.h"

namespace {

uint16_t unit_at(const uint8_t* payload, size_t at) {
  return static_cast<uint16_t>(payload[at] | (payload[at + 1] << 8));
}

size_t utf8_encode(uint32_t cp, char* buf) {
  if (cp < 0x80) {
    buf[0] = static_cast<char>(cp);
    return 1;
  }
  if (cp < 0x800) {
    buf[0] = static_cast<char>(0xC0 | (cp >> 6));
    buf[1] = static_cast<char>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    buf[0] = static_cast<char>(0xE0 | (cp >> 12));
    buf[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    buf[2] = static_cast<char>(0x80 | (cp & 0x3F));
    return 3;
  }
  buf[0] = static_cast<char>(0xF0 | (cp >> 18));
  buf[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
  buf[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  buf[3] = static_cast<char>(0x80 | (cp & 0x3F));
  return 4;
}

}  // namespace

size_t utf16_payload_text(const uint8_t* payload, size_t payload_bytes, size_t offset,
                          size_t max_chars, char* out, size_t out_size) {
  if (out_size == 0) {
    return 0;
  }
  size_t used = 0;
  out[0] = '\0';
  if (payload == nullptr) {
    return 0;
  }
  size_t at = offset;
  // Testing at against payload_bytes first keeps the unsigned subtraction from wrapping when
  // offset lies past the end. An odd last byte is ignored.
  for (size_t chars = 0; chars < max_chars && at <= payload_bytes && payload_bytes - at >= 2;
       ++chars) {
    uint32_t cp = unit_at(payload, at);
    at += 2;
    if (cp == 0) {
      break;
    }
    if (cp >= 0xD800 && cp <= 0xDBFF && payload_bytes - at >= 2) {
      uint16_t low = unit_at(payload, at);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        at += 2;
      } else {
        // The second unit is not consumed, so the next round reads it as a character of its own.
        cp = 0xFFFD;
      }
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;
    }
    char buf[4];
    size_t n = utf8_encode(cp, buf);
    // The extra 1 keeps room for the terminator.
    if (used + n + 1 > out_size) {
      break;
    }
    for (size_t i = 0; i < n; ++i) {
      out[used++] = buf[i];
    }
  }
  out[used] = '\0';
  return used;
}
