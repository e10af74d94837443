// Board list, slot table and the enabling of the window's control groups.
#include <string>
#include <vector>

#include "Controls.h"
#include "Layout.h"
#include "TableView.h"
#include "TaskService.h"
#include "manager.h"
#include "slot_table.h"
#include "status.h"

namespace {

// Holds the replacement set by set_board_factory. The static is built empty on the first call, and
// create_board_factory reads an empty function as no replacement.
BoardFactory& factory_override() {
  static BoardFactory f;
  return f;
}

uint8_t current_board(const App* app) {
  return selected_board(app, app->popup_boards->selected());
}

// Left leaves the switch for the shared return, which also catches a value outside the three
// cases.
Align to_align(cell_align a) {
  switch (a) {
    case cell_align::center:
      return Align::center;
    case cell_align::right:
      return Align::right;
    case cell_align::left:
      break;
  }
  return Align::left;
}

// Who a board is, beyond its place in the list: a board plugged in elsewhere or after
// another keeps it.
// A board whose connection could not be opened again has none left.
std::string board_identity(LumoRpc::UsbDevice* device) {
  if (device == nullptr) {
    return {};
  }
  // A std::string must not be built from a null pointer, so a missing text counts as empty. Two
  // boards of one model without serial numbers therefore get equal identities, and follow_boards
  // takes the first match.
  auto text = [](const char* s) { return std::string(s == nullptr ? "" : s); };
  return std::to_string(device->GetVendorId()) + ":" + std::to_string(device->GetProductId()) +
         ":" + text(device->GetSerialNumber()) + ":" + text(device->GetProduct());
}

// Reads the list again and selects the board that was selected, and its slot, if the
// board is still there. True when it was selected and is gone.
bool follow_boards(App* app) {
  // Identity and rows are taken before refresh_boards, which reads the device list anew and,
  // through select_board, clears the table's selection.
  const uint8_t before = current_board(app);
  const std::string identity =
      before == NO_INDEX ? std::string() : board_identity(app->devices[before]);
  const std::vector<uint32_t> rows = app->table_slots->selected_rows();
  app->boards_changed = false;
  refresh_boards(app);
  if (before == NO_INDEX) {
    return false;
  }
  // An empty identity skips the search, so a board without a connection never matches another one;
  // it counts as gone.
  for (uint32_t i = 0; i < app->board_count && !identity.empty(); ++i) {
    if (board_identity(app->devices[i]) != identity) {
      continue;
    }
    // refresh_boards has already selected and read entry 0. A board found at index 1, say, still
    // needs its own firmware text and slots loaded.
    if (i != 0) {
      app->popup_boards->select(static_cast<int>(i));
      select_board(app);
    }
    // The row comes back only if the slot count still covers it: with 4 slots, row 3 is restored
    // and row 4 is not. select_board reset the choice to TYPE_NONE and size 0, so the slot's real
    // values are passed again.
    if (!rows.empty() && rows.front() < app->slot_count) {
      app->table_slots->select_row(rows.front());
      uint8_t type = TYPE_NONE;
      uint64_t size = 0;
      slot_choice(app, rows.front(), &type, &size);
      update_actions(app, &type, &size, nullptr, nullptr);
    }
    return false;
  }
  return true;
}

}  // namespace

void devices_changed(App* app) {
  // The device-link objects are the task's while it runs.
  if (tasks::pending() > 0) {
    app->boards_changed = true;
    return;
  }
  // The text is shown after follow_boards because refresh_boards writes its own status line.
  const bool lost = follow_boards(app);
  show_status(app, boards_changed_text(app->board_count, lost).c_str());
}

// verify_end and upload_end call this last: settle_slot still uses the record's board index, which
// a new list could give to another board. Several changes during one task lead to a single
// refresh.
void follow_boards_after_task(App* app) {
  if (!app->boards_changed) {
    return;
  }
  const bool lost = follow_boards(app);
  report_status_more(app, boards_changed_text(app->board_count, lost).c_str());
}

void set_board_factory(BoardFactory factory) {
  factory_override() = std::move(factory);
}

LumoRpc* create_board_factory() {
  if (factory_override()) {
    return factory_override()();
  }
  return LumoRpcCreate(LUMORPC_VERSION);
}

void refresh_boards(App* app) {
  enable_groups(app, GROUPS_REFRESHING);
  app->popup_boards->select(0);
  app->popup_boards->remove_all();
  refresh_devices(app, create_board_factory());
  for (uint32_t i = 0; i < app->board_count; ++i) {
    char text[48];
    board_entry_text(i, app->board_count, app->devices[i]->GetProduct(), text);
    app->popup_boards->append(text);
  }
  // Runs before enable_groups, since its update_actions switches the action and upload cells
  // itself and the group state must have the last word.
  select_board(app);
  enable_groups(app, groups_after_refresh(app->board_count > 0));
  show_status(app, boards_found_text(app->board_count).c_str());
}

// The firmware boxes are emptied first, so with no board, or after a failed read, they don't keep
// the previous board's text.
void select_board(App* app) {
  app->edit_fw_name->set_text("");
  app->edit_fw_version->set_text("");
  uint8_t board = current_board(app);
  if (board != NO_INDEX) {
    char name[64];
    char version[8];
    if (read_device_info(app->devices[board], name, version)) {
      app->edit_fw_name->set_text(name);
      app->edit_fw_version->set_text(version);
    }
  }
  fill_slots(app);
  app->table_slots->clear_selection();
  app->table_slots->refresh();
  // Resets the remembered slot, so that one chosen on the previous board no longer decides which
  // actions are enabled.
  const uint8_t none = TYPE_NONE;
  const uint64_t zero = 0;
  update_actions(app, &none, &zero, nullptr, nullptr);
}

void fill_slots(App* app) {
  fill_slots_for(app, current_board(app));
}

// The table pulls its content through here: a RowCount event gets the number of rows, and any
// other kind is answered as a request for one cell.
void slot_cell_data(App* app, TableEvent* event) {
  if (event->kind == TableEvent::RowCount) {
    event->rows = slot_row_count(app);
    return;
  }
  cell_t cell = slot_cell_data_for(app, event->column, event->row);
  event->text = cell.text;
  event->align = to_align(cell.align);
}

// Only the first selected row counts. An empty selection leaves the remembered choice as it was.
void slot_selected(App* app) {
  std::vector<uint32_t> rows = app->table_slots->selected_rows();
  if (rows.empty()) {
    return;
  }
  uint8_t type = TYPE_NONE;
  uint64_t size = 0;
  slot_choice(app, rows.front(), &type, &size);
  update_actions(app, &type, &size, nullptr, nullptr);
  report_upload_rule(app);
}

void update_actions(App* app, const uint8_t* slot_type, const uint64_t* slot_size,
                    const uint8_t* file_type, const uint64_t* file_size) {
  // The choice is updated first because both enabled states below are worked out from it.
  choice_update(slot_type, slot_size, file_type, file_size);
  app->layout_main->enable_cell(0, kActionRow, choice_actions_enabled());
  app->layout_file->enable_cell(1, 1, choice_upload_enabled());
}

void enable_groups(App* app, const groups_t& groups) {
  for (int c = 0; c < 3; ++c) {
    app->layout_board->enable_cell(c, 0, groups.boards);
  }
  app->layout_board->enable_cell(3, 0, groups.refresh);
  app->layout_main->enable_cell(0, 1, groups.table);
  app->layout_file->enable_cell(0, 0, groups.file);
  app->layout_file->enable_cell(1, 0, groups.file);
  app->layout_file->enable_cell(0, 1, groups.file);
  // With all three groups on, the remembered choice decides on the actions and the upload.
  // Otherwise the actions are off and groups.upload alone sets the upload cell, whose button
  // serves as "Abort" during an upload.
  if (groups.boards && groups.table && groups.file) {
    update_actions(app, nullptr, nullptr, nullptr, nullptr);
  } else {
    app->layout_main->enable_cell(0, kActionRow, false);
    app->layout_file->enable_cell(1, 1, groups.upload);
  }
}
