// Upload, verification and removal on the selected slot.
#include <cstdio>
#include <string>
#include <vector>

#include "Controls.h"
#include "Heap.h"
#include "TableView.h"
#include "TaskService.h"
#include "manager.h"
#include "slot_table.h"
#include "status.h"

namespace {

// One of each per run, reused by every later launch of its kind.
_upload_t* upload_task = nullptr;
_verify_t* verify_task = nullptr;

constexpr float kUploadInterval = 0.1f;

// The selected board and the table's first selected row; false when either is none.
bool take_target(const App* app, uint8_t* board, uint8_t* slot) {
  *board = selected_board(app, app->popup_boards->selected());
  std::vector<uint32_t> rows = app->table_slots->selected_rows();
  *slot = rows.empty() ? NO_INDEX : static_cast<uint8_t>(rows.front());
  return *board != NO_INDEX && *slot != NO_INDEX;
}

// After every action: the board's own view of its slots, and the window usable again.
void reread_slots(App* app) {
  fill_slots(app);
  app->table_slots->refresh();
  enable_groups(app, GROUPS_IDLE);
}

void stop_bar(App* app) {
  app->progress->set_indeterminate(false);
  app->progress->set_value(0.0f);
}

std::string& last_status() {
  static std::string text;
  return text;
}

// The removal of the selected slot; the window is read again unless nothing was sent.
uint32_t remove_selected(App* app) {
  uint8_t board = NO_INDEX;
  uint8_t slot = NO_INDEX;
  if (!take_target(app, &board, &slot)) {
    return REMOVE_BAD_SLOT;
  }
  uint32_t result = remove_slot_content(app, board, slot);
  if (result != REMOVE_NOT_CONNECTED && result != REMOVE_BAD_SLOT) {
    reread_slots(app);
  }
  return result;
}

void report_result(App* app, const char* text) {
  if (text != nullptr) {
    report_status(app, text);
  }
}

// Before a task's end reads the table again: a board whose connection latched is
// opened again, so that the table shows what the board holds and a half-written slot
// can still be cleared; the firmware boxes show what the board answers now. False
// when the board could not be reached again.
bool reach_again(App* app, uint8_t board, after_task after) {
  if (after != after_task::reopen_then_clear) {
    return true;
  }
  const bool reached = reopen_board(app, board);
  char name[64];
  char version[8];
  read_device_info(app->devices[board], name, version);
  app->edit_fw_name->set_text(name);
  app->edit_fw_version->set_text(version);
  return reached;
}

// After the table was read again: what the task's result asks of its slot, and the
// user told when the slot could not be cleared.
void settle_slot(App* app, uint8_t board, uint8_t slot, after_task after, bool reached) {
  if (after == after_task::keep) {
    return;
  }
  if (!reached) {
    report_status(app,
                  "The board could not be reached again: its slot may be half-written. "
                  "Press \"Refresh\" once it is back.");
    return;
  }
  const uint32_t removed = remove_slot_content(app, board, slot);
  if (removed != REMOVE_NOT_CONNECTED && removed != REMOVE_BAD_SLOT) {
    reread_slots(app);
  }
  if (removed == REMOVE_OK) {
    report_status_more(app, cleared_text(slot + 1u).c_str());
  } else {
    report_status(
        app,
        (std::string("The slot could not be cleared: ") + remove_result_text(removed)).c_str());
  }
}

}  // namespace

void report_status(App* app, const char* text) {
  std::fprintf(stderr, "%s\n", text);
  show_status(app, text);
}

void show_status(App* app, const char* text) {
  last_status() = text;
  if (app != nullptr && app->label_status != nullptr) {
    app->label_status->set_text(text);
    // The whole sentence where the line is too narrow for it.
    app->label_status->set_tooltip(text);
  }
}

void report_status_more(App* app, const char* text) {
  show_status(app, (last_status() + " " + text).c_str());
}

const std::string& last_reported_status() {
  return last_status();
}

void remove_slot(App* app) {
  std::vector<uint32_t> rows = app->table_slots->selected_rows();
  const uint32_t result = remove_selected(app);
  if (result == REMOVE_OK && !rows.empty()) {
    show_status(app, cleared_text(rows.front() + 1).c_str());
  }
  report_result(app, remove_result_text(result));
}

void verify_slot(App* app) {
  uint8_t board = NO_INDEX;
  uint8_t slot = NO_INDEX;
  if (!take_target(app, &board, &slot)) {
    return;
  }
  if (verify_task == nullptr) {
    verify_task = heap_new<_verify_t>("_verify_t");
  }
  verify_task->app = app;
  verify_task->board_index = board;
  verify_task->slot_index = slot;
  enable_groups(app, GROUPS_VERIFYING);
  app->progress->set_indeterminate(true);
  tasks::launch(verify_task, 0.0f, verify_work, verify_end);
}

void verify_end(_verify_t* record, uint32_t result) {
  App* app = record->app;
  stop_bar(app);
  const after_task after = after_verify(result);
  const bool reached = reach_again(app, record->board_index, after);
  reread_slots(app);
  if (result == 0) {
    show_status(app, verified_text(record->slot_index + 1u).c_str());
  }
  report_result(app, verify_result_text(result));
  settle_slot(app, record->board_index, record->slot_index, after, reached);
  follow_boards_after_task(app);
}

void upload_clicked(App* app) {
  if (upload_task != nullptr && upload_task->running) {
    upload_task->stop.store(true);
    return;
  }
  uint8_t board = NO_INDEX;
  uint8_t slot = NO_INDEX;
  if (!take_target(app, &board, &slot)) {
    return;
  }
  if (upload_task == nullptr) {
    upload_task = heap_new<_upload_t>("_upload_t");
  }
  upload_task->app = app;
  upload_task->path = app->edit_path->text_utf8();
  upload_task->board_index = board;
  upload_task->slot_index = slot;
  upload_task->running = true;
  upload_task->stop.store(false);
  upload_task->fraction.store(0.0f);
  upload_task->file_code = 0;
  app->button_upload->set_caption("Abort");
  enable_groups(app, GROUPS_UPLOADING);
  tasks::launch(upload_task, kUploadInterval, upload_work, upload_progress, upload_end);
}

void upload_progress(_upload_t* record) {
  float fraction = record->fraction.load();
  ProgressBar* bar = record->app->progress;
  if (fraction < 0.0f) {
    bar->set_indeterminate(true);
  } else {
    bar->set_indeterminate(false);
    bar->set_value(fraction);
  }
}

void upload_end(_upload_t* record, uint32_t result) {
  App* app = record->app;
  stop_bar(app);
  app->button_upload->set_caption("Upload");
  const after_task after = after_upload(result);
  const bool reached = reach_again(app, record->board_index, after);
  reread_slots(app);
  record->stop.store(false);
  record->running = false;
  if (result == 0) {
    const int board = record->board_index;
    show_status(app, uploaded_text(record->path.c_str(), record->slot_index + 1u,
                                   app->popup_boards->entry_text(board).c_str())
                         .c_str());
  }
  report_result(app, upload_result_text(result));
  settle_slot(app, record->board_index, record->slot_index, after, reached);
  follow_boards_after_task(app);
}

void free_task_records() {
  if (upload_task != nullptr && upload_task->running) {
    upload_task->stop.store(true);
  }
  tasks::finish_all();
  heap_delete(&upload_task, "_upload_t");
  heap_delete(&verify_task, "_verify_t");
}

const _upload_t* upload_record() {
  return upload_task;
}
const _verify_t* verify_record() {
  return verify_task;
}
