// The chosen file: its path, what it holds, and the Upload rule that follows.
#include <optional>
#include <string>

#include "Controls.h"
#include "FileDialog.h"
#include "inspection.h"
#include "manager.h"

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
