// Start-up, the window's content and shutdown.
#include "Window.h"
#include "Controls.h"
#include "Heap.h"
#include "Layout.h"
#include "MainLoop.h"
#include "TableView.h"
#include "TaskService.h"
#include "access.h"
#include "manager.h"
#include "slot_table.h"

namespace {

constexpr const char* kTitle = "V7 Manager v0.91 - Vantorel ROZO";
// Client width less the widths of every column but "Content".
constexpr float kFixedColumnsWidth = 290.0f;
constexpr int kContentColumn = 4;

EditBox* info_box(bool centered) {
  auto* box = new EditBox;
  box->set_read_only(true);
  box->set_centered(centered);
  return box;
}

// One row of controls, 5 apart; a width of 0 leaves the column its natural width.
Layout* spaced_row(std::initializer_list<Control*> controls, std::initializer_list<int> widths) {
  const int n = static_cast<int>(controls.size());
  auto* l = new Layout(n, 1);
  int c = 0;
  for (Control* control : controls) {
    l->set_control(c++, 0, control);
  }
  c = 0;
  for (int width : widths) {
    if (width > 0) {
      l->set_column_width(c, width);
    }
    ++c;
  }
  for (c = 0; c + 1 < n; ++c) {
    l->set_column_margin(c, 5);
  }
  return l;
}

Layout* board_row(App* app) {
  app->popup_boards = new Popup;
  app->popup_boards->on_select = [app] { select_board(app); };
  app->edit_fw_name = info_box(false);
  app->edit_fw_version = info_box(true);
  app->button_refresh = new PushButton("Refresh");
  app->button_refresh->on_click = [app] { refresh_boards(app); };
  Layout* l =
      spaced_row({app->popup_boards, app->edit_fw_name, app->edit_fw_version, app->button_refresh},
                 {160, 0, 35, 60});
  l->set_column_expand2(0, 1, 0.5f);
  return l;
}

TableView* slot_table(App* app) {
  auto* t = new TableView;
  t->set_preferred_size(490, 335);
  t->add_column("", 25, Align::right);
  t->add_column("Slot", 80, Align::left);
  t->add_column("Type", 70, Align::center);
  t->add_column("Max size", 55, Align::right);
  t->add_column("Content", 210, Align::left);
  t->add_column("Version", 50, Align::left);
  t->on_data = [app](TableEvent* event) { slot_cell_data(app, event); };
  t->on_select = [app] { slot_selected(app); };
  return t;
}

Layout* action_row(App* app) {
  app->button_verify = new PushButton("Verify");
  app->button_verify->on_click = [app] { verify_slot(app); };
  app->button_remove = new PushButton("Remove");
  app->button_remove->on_click = [app] { remove_slot(app); };
  app->progress = new ProgressBar;
  app->progress->set_indeterminate(false);
  app->progress->set_value(0.0f);
  Layout* l = spaced_row({app->button_verify, app->button_remove, app->progress}, {60, 60, 0});
  l->set_column_expand(2);
  return l;
}

Layout* file_info_row(App* app) {
  app->edit_file_type = info_box(true);
  app->edit_file_size = info_box(true);
  app->edit_file_name = info_box(false);
  app->edit_file_version = info_box(true);
  Layout* l = spaced_row(
      {app->edit_file_type, app->edit_file_size, app->edit_file_name, app->edit_file_version},
      {75, 60, 0, 45});
  l->set_column_expand(2);
  return l;
}

Layout* file_area(App* app) {
  auto* l = new Layout(2, 3);
  app->edit_path = new EditBox;
  app->edit_path->on_change = [app] { path_changed(app); };
  app->button_browse = new PushButton("Browse");
  app->button_browse->on_click = [app] { browse_file(app); };
  app->layout_file_info = file_info_row(app);
  app->button_upload = new PushButton("Upload");
  app->button_upload->on_click = [app] { upload_clicked(app); };
  l->set_control(0, 0, app->edit_path);
  l->set_control(1, 0, app->button_browse);
  l->set_filling(0, 1, app->layout_file_info);
  l->set_control(1, 1, app->button_upload);
  // Row 2 stays empty and adds no height.
  l->set_column_width(1, 60);
  l->set_column_expand(0);
  l->set_column_margin(0, 5);
  l->set_row_margin(0, 5);
  return l;
}

}  // namespace

Layout* build_panel(App* app) {
  auto* main = new Layout(1, 4);
  app->layout_main = main;
  app->layout_board = board_row(app);
  app->table_slots = slot_table(app);
  app->layout_actions = action_row(app);
  app->layout_file = file_area(app);
  main->set_filling(0, 0, app->layout_board);
  main->set_filling(0, 1, app->table_slots);
  main->set_filling(0, kActionRow, app->layout_actions);
  main->set_filling(0, 3, app->layout_file);
  main->set_margins(5, 5, 5, 5);
  main->set_row_margin(0, 5);
  main->set_row_margin(1, 5);
  main->set_row_margin(2, 10);
  main->set_row_expand(1);
  return main;
}

App* app_create() {
  App* app = heap_new<App>("App");
  Layout* panel = build_panel(app);
  app->window = new Window;
  app->window->set_panel(panel);
  app->window->set_title(kTitle);
  app->window->set_origin(500, 200);
  app->window->on_resize = [app](float w, float h) { window_resized(app, w, h); };
  app->window->on_close = [app] { window_closed(app); };
  app->window->show_window();
  refresh_boards(app);
  write_access_hint(app->enumerator, stderr);
  return app;
}

void window_resized(App* app, float width, float /*height*/) {
  app->table_slots->set_column_width(kContentColumn, static_cast<int>(width - kFixedColumnsWidth));
}

void window_closed(App* /*app*/) {
  finish_main_loop();
}

void app_destroy(App** app) {
  if (app == nullptr || *app == nullptr) {
    return;
  }
  // A task still running would use the board and the window after they are gone: ask
  // it to stop and let it end while both still exist.
  free_task_records();
  delete (*app)->window;
  (*app)->window = nullptr;
  refresh_devices(*app, nullptr);
  heap_delete(app, "App");
}
