// The chosen file: its path, what it holds, and the Upload rule that follows.
#include <optional>
#include <string>
#include <vector>

#include "Controls.h"
#include "FileDialog.h"
#include "TableView.h"
#include "TaskService.h"
#include "choice.h"
#include "inspection.h"
#include "manager.h"
#include "status.h"

namespace {
// The last inspection, for the status line's reason; none before the first.
std::optional<inspection_t>& chosen_file() {
  static std::optional<inspection_t> file;
  return file;
}
}  // namespace

void inspect_file(App* app, const char* path) {
  app->edit_path->set_text(path);
  app->edit_file_type->set_text("");
  app->edit_file_size->set_text("");
  app->edit_file_name->set_text("");
  app->edit_file_version->set_text("");
  inspection_t found{};
  inspect_path(path, &found);
  if (found.opened) {
    app->edit_file_type->set_text(found.type_text);
    app->edit_file_size->set_text(found.size_text);
    app->edit_file_name->set_text(found.name);
    app->edit_file_version->set_text(found.version);
  }
  update_actions(app, nullptr, nullptr, &found.type, &found.size);
  chosen_file() = found;
  report_upload_rule(app);
}

void report_upload_rule(App* app) {
  if (!chosen_file()) {
    return;
  }
  const choice_t& choice = remembered_choice();
  std::vector<uint32_t> rows = app->table_slots->selected_rows();
  const uint32_t slot = rows.empty() ? 0 : rows.front() + 1;
  show_status(
      app, upload_rule_text(*chosen_file(), slot, choice.chosen_slot_type, choice.chosen_slot_size)
               .c_str());
}

void file_dropped(App* app, const char* path) {
  // Only where the user could have typed it: not while a task runs.
  if (tasks::pending() > 0) {
    return;
  }
  inspect_file(app, path);
}

void path_changed(App* app) {
  std::string path = app->edit_path->text_utf8();
  inspect_file(app, path.c_str());
}

void browse_file(App* app) {
  // The whole path is passed on: a cut one would name another file.
  std::optional<std::string> path = open_file_dialog();
  if (path) {
    inspect_file(app, path->c_str());
  }
}
