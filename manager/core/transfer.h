// The transfer work on one slot: the upload's write sequence and the verification,
// which run on a worker thread, and the removal. None of them touches a widget, so
// they can run without a window.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "app.h"

// Upload results (besides the file service's codes 1 to 12).
inline constexpr uint32_t FILE_OK = 12;
inline constexpr uint32_t UPLOAD_NOT_CONNECTED = 13;
inline constexpr uint32_t UPLOAD_BAD_SLOT = 14;
inline constexpr uint32_t UPLOAD_STOPPED = 15;
// Verify results (besides 0 and the board's own non-zero status).
inline constexpr uint32_t VERIFY_NOT_CONNECTED = 1;
inline constexpr uint32_t VERIFY_BAD_SLOT = 2;
inline constexpr uint32_t VERIFY_CALL_FAILED = 0xFFFC;

// Block of every write: 32 chunks of the board's chunk size.
inline constexpr uint32_t BLOCK_CHUNKS = 32;

// The progress fraction of a file under 65,536 words: the bar shows its animation.
inline constexpr float NO_FRACTION = -1.0f;

struct _upload_t {
  App* app;
  uint8_t board_index;
  uint8_t slot_index;
  std::string path;
  bool running;
  std::atomic<bool> stop;       // set by the main thread or by the work
  std::atomic<float> fraction;  // 0 to 1, or NO_FRACTION; written by the work
};

struct _verify_t {
  App* app;
  uint8_t board_index;
  uint8_t slot_index;
};

// The file no longer fits the slot (it grew since it was inspected), or the board's
// chunk size cannot carry it: refused before Begin, nothing is sent. It shares the
// file service's "other failure" code, so no removal follows and the slot keeps what
// it held.
inline constexpr uint32_t UPLOAD_REFUSED = 11;

// Worker-thread functions of the two tasks. They touch only the board and the record,
// never a widget.
uint32_t upload_work(_upload_t* record);
uint32_t verify_work(_verify_t* record);

// Zeroes the slot's first block: Begin, one zero block when Begin succeeded, End,
// Finish. False, with nothing sent, when the connection is not usable or the slot is
// not below the range count (the window then does not refresh).
bool remove_slot_content(App* app, uint8_t board, uint8_t slot);
