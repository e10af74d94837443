// A table of text columns over a data handler: the handler answers the row count and
// each cell's text and alignment. Single selection of whole rows.
#pragma once

#include <QTableView>
#include <functional>
#include <string>
#include <vector>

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

class TableModel;

class TableView : public QTableView {
 public:
  TableView();
  ~TableView() override;

  void add_column(const char* title, int width, Align header_align);
  void set_column_width(int column, int width);
  int column_width(int column) const;
  void set_preferred_size(int width, int height);

  // Asks the row count again, keeps the selected rows below it, redraws.
  void refresh();
  // Selected row indices, ascending.
  std::vector<uint32_t> selected_rows() const;
  // Clears the selection without a selection event.
  void clear_selection();

  std::function<void(TableEvent*)> on_data;
  // Only after the user changed the selection, which then holds one row.
  std::function<void()> on_select;

  QSize sizeHint() const override;

 private:
  TableModel* model_;
  QSize preferred_;
  bool quiet_ = false;  // set while the program itself changes the selection
};
