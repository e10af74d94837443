// The transfer work on one slot: the upload's write sequence and the verification,
// which run on a worker thread, and the removal. None of them touches a widget, so
// they can run without a window.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "app.h"

// Upload results, as upload_work returns them. Nothing is sent for the codes 1 to 12,
// 19 and 20; after_upload says what each one asks of the slot.
//   0      the whole file was written and the board answered every step with 0
//   1-11   the file service's failure code of the open, the first read, the rewind or
//          the size query
inline constexpr uint32_t FILE_OK = 12;               // the file is empty
inline constexpr uint32_t UPLOAD_NOT_CONNECTED = 13;  // the connection is not usable
inline constexpr uint32_t UPLOAD_BAD_SLOT = 14;       // no such range on the board
// Stopped by the user, or a block read delivered nothing (the file shrank).
inline constexpr uint32_t UPLOAD_STOPPED = 15;
// A block read failed with an error; the record's file_code holds the service's code.
inline constexpr uint32_t UPLOAD_READ_FAILED = 16;
// The board answered Begin, a Write, End or Finish with a non-zero status.
inline constexpr uint32_t UPLOAD_BOARD_REFUSED = 17;
// An exchange of the write sequence failed: the connection has latched.
inline constexpr uint32_t UPLOAD_LINK_FAILED = 18;
// The file no longer fits the slot (it grew since it was inspected).
inline constexpr uint32_t UPLOAD_TOO_LARGE = 19;
// The board's chunk size cannot carry the file: no data at all (0 words), more than a
// request can announce, or a last chunk that would pass the slot's end.
inline constexpr uint32_t UPLOAD_BAD_CHUNK = 20;

// Verify results, as verify_work returns them: 0 passed; the board's own non-zero
// status word, or one of these (a board status of the same value reads the same).
inline constexpr uint32_t VERIFY_NOT_CONNECTED = 1;
inline constexpr uint32_t VERIFY_BAD_SLOT = 2;
inline constexpr uint32_t VERIFY_CALL_FAILED = 0xFFFC;  // the exchange failed and latched

// Removal results, as remove_slot_content returns them.
inline constexpr uint32_t REMOVE_OK = 0;
inline constexpr uint32_t REMOVE_NOT_CONNECTED = 1;  // nothing sent
inline constexpr uint32_t REMOVE_BAD_SLOT = 2;       // nothing sent
inline constexpr uint32_t REMOVE_REFUSED = 3;        // the board answered a non-zero status
inline constexpr uint32_t REMOVE_LINK_FAILED = 4;    // an exchange failed and latched

// What a task's result asks of its slot afterwards.
enum class after_task {
  keep,               // the slot holds what it held, or the whole new content
  clear,              // the slot may be half-written or failed its check: remove it
  reopen_then_clear,  // as clear, but the connection latched: open the board again first
};
// The one place that decides it. Every upload that began writing and did not write the
// whole file clears its slot, whatever broke it; a verification clears on any non-zero
// result.
after_task after_upload(uint32_t result);
after_task after_verify(uint32_t result);

// One line for the user about a result; null for success.
const char* upload_result_text(uint32_t result);
const char* verify_result_text(uint32_t result);
const char* remove_result_text(uint32_t result);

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
  uint32_t file_code;           // the failed block read's code with UPLOAD_READ_FAILED
};

struct _verify_t {
  App* app;
  uint8_t board_index;
  uint8_t slot_index;
};

// Worker-thread functions of the two tasks. They touch only the board and the record,
// never a widget.
uint32_t upload_work(_upload_t* record);
uint32_t verify_work(_verify_t* record);

// Zeroes the slot's first block: Begin, one zero block when Begin succeeded (only the
// chunks that fit in the slot), End, Finish. Nothing is sent when the connection is not
// usable or the slot is not below the range count (the window then does not refresh).
uint32_t remove_slot_content(App* app, uint8_t board, uint8_t slot);
