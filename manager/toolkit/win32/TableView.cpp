#include "TableView.h"

#include <windows.h>

#include <commctrl.h>

#include <algorithm>

#include "Native.h"

// A list view in report mode with owner data: the rows are asked of the data handler
// as they are drawn. Column 0 of a list view ignores right alignment, so the first
// column is an empty one of width 0 that the user cannot widen, and table column c is
// list view column c + 1.
namespace {

constexpr const wchar_t* kOriginalProc = L"v7.toolkit.listproc";

int list_format(Align align) {
  switch (align) {
    case Align::right:
      return LVCFMT_RIGHT;
    case Align::center:
      return LVCFMT_CENTER;
    case Align::left:
      break;
  }
  return LVCFMT_LEFT;
}

// The user may neither drag nor double-click a divider to change a width.
LRESULT CALLBACK list_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  auto original = reinterpret_cast<WNDPROC>(GetPropW(hwnd, kOriginalProc));
  if (message == WM_NOTIFY) {
    auto* header = reinterpret_cast<NMHDR*>(lparam);
    switch (header->code) {
      case HDN_BEGINTRACKW:
      case HDN_BEGINTRACKA:
      case HDN_DIVIDERDBLCLICKW:
      case HDN_DIVIDERDBLCLICKA:
        return TRUE;
      default:
        break;
    }
  } else if (message == WM_SETCURSOR) {
    // No sizing cursor over the dividers.
    if (reinterpret_cast<HWND>(wparam) == ListView_GetHeader(hwnd)) {
      SetCursor(LoadCursorW(nullptr, IDC_ARROW));
      return TRUE;
    }
  }
  return CallWindowProcW(original, hwnd, message, wparam, lparam);
}

struct TableNative : Control::Native {
  explicit TableNative(TableView* o)
      : Native(win32::create_control(WC_LISTVIEWW, L"",
                                     WS_TABSTOP | LVS_REPORT | LVS_OWNERDATA | LVS_SINGLESEL |
                                         LVS_SHOWSELALWAYS | LVS_NOSORTHEADER)),
        owner(o) {
    ListView_SetExtendedListViewStyle(
        hwnd, LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT | LVS_EX_DOUBLEBUFFER);
    SetPropW(hwnd, kOriginalProc, reinterpret_cast<HANDLE>(GetWindowLongPtrW(hwnd, GWLP_WNDPROC)));
    SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(list_proc));
    insert(0, L"", 0, LVCFMT_LEFT);
  }
  ~TableNative() override {
    SetWindowLongPtrW(hwnd, GWLP_WNDPROC,
                      reinterpret_cast<LONG_PTR>(GetPropW(hwnd, kOriginalProc)));
    RemovePropW(hwnd, kOriginalProc);
    if (fitted_font != nullptr) {
      DeleteObject(fitted_font);
    }
  }

  // The room a cell leaves its text: the column less the list view's padding on either
  // side, in device pixels.
  int text_room(int column) const {
    return ListView_GetColumnWidth(hwnd, column + 1) - 2 * win32::px(6, scale);
  }

  int text_width(HFONT font, const std::wstring& text) const {
    HDC dc = GetDC(hwnd);
    HGDIOBJ old = SelectObject(dc, font);
    SIZE size = {};
    GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
    SelectObject(dc, old);
    ReleaseDC(hwnd, dc);
    return size.cx;
  }

  // The message font at this scale, or a smaller size of it in which the sample fits its
  // column, down to 8 pixels.
  void fit_font() {
    if (fit_column < 0) {
      return;
    }
    HFONT font = win32::font_for(scale);
    const std::wstring sample = win32::wide(fit_sample.c_str());
    if (text_width(font, sample) > text_room(fit_column)) {
      LOGFONTW face = {};
      GetObjectW(font, sizeof face, &face);
      const int smallest = -win32::px(8, scale);
      HFONT smaller = nullptr;
      for (LONG height = face.lfHeight < 0 ? face.lfHeight : -face.lfHeight; height < smallest;) {
        face.lfHeight = ++height;
        if (smaller != nullptr) {
          DeleteObject(smaller);
        }
        smaller = CreateFontIndirectW(&face);
        if (text_width(smaller, sample) <= text_room(fit_column)) {
          break;
        }
      }
      if (smaller != nullptr) {
        font = smaller;
      }
    }
    SendMessageW(hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
    if (fitted_font != nullptr) {
      DeleteObject(fitted_font);
    }
    fitted_font = font == win32::font_for(scale) ? nullptr : font;
  }

  void insert(int at, const wchar_t* title, int logical_width, int format) {
    LVCOLUMNW column = {};
    column.mask = LVCF_FMT | LVCF_WIDTH | LVCF_TEXT;
    column.fmt = format;
    column.cx = win32::px(logical_width, scale);
    column.pszText = const_cast<wchar_t*>(title);
    ListView_InsertColumn(hwnd, at, &column);
  }

  win32::Size natural() const override {
    return {owner->preferred_width(), owner->preferred_height()};
  }

  void attach(HWND new_parent, double new_scale) override {
    const double old_scale = scale;
    Native::attach(new_parent, new_scale);
    if (old_scale != new_scale) {
      apply_widths();
    }
    fit_font();
  }

  // Device widths from the columns' edges, so that the columns that fill the table at
  // one scale fill it at every scale, without a pixel of rounding to scroll.
  void apply_widths() {
    int edge = 0;
    for (size_t c = 0; c < widths.size(); ++c) {
      const int next = edge + widths[c];
      const int device = win32::px(next, scale) - win32::px(edge, scale);
      if (ListView_GetColumnWidth(hwnd, static_cast<int>(c) + 1) != device) {
        ListView_SetColumnWidth(hwnd, static_cast<int>(c) + 1, device);
      }
      edge = next;
    }
  }

  bool notify(NMHDR* header, LRESULT* result) override {
    switch (header->code) {
      case LVN_GETDISPINFOW: {
        LVITEMW& item = reinterpret_cast<NMLVDISPINFOW*>(header)->item;
        if ((item.mask & LVIF_TEXT) == 0 || item.pszText == nullptr || item.cchTextMax <= 0) {
          return true;
        }
        item.pszText[0] = L'\0';
        if (item.iSubItem < 1 || !owner->on_data) {
          return true;
        }
        TableEvent event;
        event.kind = TableEvent::Cell;
        event.column = static_cast<uint32_t>(item.iSubItem - 1);
        event.row = static_cast<uint32_t>(item.iItem);
        owner->on_data(&event);
        if (event.text != nullptr) {
          std::wstring text = win32::wide(event.text);
          const size_t n = std::min(text.size(), static_cast<size_t>(item.cchTextMax - 1));
          std::copy_n(text.begin(), n, item.pszText);
          item.pszText[n] = L'\0';
        }
        return true;
      }
      case LVN_ITEMCHANGED: {
        auto* change = reinterpret_cast<NMLISTVIEW*>(header);
        const bool selected = (change->uChanged & LVIF_STATE) != 0 &&
                              (change->uNewState & LVIS_SELECTED) != 0 &&
                              (change->uOldState & LVIS_SELECTED) == 0;
        if (selected && !quiet && owner->on_select && !owner->selected_rows().empty()) {
          owner->on_select();
        }
        return true;
      }
      default:
        break;
    }
    *result = 0;
    return false;
  }

  TableView* owner;
  std::vector<int> widths;  // logical, per table column
  std::vector<std::string> titles;
  std::vector<Align> aligns;
  uint32_t rows = 0;
  bool quiet = false;                         // set while the program itself changes the selection
  std::vector<std::string> accessible_names;  // per table column; empty: the title
  int fit_column = -1;                        // the column whose sample text must show whole
  std::string fit_sample;
  HFONT fitted_font = nullptr;  // a smaller font made for it, owned here
};

TableNative* as_table(const TableView* t) {
  return static_cast<TableNative*>(t->native());
}

}  // namespace

TableView::TableView() : Control(std::make_unique<TableNative>(this)) {}

void TableView::add_column(const char* title, int width, Align header_align) {
  TableNative* n = as_table(this);
  const int at = column_count();
  n->titles.emplace_back(title);
  n->aligns.push_back(header_align);
  n->widths.push_back(std::max(width, 0));
  n->insert(at + 1, win32::wide(title).c_str(), std::max(width, 0), list_format(header_align));
}

int TableView::column_count() const {
  return static_cast<int>(as_table(this)->titles.size());
}

void TableView::set_column_width(int column, int width) {
  TableNative* n = as_table(this);
  if (column < 0 || column >= column_count()) {
    return;
  }
  n->widths[static_cast<size_t>(column)] = std::max(width, 0);
  n->apply_widths();
}

int TableView::column_width(int column) const {
  TableNative* n = as_table(this);
  if (column < 0 || column >= column_count()) {
    return 0;
  }
  return static_cast<int>(ListView_GetColumnWidth(n->hwnd, column + 1) / n->scale + 0.5);
}

std::string TableView::column_title(int column) const {
  TableNative* n = as_table(this);
  wchar_t text[128] = {};
  LVCOLUMNW c = {};
  c.mask = LVCF_TEXT;
  c.pszText = text;
  c.cchTextMax = 128;
  if (column < 0 || !ListView_GetColumn(n->hwnd, column + 1, &c)) {
    return {};
  }
  return win32::utf8(text);
}

Align TableView::header_align(int column) const {
  TableNative* n = as_table(this);
  LVCOLUMNW c = {};
  c.mask = LVCF_FMT;
  if (column < 0 || !ListView_GetColumn(n->hwnd, column + 1, &c)) {
    return Align::left;
  }
  switch (c.fmt & LVCFMT_JUSTIFYMASK) {
    case LVCFMT_RIGHT:
      return Align::right;
    case LVCFMT_CENTER:
      return Align::center;
    default:
      return Align::left;
  }
}

void TableView::set_column_accessible_name(int column, const char* name, const char* /*tooltip*/) {
  // A list view's columns are named by their header texts, which stay as given; the
  // name is kept for a column that has none.
  TableNative* n = as_table(this);
  if (column < 0 || column >= column_count()) {
    return;
  }
  n->accessible_names.resize(static_cast<size_t>(column_count()));
  n->accessible_names[static_cast<size_t>(column)] = name;
}

std::string TableView::column_accessible_name(int column) const {
  const TableNative* n = as_table(this);
  const auto i = static_cast<size_t>(column);
  if (column >= 0 && i < n->accessible_names.size() && !n->accessible_names[i].empty()) {
    return n->accessible_names[i];
  }
  return column_title(column);
}

void TableView::fit_column_text(int column, const char* text) {
  TableNative* n = as_table(this);
  n->fit_column = column;
  n->fit_sample = text;
  n->fit_font();
}

void TableView::set_preferred_size(int width, int height) {
  preferred_width_ = width;
  preferred_height_ = height;
}

void TableView::refresh() {
  TableNative* n = as_table(this);
  TableEvent event;
  event.kind = TableEvent::RowCount;
  if (on_data) {
    on_data(&event);
  }
  n->quiet = true;
  std::vector<uint32_t> kept = selected_rows();
  n->rows = event.rows;
  ListView_SetItemCountEx(n->hwnd, static_cast<int>(event.rows), LVSICF_NOSCROLL);
  // Only the rows that were selected and still exist stay selected.
  ListView_SetItemState(n->hwnd, -1, 0, LVIS_SELECTED | LVIS_FOCUSED);
  for (uint32_t row : kept) {
    if (row < n->rows) {
      ListView_SetItemState(n->hwnd, static_cast<int>(row), LVIS_SELECTED | LVIS_FOCUSED,
                            LVIS_SELECTED | LVIS_FOCUSED);
    }
  }
  n->quiet = false;
  InvalidateRect(n->hwnd, nullptr, TRUE);
}

uint32_t TableView::row_count() const {
  return as_table(this)->rows;
}

std::vector<uint32_t> TableView::selected_rows() const {
  std::vector<uint32_t> rows;
  HWND hwnd = native()->hwnd;
  int i = -1;
  while ((i = ListView_GetNextItem(hwnd, i, LVNI_SELECTED)) >= 0) {
    rows.push_back(static_cast<uint32_t>(i));
  }
  return rows;
}

void TableView::clear_selection() {
  TableNative* n = as_table(this);
  n->quiet = true;
  ListView_SetItemState(n->hwnd, -1, 0, LVIS_SELECTED | LVIS_FOCUSED);
  n->quiet = false;
}

void TableView::select_row(uint32_t row) {
  TableNative* n = as_table(this);
  if (row >= n->rows) {
    return;
  }
  n->quiet = true;
  ListView_SetItemState(n->hwnd, -1, 0, LVIS_SELECTED | LVIS_FOCUSED);
  ListView_SetItemState(n->hwnd, static_cast<int>(row), LVIS_SELECTED | LVIS_FOCUSED,
                        LVIS_SELECTED | LVIS_FOCUSED);
  n->quiet = false;
}
