// The manager's window handlers. Each receives the application record and runs on the
// main thread; the logic they call lives in the core.
#pragma once

#include <functional>
#include <string>

#include "app.h"
#include "choice.h"
#include "transfer.h"

struct TableEvent;

// Start-up and shutdown.
App* app_create();
void app_destroy(App** app);
Layout* build_panel(App* app);
void window_resized(App* app, float width, float height);
void window_closed(App* app);

// Board list and slot table.
void refresh_boards(App* app);
void select_board(App* app);
void fill_slots(App* app);
void slot_cell_data(App* app, TableEvent* event);
void slot_selected(App* app);
void update_actions(App* app, const uint8_t* slot_type, const uint64_t* slot_size,
                    const uint8_t* file_type, const uint64_t* file_size);
// Switches the control groups to one of the window states named in choice.h.
void enable_groups(App* app, const groups_t& groups);
// A board was plugged or unplugged: the list is read again at once when no task runs,
// else when the task has ended. The selected board stays selected while it is there.
void devices_changed(App* app);
// Runs the refresh a change during a task left waiting; the status line then tells of
// the task and the list together.
void follow_boards_after_task(App* app);

// File inspection.
void inspect_file(App* app, const char* path);
void path_changed(App* app);
void browse_file(App* app);
// A file dropped on the window: as if its path had been typed.
void file_dropped(App* app, const char* path);
// On the status line: why "Upload" is disabled for the chosen file and slot, or that
// it is ready; nothing before a file was chosen.
void report_upload_rule(App* app);

// Transfer tasks.
void remove_slot(App* app);
void verify_slot(App* app);
void upload_clicked(App* app);
void upload_progress(_upload_t* record);
void upload_end(_upload_t* record, uint32_t result);
void verify_end(_verify_t* record, uint32_t result);

// Tells the user how an action that did not succeed ended (standard error, and the
// window's status line).
void report_status(App* app, const char* text);
// The status line only: what an action did, or why "Upload" is disabled.
void show_status(App* app, const char* text);
// One more sentence after the last one, on the status line.
void report_status_more(App* app, const char* text);
// The last text reported (for tests).
const std::string& last_reported_status();

// Frees the task records, waiting for a running task first (for the program's end).
void free_task_records();
// The records of the last launches, or null before the first (for tests).
const _upload_t* upload_record();
const _verify_t* verify_record();

// Where "Refresh" gets its device-link factory: LumoRpcCreate(LUMORPC_VERSION) unless
// replaced. An empty function restores it.
using BoardFactory = std::function<LumoRpc*()>;
void set_board_factory(BoardFactory factory);
LumoRpc* create_board_factory();

// The cells that enable_groups and update_actions switch.
inline constexpr int kActionRow = 2;  // row of layout_main holding layout_actions
