// A grid of columns x rows. Each occupied cell is a widget of its own, so enabling or
// disabling a cell covers every control in it, a sub-layout's included.
#pragma once

#include <QWidget>
#include <vector>

class QGridLayout;

class Layout : public QWidget {
 public:
  Layout(int columns, int rows);

  // A control stretched to its column's width and centred vertically in its row.
  void set_control(int column, int row, QWidget* control);
  // A control or sub-layout that fills its cell in both directions.
  void set_filling(int column, int row, QWidget* content);

  // The column's natural width; it still takes a share of extra width if it expands.
  void set_column_width(int column, int width);
  // Gap after a column or below a row.
  void set_column_margin(int column, int margin);
  void set_row_margin(int row, int margin);
  void set_margins(int top, int left, int bottom, int right);
  // The column or row takes all the extra space.
  void set_column_expand(int column);
  void set_row_expand(int row);
  // Two columns share the extra width, `weight0` for the first.
  void set_column_expand2(int column0, int column1, float weight0);

  void enable_cell(int column, int row, bool enabled);
  // Null for a cell that holds nothing.
  QWidget* cell(int column, int row) const;

 private:
  QWidget* make_cell(int column, int row, QWidget* content, bool fill);
  void apply_geometry();

  int columns_;
  int rows_;
  QGridLayout* grid_;
  std::vector<QWidget*> cells_;    // columns x rows, row-major
  std::vector<QWidget*> content_;  // what each cell holds
  std::vector<int> column_width_;  // 0: natural width of the content
  std::vector<int> column_margin_;
  std::vector<int> row_margin_;
};
