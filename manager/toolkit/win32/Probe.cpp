/*
 * Drives the toolkit's windows as a user would and reads back what they show. Actions send or post
 * window messages, and nearly all then empty the message queue so that posted follow-up work is
 * done before they return. Queries ask the real window where there is one and otherwise the native
 * object's recorded state; sizes mostly come back in logical pixels, divided by the scale. The
 * calls must run on the thread that created the windows, since the queue and the focus belong to
 * it.
 */
#include "Probe.h"

#include <windows.h>

#include <commctrl.h>
#include <dbt.h>
#include <shlobj.h>

#include <chrono>
#include <thread>

#include "Controls.h"
#include "Native.h"

namespace probe {
namespace {

HWND hwnd_of(const Control* c) {
  return c->native()->hwnd;
}

// Handles what is queued and returns without waiting. Messages are dispatched directly, without
// the dialog handling of the main loop, so a queued Tab does not move the focus here.
void pump() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

// The window's client area in screen coordinates, and its scale.
double scale_of(const Control* c) {
  return c->native()->scale;
}

}  // namespace

void init(int* /*argc*/, char** /*argv*/) {
  win32::ensure_started();
}

void shutdown() {}

void run_events(int ms) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  // The queue is emptied at least once, even for 0 ms. Each wait ends after 5 ms or at the first
  // new input, and the last pump takes what came during the final wait.
  do {
    pump();
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
  } while (std::chrono::steady_clock::now() < until);
  pump();
}

bool wait_until(const std::function<bool()>& done, int timeout_ms) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) {
      // The condition is asked once more at the deadline, as it may have come true since the loop
      // tested it. With a timeout of 0 no message is handled at all.
      return done();
    }
    pump();
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
  }
  return true;
}

void click(Control* control) {
  HWND hwnd = hwnd_of(control);
  // A message-level click reaches even a disabled button: the user's cannot.
  if (hwnd == nullptr || !IsWindowEnabled(hwnd)) {
    return;
  }
  // The message is sent, so the button's command handler has run by the time this returns; the
  // pump then handles what it posted.
  SendMessageW(hwnd, BM_CLICK, 0, 0);
  pump();
}

bool enabled(const Control* control) {
  HWND hwnd = hwnd_of(control);
  if (hwnd == nullptr) {
    // A layout has no window to ask, so its own flag and the enclosing ones are combined instead.
    return control->native()->effective_enabled();
  }
  return IsWindowEnabled(hwnd) != FALSE;
}

std::string text(const Control* control) {
  if (auto* popup = dynamic_cast<const Popup*>(control)) {
    // A popup answers with its selected entry, and with an empty string when nothing is selected.
    const int i = popup->selected();
    return i < 0 ? std::string() : popup->entry_text(i);
  }
  return win32::window_text(hwnd_of(control));
}

Rect geometry(const Control* control) {
  const Control::Native* n = control->native();
  if (n->hwnd == nullptr) {
    // A layout reports the rectangle last given to place(), which is already logical.
    return {n->x, n->y, n->width, n->height};
  }
  RECT r;
  GetWindowRect(n->hwnd, &r);
  HWND top = GetAncestor(n->hwnd, GA_ROOT);
  // Passing two points converts both corners, from the screen to the client area of the top
  // window.
  MapWindowPoints(nullptr, top, reinterpret_cast<POINT*>(&r), 2);
  const double s = scale_of(control);
  // Adding 0.5 rounds to the nearest and undoes px(): 10 at scale 1.25 is 13 device pixels, and 13
  // / 1.25 + 0.5 = 10.9 comes back as 10.
  auto logical = [s](LONG v) { return static_cast<int>(v / s + 0.5); };
  return {logical(r.left), logical(r.top), logical(r.right - r.left), logical(r.bottom - r.top)};
}

bool read_only(const EditBox* box) {
  return (GetWindowLongPtrW(hwnd_of(box), GWL_STYLE) & ES_READONLY) != 0;
}

Align align(const EditBox* box) {
  const LONG_PTR style = GetWindowLongPtrW(hwnd_of(box), GWL_STYLE);
  // ES_LEFT is zero and cannot be tested as a bit, so left is what remains when neither other
  // style is set.
  return (style & ES_CENTER) != 0  ? Align::center
         : (style & ES_RIGHT) != 0 ? Align::right
                                   : Align::left;
}

int natural_width(const Control* control) {
  return control->native()->natural().width;
}

void pick(Popup* popup, int index) {
  HWND hwnd = hwnd_of(popup);
  SetFocus(hwnd);
  // A key press changes the entry and tells the program, as the user's pick does.
  for (int guard = 0; guard < 64 && popup->selected() < index; ++guard) {
    SendMessageW(hwnd, WM_KEYDOWN, VK_DOWN, 0);
    SendMessageW(hwnd, WM_KEYUP, VK_DOWN, 0);
  }
  for (int guard = 0; guard < 64 && popup->selected() > index; ++guard) {
    SendMessageW(hwnd, WM_KEYDOWN, VK_UP, 0);
    SendMessageW(hwnd, WM_KEYUP, VK_UP, 0);
  }
  pump();
}

// Other programs' windows on the same desktop (tests that run at once) may take the
// activation; the window is made active again until the control holds the focus.
void focus(Control* control) {
  HWND hwnd = hwnd_of(control);
  HWND top = GetAncestor(hwnd, GA_ROOT);
  // Up to 50 attempts with pauses of 10 ms make about half a second. Failure is not reported, so a
  // caller that depends on the focus has to ask has_focus().
  for (int attempt = 0; attempt < 50 && GetFocus() != hwnd; ++attempt) {
    SetForegroundWindow(top);
    SetActiveWindow(top);
    SetFocus(hwnd);
    pump();
    if (GetFocus() != hwnd) {
      Sleep(10);
    }
  }
}

bool has_focus(const Control* control) {
  return GetFocus() == hwnd_of(control);
}

void type(EditBox* box, const std::string& text) {
  HWND hwnd = hwnd_of(box);
  std::wstring w = win32::wide(text.c_str());
  for (wchar_t ch : w) {
    // Each UTF-16 unit goes in as a finished character with repeat count 1, with no key-down or
    // key-up around it. A character outside the basic plane takes two messages.
    SendMessageW(hwnd, WM_CHAR, ch, 1);
  }
  pump();
}

void press_enter(EditBox* box) {
  HWND hwnd = hwnd_of(box);
  SendMessageW(hwnd, WM_KEYDOWN, VK_RETURN, 1);
  // Sent messages bypass TranslateMessage, which would otherwise make the character from the key
  // press, so it is sent here by hand.
  SendMessageW(hwnd, WM_CHAR, VK_RETURN, 1);
  SendMessageW(hwnd, WM_KEYUP, VK_RETURN, 1);
  pump();
}

std::string accessible_name(const Control* control) {
  return control->native()->accessible_name;
}

std::string tooltip(const Control* control) {
  HWND hwnd = hwnd_of(control);
  if (hwnd == nullptr) {
    return control->native()->tooltip;
  }
  // What the tooltip window holds for the control.
  wchar_t text[512] = {};
  TOOLINFOW tool = {};
  tool.cbSize = sizeof tool;
  // The tooltip window finds a tool by hwnd and uId together, so both must equal the values the
  // tool was added with.
  tool.hwnd = win32::parking_window();
  tool.uId = reinterpret_cast<UINT_PTR>(hwnd);
  tool.lpszText = text;
  SendMessageW(win32::tooltip_window(), TTM_GETTEXTW, 512, reinterpret_cast<LPARAM>(&tool));
  return win32::utf8(text);
}

std::string column_accessible_name(TableView* table, int column) {
  return table->column_accessible_name(column);
}

bool cell_text_fits(TableView* table, int row, int column) {
  HWND list = hwnd_of(table);
  const std::wstring text = win32::wide(cell_text(table, row, column).c_str());
  HDC dc = GetDC(list);
  // A fresh device context carries the system font, so the list's own font, possibly a fitted
  // smaller one, is selected before measuring. The old font goes back before the context is
  // released.
  HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(list, WM_GETFONT, 0, 0)));
  SIZE size = {};
  GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
  SelectObject(dc, old);
  ReleaseDC(list, dc);
  // This is the same room that fit_font() allows: a column of 100 device pixels at scale 1.5 loses
  // 9 on either side and leaves 82.
  const int room = ListView_GetColumnWidth(list, column + 1) - 2 * win32::px(6, scale_of(table));
  return size.cx <= room;
}

std::string cell_text(TableView* table, int row, int column) {
  wchar_t text[260] = {};
  LVITEMW item = {};
  item.iSubItem = column + 1;
  item.pszText = text;
  item.cchTextMax = 260;
  // The list view stores no text and asks its owner for it, so this runs the table's data handler.
  // The result is the number of characters copied, at most 259; zero gives an empty string.
  auto n = SendMessageW(hwnd_of(table), LVM_GETITEMTEXTW, static_cast<WPARAM>(row),
                        reinterpret_cast<LPARAM>(&item));
  return win32::utf8(text, static_cast<int>(n));
}

// A list view draws every cell of a column with the column's alignment.
Align cell_align(TableView* table, int /*row*/, int column) {
  return table->header_align(column);
}

Align header_align(TableView* table, int column) {
  HDITEMW item = {};
  item.mask = HDI_FORMAT;
  // A column that does not exist answers left, the same as a column aligned left.
  if (!Header_GetItem(ListView_GetHeader(hwnd_of(table)), column + 1, &item)) {
    return Align::left;
  }
  const int justify = item.fmt & HDF_JUSTIFYMASK;
  return justify == HDF_RIGHT ? Align::right : justify == HDF_CENTER ? Align::center : Align::left;
}

int row_height(TableView* table) {
  RECT r = {};
  // Row 0 stands for all rows, so an empty table gives 0.
  if (!ListView_GetItemRect(hwnd_of(table), 0, &r, LVIR_BOUNDS)) {
    return 0;
  }
  return static_cast<int>((r.bottom - r.top) / scale_of(table) + 0.5);
}

int line_height(TableView* table) {
  HWND list = hwnd_of(table);
  HDC dc = GetDC(list);
  HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(list, WM_GETFONT, 0, 0)));
  TEXTMETRICW metrics = {};
  GetTextMetricsW(dc, &metrics);
  SelectObject(dc, old);
  ReleaseDC(list, dc);
  // tmHeight is ascent plus descent and leaves out the extra spacing between lines.
  return static_cast<int>(metrics.tmHeight / scale_of(table) + 0.5);
}

bool column_user_resizable(TableView* table, int column) {
  // What the header asks before the user drags a divider: TRUE refuses it.
  HWND list = hwnd_of(table);
  NMHEADERW request = {};
  request.hdr.hwndFrom = ListView_GetHeader(list);
  request.hdr.idFrom = static_cast<UINT_PTR>(GetDlgCtrlID(request.hdr.hwndFrom));
  request.hdr.code = HDN_BEGINTRACKW;
  request.iItem = column + 1;
  request.iButton = 0;
  // The request goes to the list because a header notifies its parent; list_proc answers there,
  // and FALSE lets the drag begin.
  return SendMessageW(list, WM_NOTIFY, request.hdr.idFrom, reinterpret_cast<LPARAM>(&request)) ==
         FALSE;
}

bool header_clickable(TableView* table) {
  HWND header = ListView_GetHeader(hwnd_of(table));
  return (GetWindowLongPtrW(header, GWL_STYLE) & HDS_BUTTONS) != 0;
}

bool grid_lines(TableView* table) {
  return (ListView_GetExtendedListViewStyle(hwnd_of(table)) & LVS_EX_GRIDLINES) != 0;
}

bool single_selection(TableView* table) {
  return (GetWindowLongPtrW(hwnd_of(table), GWL_STYLE) & LVS_SINGLESEL) != 0;
}

bool scrolls_sideways(TableView* table) {
  return (GetWindowLongPtrW(hwnd_of(table), GWL_STYLE) & WS_HSCROLL) != 0;
}

void click_row(TableView* table, int row) {
  HWND list = hwnd_of(table);
  // The message takes its input from the rectangle it later fills: the list view column in top and
  // the wanted part in left.
  RECT r = {};
  r.top = 2;  // column 2 (the "Slot" column of the manager), as the user clicks a cell
  r.left = LVIR_BOUNDS;
  if (!SendMessageW(list, LVM_GETSUBITEMRECT, static_cast<WPARAM>(row),
                    reinterpret_cast<LPARAM>(&r))) {
    return;
  }
  const LPARAM at = MAKELPARAM((r.left + r.right) / 2, (r.top + r.bottom) / 2);
  // Press and release are both queued before either is handled. A list view may wait for the
  // release while it handles the press, and would then find it in the queue.
  PostMessageW(list, WM_LBUTTONDOWN, MK_LBUTTON, at);
  PostMessageW(list, WM_LBUTTONUP, 0, at);
  pump();
}

Frame frame(const Window* window) {
  HWND hwnd = window->native()->hwnd;
  const double s = window->native()->scale;
  Frame f;
  f.visible = IsWindowVisible(hwnd) != FALSE;
  f.title = win32::window_text(hwnd);
  RECT outer;
  GetWindowRect(hwnd, &outer);
  // The position stays in device pixels of the screen, while the client size below is turned into
  // logical pixels.
  f.x = outer.left;
  f.y = outer.top;
  RECT client;
  GetClientRect(hwnd, &client);
  f.client = {0, 0, static_cast<int>(client.right / s + 0.5),
              static_cast<int>(client.bottom / s + 0.5)};
  const LONG_PTR style = GetWindowLongPtrW(hwnd, GWL_STYLE);
  f.close_box = (style & WS_SYSMENU) != 0;
  f.minimize_box = (style & WS_MINIMIZEBOX) != 0;
  f.maximize_box = (style & WS_MAXIMIZEBOX) != 0;
  f.resizable = (style & WS_THICKFRAME) != 0;
  return f;
}

void request_close(Window* window) {
  // This is the command the close box gives. Default handling turns it into WM_CLOSE, so the
  // window's own handler still decides whether it closes.
  SendMessageW(window->native()->hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
  pump();
}

// Only the size message is sent: the window itself keeps its real size, so frame() still reports
// the old client area. The given size is logical, and each scaled side must fit in 16 bits.
void resize(Window* window, int width, int height) {
  const double s = window->native()->scale;
  SendMessageW(window->native()->hwnd, WM_SIZE, SIZE_RESTORED,
               MAKELPARAM(win32::px(width, s), win32::px(height, s)));
}

void drop_file(Window* window, const Control* over, const std::string& path) {
  // As the shell delivers a drop: to the window under the pointer that takes files, or
  // else its nearest parent that does.
  HWND top = window->native()->hwnd;
  HWND target = hwnd_of(over);
  // The search stops at the top window, which the test after the loop checks as well. A control
  // without a window, or a chain in which nothing takes files, drops nothing.
  while (target != nullptr && target != top &&
         (GetWindowLongPtrW(target, GWL_EXSTYLE) & WS_EX_ACCEPTFILES) == 0) {
    target = GetParent(target);
  }
  if (target == nullptr || (GetWindowLongPtrW(target, GWL_EXSTYLE) & WS_EX_ACCEPTFILES) == 0) {
    return;
  }
  const std::wstring file = win32::wide(path.c_str());
  // The two extra characters end the name and the list of names; GHND clears the memory, so both
  // are already zero. A path of 5 characters takes (5 + 2) * 2 = 14 bytes after the header.
  const size_t bytes = sizeof(DROPFILES) + (file.size() + 2) * sizeof(wchar_t);
  HGLOBAL memory = GlobalAlloc(GHND, bytes);
  auto* drop = static_cast<DROPFILES*>(GlobalLock(memory));
  drop->pFiles = sizeof(DROPFILES);
  drop->fWide = TRUE;
  std::copy(file.begin(), file.end(),
            reinterpret_cast<wchar_t*>(reinterpret_cast<char*>(drop) + sizeof(DROPFILES)));
  GlobalUnlock(memory);
  // The receiver's DragFinish frees the memory.
  SendMessageW(target, WM_DROPFILES, reinterpret_cast<WPARAM>(memory), 0);
  pump();
}

void announce_device_change(Window* window) {
  // The stand-in boards are not devices the system knows: the notice a board's arrival
  // or removal brings is sent as the system sends it.
  DEV_BROADCAST_DEVICEINTERFACE_W notice = {};
  notice.dbcc_size = sizeof notice;
  notice.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  SendMessageW(window->native()->hwnd, WM_DEVICECHANGE, DBT_DEVICEARRIVAL,
               reinterpret_cast<LPARAM>(&notice));
  pump();
}

}  // namespace probe
