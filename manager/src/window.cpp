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

// Builds the manager's window as a tree of nested layouts, stores the controls in the App record,
// and takes both down again. Each row function creates its controls, keeps pointers to them in App
// and hooks their events to handlers that receive that same App pointer. app_create makes the App
// first, then the panel and the window, and looks for boards once the controls exist to show them.
// app_destroy goes the other way and ends the tasks before anything they may use is deleted.
constexpr const char* kTitle = "V7 Manager v0.91 - Vantorel ROZO";
// Client width less the widths of every column but "Content".
constexpr float kFixedColumnsWidth = 290.0f;
// Zero-based, counted in the order of the add_column calls in slot_table; moving a column there
// means changing this index and kTypeColumn too.
constexpr int kContentColumn = 4;
constexpr int kTypeColumn = 2;
// The boards' device-interface class, whose arrivals and removals the window watches.
constexpr const char* kBoardInterfaceClass = "{3C9E51A7-6B0D-4F28-9A41-D27E08B5C6F3}";

// A name for screen readers and the pointer's hint, on every control.
void describe(Control* control, const char* name, const char* tooltip) {
  control->set_accessible_name(name);
  control->set_tooltip(tooltip);
}

EditBox* info_box(bool centered) {
  auto* box = new EditBox;
  box->set_read_only(true);
  box->set_centered(centered);
  return box;
}

// One row of controls, 5 apart; a width of 0 leaves the column its natural width.
Layout* spaced_row(std::initializer_list<Control*> controls, std::initializer_list<int> widths) {
  // Both lists run in column order, so the widths pair with the controls by position. The board
  // row's {160, 0, 35, 60} fixes columns 0, 2 and 3 and leaves column 1, the firmware name, alone.
  // Giving more widths than controls would address columns the layout does not have.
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
  // The last column gets no margin: four controls have three gaps.
  for (c = 0; c + 1 < n; ++c) {
    l->set_column_margin(c, 5);
  }
  return l;
}

Layout* board_row(App* app) {
  app->popup_boards = new Popup;
  // The handlers capture the bare App pointer, so the App must stay at its address for as long as
  // the controls can raise events.
  app->popup_boards->on_select = [app] { select_board(app); };
  app->edit_fw_name = info_box(false);
  app->edit_fw_version = info_box(true);
  app->button_refresh = new PushButton("Refresh");
  app->button_refresh->on_click = [app] { refresh_boards(app); };
  describe(app->popup_boards, "Board", "The attached boards");
  describe(app->edit_fw_name, "Firmware name", "The selected board's firmware");
  describe(app->edit_fw_version, "Firmware version", "The version of the board's firmware");
  describe(app->button_refresh, "Refresh", "Look for attached boards again");
  Layout* l =
      spaced_row({app->popup_boards, app->edit_fw_name, app->edit_fw_version, app->button_refresh},
                 {160, 0, 35, 60});
  l->set_column_expand2(0, 1, 0.5f);
  return l;
}

TableView* slot_table(App* app) {
  auto* t = new TableView;
  // 490 is the sum of the column widths below (25 + 80 + 70 + 55 + 210 + 50), and with the panel's
  // margins of 5 on either side it makes a client width of 500.
  t->set_preferred_size(490, 335);
  t->add_column("", 25, Align::right);
  t->add_column("Slot", 80, Align::left);
  t->add_column("Type", 70, Align::center);
  t->add_column("Max size", 55, Align::right);
  t->add_column("Content", 210, Align::left);
  t->add_column("Version", 50, Align::left);
  const char* columns[][2] = {
      {"Number", "The slot's number"},    {"Slot", "The slot's name"},
      {"Type", "What the slot takes"},    {"Max size", "The slot's capacity"},
      {"Content", "What the slot holds"}, {"Version", "The version of the content"},
  };
  // Names are matched to columns by index, so the pairs above must keep the order of the
  // add_column calls. The bound is written out: a new column needs a pair here and a higher bound.
  for (int c = 0; c < 6; ++c) {
    t->set_column_accessible_name(c, columns[c][0], columns[c][1]);
  }
  // The longest text of the column must show whole at the column's width.
  t->fit_column_text(kTypeColumn, "Soundbank");
  describe(t, "Slots", "The selected board's slots: select one to act on it");
  // The table is given no cell texts here; it asks for them through this event, and slot_cell_data
  // answers from the App.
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
  describe(app->button_verify, "Verify", "Ask the board to check the selected slot's content");
  describe(app->button_remove, "Remove", "Clear the selected slot");
  describe(app->progress, "Progress", "The progress of the running transfer");
  Layout* l = spaced_row({app->button_verify, app->button_remove, app->progress}, {60, 60, 0});
  // The progress bar, given width 0 above, is the column that expands; the two buttons keep their
  // 60.
  l->set_column_expand(2);
  return l;
}

Layout* file_info_row(App* app) {
  app->edit_file_type = info_box(true);
  app->edit_file_size = info_box(true);
  app->edit_file_name = info_box(false);
  app->edit_file_version = info_box(true);
  describe(app->edit_file_type, "File type", "What the chosen file holds");
  describe(app->edit_file_size, "File size", "The chosen file's size");
  describe(app->edit_file_name, "Content name", "The name of the file's content");
  describe(app->edit_file_version, "Content version", "The version of the file's content");
  Layout* l = spaced_row(
      {app->edit_file_type, app->edit_file_size, app->edit_file_name, app->edit_file_version},
      {75, 60, 0, 45});
  // The content name has no fixed width, since its length varies most, and takes what the other
  // three boxes leave.
  l->set_column_expand(2);
  return l;
}

Layout* file_area(App* app) {
  auto* l = new Layout(2, 3);
  app->edit_path = new EditBox;
  app->edit_path->on_change = [app] { path_changed(app); };
  // Enter inspects the path even when the text has not changed, which on_change alone would not
  // do. That is how a file deleted or rewritten under the same path gets looked at again.
  app->edit_path->on_enter = [app] { path_changed(app); };
  describe(app->edit_path, "File path",
           "The file to upload: type its path and press Enter, or drop it on the window");
  app->button_browse = new PushButton("Browse");
  app->button_browse->on_click = [app] { browse_file(app); };
  app->layout_file_info = file_info_row(app);
  app->button_upload = new PushButton("Upload");
  // One handler serves both uses of the button, starting an upload and stopping the running one,
  // so upload_clicked has to tell them apart.
  app->button_upload->on_click = [app] { upload_clicked(app); };
  describe(app->button_browse, "Browse", "Choose the file to upload");
  describe(app->button_upload, "Upload",
           "Write the file into the selected slot; while it runs, stop it");
  app->label_status = new Label;
  app->label_status->set_accessible_name("Status");
  l->set_control(0, 0, app->edit_path);
  l->set_control(1, 0, app->button_browse);
  l->set_filling(0, 1, app->layout_file_info);
  l->set_control(1, 1, app->button_upload);
  // Row 2: the status line, under the path and the file row.
  l->set_control(0, 2, app->label_status);
  // Column 1 holds both buttons at one width, so Browse and Upload line up, while column 0 with
  // the path, the file row and the status line takes the rest.
  l->set_column_width(1, 60);
  l->set_column_expand(0);
  l->set_column_margin(0, 5);
  l->set_row_margin(0, 5);
  l->set_row_margin(1, 5);
  return l;
}

}  // namespace

// Fills in the App's control pointers as it goes, so it must run before any handler or refresh
// that reads them. The rows from top to bottom are the boards, the slots, the actions and the file
// area; with 0, 1 and 3 written out, kActionRow has to be 2.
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
  // Extra height goes to the slot table; the other rows are not set to expand.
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
  // The handlers are set before show_window, so an event raised by showing the window already
  // finds them in place.
  app->window->on_resize = [app](float w, float h) { window_resized(app, w, h); };
  app->window->on_close = [app] { window_closed(app); };
  app->window->on_file_dropped = [app](const char* path) { file_dropped(app, path); };
  app->window->on_devices_changed = [app] { devices_changed(app); };
  app->window->watch_devices(kBoardInterfaceClass);
  app->window->show_window();
  // Needs the whole panel, because its results go into the controls; the access hint after it then
  // sees the enumerator as this refresh leaves it.
  refresh_boards(app);
  write_access_hint(app->enumerator, stderr);
  return app;
}

void window_resized(App* app, float width, float /*height*/) {
  // Gives the "Content" column all the width the others do not need: a client width of 500 leaves
  // 500 - 290 = 210, the width it was created with. The cast drops any fraction.
  app->table_slots->set_column_width(kContentColumn, static_cast<int>(width - kFixedColumnsWidth));
}

// Ends the main loop and frees nothing; the App and its window live on until app_destroy.
void window_closed(App* /*app*/) {
  finish_main_loop();
}

// Accepts a null pointer or a pointer to null and does nothing then.
void app_destroy(App** app) {
  if (app == nullptr || *app == nullptr) {
    return;
  }
  // A task still running would use the board and the window after they are gone: ask
  // it to stop and let it end while both still exist.
  free_task_records();
  delete (*app)->window;
  (*app)->window = nullptr;
  // A null factory means that no new device link replaces the old one. It works on the App's own
  // fields, so it has to come before the App is freed.
  refresh_devices(*app, nullptr);
  heap_delete(app, "App");
}
