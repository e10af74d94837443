// A grid of columns x rows. Enabling or disabling a cell covers every control in it, a
// sub-layout's included. What is placed in a cell belongs to the layout.
#pragma once

#include <vector>

#include "Control.h"

class Layout : public Control {
 public:
  Layout(int columns, int rows);
  ~Layout() override;

  // A control stretched to its column's width and centred vertically in its row.
  void set_control(int column, int row, Control* control);
  // A control or sub-layout that fills its cell in both directions.
  void set_filling(int column, int row, Control* content);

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
  Control* cell(int column, int row) const;

  int columns() const { return columns_; }
  int rows() const { return rows_; }

  // What the backends lay out from.
  struct Plan {
    std::vector<Control*> content;  // columns x rows, row-major
    std::vector<bool> fill;         // fills its cell, or centred vertically
    std::vector<int> column_width;  // 0: natural width of the content
    std::vector<int> column_margin;
    std::vector<int> row_margin;
    int margin_top = 0;
    int margin_left = 0;
    int margin_bottom = 0;
    int margin_right = 0;
    // Columns that take extra width, with their weights; the row that takes extra
    // height, or -1.
    std::vector<float> column_weight;
    int expand_row = -1;
  };
  const Plan& plan() const { return plan_; }

 private:
  static Plan empty_plan(int columns, int rows);
  void place(int column, int row, Control* content, bool fill);
  // Defined by each backend: the cell's content was placed; the plan changed.
  void attach(int column, int row);
  void changed();

  int columns_;
  int rows_;
  Plan plan_;
};
