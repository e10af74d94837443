// The layout's bookkeeping, shared by both backends; each backend places the cells'
// native objects from the plan.
#include "Layout.h"

#include <cassert>

Layout::Plan Layout::empty_plan(int columns, int rows) {
  Plan s;
  // Cells start empty, widths natural and weights 0, so no column expands until a setter asks for
  // it.
  const auto cells = static_cast<size_t>(columns * rows);
  s.content.assign(cells, nullptr);
  s.fill.assign(cells, false);
  s.column_width.assign(static_cast<size_t>(columns), 0);
  s.column_margin.assign(static_cast<size_t>(columns), 0);
  s.row_margin.assign(static_cast<size_t>(rows), 0);
  s.column_weight.assign(static_cast<size_t>(columns), 0.0f);
  return s;
}

// Deleting a sub-layout runs this destructor for its own cells, so the whole tree goes. The
// layout's native object outlives its cells: the base class releases it after this body.
Layout::~Layout() {
  for (Control*& content : plan_.content) {
    delete content;
    content = nullptr;
  }
}

void Layout::place(int column, int row, Control* content, bool fill) {
  assert(column >= 0 && column < columns_ && row >= 0 && row < rows_);
  // Row-major: with 3 columns, column 2 of row 1 is index 5.
  const auto index = static_cast<size_t>(row * columns_ + column);
  // A cell is filled once. Overwriting its pointer would lose the only one the destructor deletes.
  assert(plan_.content[index] == nullptr && content != nullptr);
  plan_.content[index] = content;
  plan_.fill[index] = fill;
  // Comes after the plan is filled in, since attach gets just the position and has to find the
  // content there.
  attach(column, row);
}

void Layout::set_control(int column, int row, Control* control) {
  place(column, row, control, false);
}

void Layout::set_filling(int column, int row, Control* content) {
  place(column, row, content, true);
}

void Layout::set_column_width(int column, int width) {
  // at() throws std::out_of_range for a bad column, a negative one included, as it turns into a
  // huge size_t; changed() is then not reached.
  plan_.column_width.at(static_cast<size_t>(column)) = width;
  changed();
}

void Layout::set_column_margin(int column, int margin) {
  plan_.column_margin.at(static_cast<size_t>(column)) = margin;
  changed();
}

void Layout::set_row_margin(int row, int margin) {
  plan_.row_margin.at(static_cast<size_t>(row)) = margin;
  changed();
}

void Layout::set_margins(int top, int left, int bottom, int right) {
  plan_.margin_top = top;
  plan_.margin_left = left;
  plan_.margin_bottom = bottom;
  plan_.margin_right = right;
  changed();
}

void Layout::set_column_expand(int column) {
  for (int c = 0; c < columns_; ++c) {
    // Replaces any earlier sharing of the width, that of set_column_expand2 too.
    plan_.column_weight[static_cast<size_t>(c)] = c == column ? 1.0f : 0.0f;
  }
  changed();
}

void Layout::set_row_expand(int row) {
  plan_.expand_row = row;
  changed();
}

void Layout::set_column_expand2(int column0, int column1, float weight0) {
  for (int c = 0; c < columns_; ++c) {
    // A weight0 of 0.25 gives the columns 0.25 and 0.75, and the rest 0.
    plan_.column_weight[static_cast<size_t>(c)] = c == column0   ? weight0
                                                  : c == column1 ? 1.0f - weight0
                                                                 : 0.0f;
  }
  changed();
}

Control* Layout::cell(int column, int row) const {
  if (column < 0 || column >= columns_ || row < 0 || row >= rows_) {
    return nullptr;
  }
  return plan_.content[static_cast<size_t>(row * columns_ + column)];
}
