// What a test sees of the window and does to it, as a user would: one interface that
// each backend implements from its native controls, so that one suite of window tests
// runs on both. Positions are in the window's client area, in logical pixels.
#pragma once

#include <functional>
#include <string>

#include "TableView.h"

class Control;
class EditBox;
class Layout;
class Popup;
class Window;

namespace probe {

struct Rect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  int right() const { return x + width; }
  int bottom() const { return y + height; }
  int middle_y() const { return y + height / 2; }
  bool operator==(const Rect&) const = default;
};

// Once per test program, before any control is made, and after the last is gone.
void init(int* argc, char** argv);
void shutdown();

// Runs the event loop for about `ms` milliseconds.
void run_events(int ms);
// Runs the event loop until `done` holds (checked between events), at most timeout_ms.
bool wait_until(const std::function<bool()>& done, int timeout_ms = 20000);

// A click on the control; nothing happens when it is disabled.
void click(Control* control);
// Whether the user can use the control (its own state and its parents').
bool enabled(const Control* control);
// A button's caption, an edit box's or a label's text, a popup's selected entry.
std::string text(const Control* control);
Rect geometry(const Control* control);

bool read_only(const EditBox* box);
// Where the box puts its text.
Align align(const EditBox* box);
// The width the control takes in a layout before any extra width is shared out.
int natural_width(const Control* control);

// The user picks an entry with the keyboard.
void pick(Popup* popup, int index);
// The user gives the box the keyboard focus, types `text` at its end, and moves the
// focus to `next`.
void focus(Control* control);
bool has_focus(const Control* control);
void type(EditBox* box, const std::string& text);
// The user presses Enter in the box that has the focus.
void press_enter(EditBox* box);

// What a screen reader and the pointer's hint tell of a control.
std::string accessible_name(const Control* control);
std::string tooltip(const Control* control);
std::string column_accessible_name(TableView* table, int column);
// Whether the cell's text shows whole at the column's width, in the table's font.
bool cell_text_fits(TableView* table, int row, int column);

// What the table shows.
std::string cell_text(TableView* table, int row, int column);
Align cell_align(TableView* table, int row, int column);
// How the header draws the column's title.
Align header_align(TableView* table, int column);
// The height of the table's first row, and of a line of text in the table's font.
int row_height(TableView* table);
int line_height(TableView* table);
// Whether the user can drag a column's width, or click the header.
bool column_user_resizable(TableView* table, int column);
bool header_clickable(TableView* table);
bool grid_lines(TableView* table);
bool single_selection(TableView* table);
// Whether the columns are wider than the table, so that it scrolls sideways.
bool scrolls_sideways(TableView* table);
// A click on the row, as the user selects it.
void click_row(TableView* table, int row);

struct Frame {
  bool visible = false;
  std::string title;
  int x = 0;  // top-left corner of the frame on the screen
  int y = 0;
  Rect client;  // size of the client area (x, y 0)
  bool close_box = false;
  bool minimize_box = false;
  bool maximize_box = false;
  bool resizable = true;
};
Frame frame(const Window* window);
// The user's close request, as from the close box.
void request_close(Window* window);
// The system gives the window a new client size.
void resize(Window* window, int width, int height);
// The user drags a file from the file manager and drops it over the control.
void drop_file(Window* window, const Control* over, const std::string& path);
// After the test plugged or unplugged a board: the system's notice of the change, where
// it cannot come by itself (false when the backend's watch needs none).
void announce_device_change(Window* window);

}  // namespace probe
