// Texts that a board sends as UTF-16LE inside a response payload.
#pragma once

#include <cstddef>
#include <cstdint>

// Converts the UTF-16LE string at payload[offset] to UTF-8 in out (out_size bytes,
// always terminated). Stops at a NUL character, after max_chars characters, at the end
// of the payload, or when the next character no longer fits; a character is never cut
// in half. Unpaired surrogates become U+FFFD. Returns the bytes written.
size_t utf16_payload_text(const uint8_t* payload, size_t payload_bytes, size_t offset,
                          size_t max_chars, char* out, size_t out_size);
