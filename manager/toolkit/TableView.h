// A table of text columns over a data handler: the handler answers the row count and
// each cell's text and alignment. Single selection of whole rows, grid lines, a header
// that is not clickable, and columns the user cannot resize.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Control.h"

enum class Align { left, center, right };

// One request of the table to its data handler.
struct TableEvent {
  enum Kind { RowCount, Cell };
  Kind kind = RowCount;
  uint32_t column = 0;
  uint32_t row = 0;
  uint32_t rows = 0;           // answer to RowCount
  const char* text = nullptr;  // answer to Cell; null for no text
  Align align = Align::left;   // answer to Cell
};

class TableView : public Control {
 public:
  TableView();

  void add_column(const char* title, int width, Align header_align);
  int column_count() const;
  // Below 0 counts as 0.
  void set_column_width(int column, int width);
  int column_width(int column) const;
  std::string column_title(int column) const;
  Align header_align(int column) const;
  // What a screen reader calls the column (a column without a title needs one), and the
  // hint on its header.
  void set_column_accessible_name(int column, const char* name, const char* tooltip);
  std::string column_accessible_name(int column) const;
  // Makes the table's font small enough that `text` shows whole in the column at its
  // width, down to a size still legible.
  void fit_column_text(int column, const char* text);

  // Its natural size in the layout.
  void set_preferred_size(int width, int height);
  int preferred_width() const { return preferred_width_; }
  int preferred_height() const { return preferred_height_; }

  // Asks the row count again, keeps the selected rows below it, redraws.
  void refresh();
  // The row count of the last refresh.
  uint32_t row_count() const;
  // Selected row indices, ascending.
  std::vector<uint32_t> selected_rows() const;
  // Clears the selection without a selection event.
  void clear_selection();
  // Selects the row, below the row count, without a selection event.
  void select_row(uint32_t row);

  std::function<void(TableEvent*)> on_data;
  // Only after the user changed the selection, which then holds one row.
  std::function<void()> on_select;

 private:
  int preferred_width_ = 0;
  int preferred_height_ = 0;
};
