// The table view's widget in the Qt backend, for the backend, its probe and its tests.
#pragma once

#include <QAbstractTableModel>
#include <QTableView>
#include <vector>

#include "TableView.h"

// Keeps the row count of the last refresh, so the handler is asked for it only then.
class TableModel : public QAbstractTableModel {
 public:
  explicit TableModel(QObject* parent, TableView* owner)
      : QAbstractTableModel(parent), owner_(owner) {}

  struct Column {
    QString title;
    Align align;
    QString accessible_name;
    QString tooltip;
  };
  std::vector<Column> columns;

  int rowCount(const QModelIndex& parent) const override;
  int columnCount(const QModelIndex& parent) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

  void add_column(const QString& title, Align align);
  // Rows past the new count are removed, which drops their selection; rows below it
  // keep theirs.
  void refresh();
  uint32_t rows() const { return rows_; }

 private:
  TableView* owner_;
  uint32_t rows_ = 0;
};

class QtTable : public QTableView {
 public:
  explicit QtTable(TableView* owner);
  QSize sizeHint() const override { return preferred; }
  // Row height from the current font.
  void fit_rows();

  TableModel* table_model;
  QSize preferred;
  bool quiet = false;  // set while the program itself changes the selection
};

Qt::Alignment to_qt(Align align);

// The room a cell leaves its text: the column's width less the item's text margins and
// the grid line.
int text_room(const QtTable* table, int column);
