/*
 * Arranges controls in a grid, in logical pixels, with cell (column, row) kept at index row *
 * columns + column. Measuring collects the natural sizes of the cells into column widths and row
 * heights; placing measures again, hands out surplus room and gives each cell its rectangle. A
 * nested layout answers the same virtual calls as a control, so sizes travel up the tree while
 * positions, parent, scale and enabled state travel down.
 */
#include "Layout.h"

#include <cmath>
#include <numeric>

#include "Native.h"

namespace {

// A layout has no window: it measures its cells and places their windows. A margin
// belongs to the cells of its column or row, so a column or row without content takes
// no room, its margin included.
struct LayoutNative : Control::Native {
  explicit LayoutNative(Layout* o) : owner(o) {}

  // Null stands for an empty cell, which measuring and placing skip.
  Control::Native* content(size_t index) const {
    Control* c = owner->plan().content[index];
    return c == nullptr ? nullptr : c->native();
  }

  // Natural widths of the columns and heights of the rows, margins included.
  void measure(std::vector<int>* widths, std::vector<int>* heights) const {
    const Layout::Plan& s = owner->plan();
    const int columns = owner->columns();
    const int rows = owner->rows();
    widths->assign(static_cast<size_t>(columns), 0);
    heights->assign(static_cast<size_t>(rows), 0);
    std::vector<bool> column_used(static_cast<size_t>(columns), false);
    std::vector<bool> row_used(static_cast<size_t>(rows), false);
    for (int r = 0; r < rows; ++r) {
      for (int c = 0; c < columns; ++c) {
        Control::Native* n = content(static_cast<size_t>(r * columns + c));
        if (n == nullptr) {
          continue;
        }
        win32::Size size = n->natural();
        auto& w = (*widths)[static_cast<size_t>(c)];
        auto& h = (*heights)[static_cast<size_t>(r)];
        w = std::max(w, size.width);
        h = std::max(h, size.height);
        column_used[static_cast<size_t>(c)] = true;
        row_used[static_cast<size_t>(r)] = true;
      }
    }
    for (int c = 0; c < columns; ++c) {
      const auto i = static_cast<size_t>(c);
      if (!column_used[i]) {
        continue;
      }
      // A set width replaces the natural one even when it is smaller, and the margin comes on top:
      // natural 70, set 50 and margin 8 give 58.
      if (s.column_width[i] > 0) {
        (*widths)[i] = s.column_width[i];
      }
      (*widths)[i] += s.column_margin[i];
    }
    for (int r = 0; r < rows; ++r) {
      const auto i = static_cast<size_t>(r);
      if (row_used[i]) {
        (*heights)[i] += s.row_margin[i];
      }
    }
  }

  win32::Size natural() const override {
    std::vector<int> widths;
    std::vector<int> heights;
    measure(&widths, &heights);
    const Layout::Plan& s = owner->plan();
    return {std::accumulate(widths.begin(), widths.end(), 0) + s.margin_left + s.margin_right,
            std::accumulate(heights.begin(), heights.end(), 0) + s.margin_top + s.margin_bottom};
  }

  void place(int left, int top, int w, int h) override {
    x = left;
    y = top;
    width = w;
    height = h;
    const Layout::Plan& s = owner->plan();
    const int columns = owner->columns();
    const int rows = owner->rows();
    std::vector<int> widths;
    std::vector<int> heights;
    measure(&widths, &heights);
    win32::Size size = natural();
    // Extra width to the expanding columns by weight, the last taking what rounding
    // leaves; extra height to the expanding row.
    const int extra_w = w - size.width;
    // Only a surplus is handed out. With less room than the natural size nothing shrinks, and the
    // cells run past the given edge.
    if (extra_w > 0) {
      float total = std::accumulate(s.column_weight.begin(), s.column_weight.end(), 0.0f);
      int given = 0;
      int last = -1;
      for (int c = 0; c < columns; ++c) {
        const float weight = s.column_weight[static_cast<size_t>(c)];
        if (weight > 0.0f && total > 0.0f) {
          // Shares are rounded one by one, so their sum can miss the surplus either way. Extra 10
          // over three equal weights gives 3 + 3 + 3 and the last column gets 1 more; extra 5 over
          // two gives 3 + 3 and the last gives 1 back.
          const int share = static_cast<int>(std::lround(weight / total * extra_w));
          widths[static_cast<size_t>(c)] += share;
          given += share;
          last = c;
        }
      }
      if (last >= 0) {
        widths[static_cast<size_t>(last)] += extra_w - given;
      }
    }
    const int extra_h = h - size.height;
    if (extra_h > 0 && s.expand_row >= 0 && s.expand_row < rows) {
      heights[static_cast<size_t>(s.expand_row)] += extra_h;
    }
    int cy = top + s.margin_top;
    for (int r = 0; r < rows; ++r) {
      // The margin is part of the stored height but not of the cell, so it stays blank below it.
      // In a row without content this can be negative, which has no effect as no cell is placed
      // there.
      const int row_h = heights[static_cast<size_t>(r)] - s.row_margin[static_cast<size_t>(r)];
      int cx = left + s.margin_left;
      for (int c = 0; c < columns; ++c) {
        const auto index = static_cast<size_t>(r * columns + c);
        const int col_w = widths[static_cast<size_t>(c)] - s.column_margin[static_cast<size_t>(c)];
        if (Control::Native* n = content(index)) {
          if (s.fill[index]) {
            n->place(cx, cy, col_w, row_h);
          } else {
            // A cell that does not fill keeps its natural height, cut to the row's, and is
            // centred: height 20 in a row of 30 starts 5 lower. Its width is the column's in both
            // cases.
            const int ch = std::min(n->natural().height, row_h);
            n->place(cx, cy + (row_h - ch) / 2, col_w, ch);
          }
        }
        cx += widths[static_cast<size_t>(c)];
      }
      cy += heights[static_cast<size_t>(r)];
    }
  }

  // Parent and scale are recorded as well as passed on, because Layout::attach reads them for a
  // control that is put in later.
  void attach(HWND new_parent, double new_scale) override {
    parent = new_parent;
    scale = new_scale;
    for (Control* c : owner->plan().content) {
      if (c != nullptr) {
        c->native()->attach(new_parent, new_scale);
      }
    }
  }

  // The children receive the combined state of this layout as their enclosing one. Their own flags
  // are untouched, so enabling the layout again brings back exactly the cells that were enabled
  // before.
  void apply_enabled(bool enclosing) override {
    enclosing_enabled = enclosing;
    for (Control* c : owner->plan().content) {
      if (c != nullptr) {
        c->native()->apply_enabled(effective_enabled());
      }
    }
  }

  // Sizes of the window come from the natural sizes; a change is laid out again by
  // the window when it is given its panel.
  Layout* owner;
};

}  // namespace

// The native object is made before columns_, rows_ and plan_ exist, so its constructor may only
// store the pointer and must not ask the layout anything.
Layout::Layout(int columns, int rows)
    : Control(std::make_unique<LayoutNative>(this)),
      columns_(columns),
      rows_(rows),
      plan_(empty_plan(columns, rows)) {}

// The plan must already hold the control at this cell. While the layout has no parent the control
// stays where it is, and the layout's own attach moves it later; the enabled state is applied at
// once in both cases.
void Layout::attach(int column, int row) {
  Control::Native* n = plan_.content[static_cast<size_t>(row * columns_ + column)]->native();
  if (native()->parent != nullptr) {
    n->attach(native()->parent, native()->scale);
  }
  n->apply_enabled(native()->effective_enabled());
}

void Layout::changed() {}

// The flag lives on the control in the cell, so an empty cell remembers nothing. What is passed
// down is the layout's state, which the control combines with its own flag.
void Layout::enable_cell(int column, int row, bool enabled) {
  if (Control* c = cell(column, row)) {
    c->native()->own_enabled = enabled;
    c->native()->apply_enabled(native()->effective_enabled());
  }
}
