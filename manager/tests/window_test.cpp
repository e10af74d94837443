// The window itself: its frame and layout, the board list, the slot table, the enabled
// state of the control groups, and choosing a file.
#include "window_fixture.h"

using namespace window_testing;

class WindowTest : public WindowFixture {
  Q_OBJECT

 private Q_SLOTS:
  void init() { init_fixture(); }
  void cleanup() { cleanup_fixture(); }

  void window_frame();
  void window_layout();
  void start_up_data();
  void start_up();
  void no_usb_layer_leaves_only_refresh();
  void picking_a_board_and_refresh_after_replug();
  void slot_table_texts_and_alignments();
  void sixteen_rows_at_most();
  void enabling_follows_each_action();
  void refresh_forgets_the_slot_choice();
  void browse_confirmed_and_cancelled();
  void path_typed_is_inspected_on_focus_loss();
  void window_resized_sets_content_width();
};

void WindowTest::window_frame() {
  rack_->plug(vboard::DefaultConfig());
  start();
  Window* w = app_->window;
  QVERIFY(w->isVisible());
  QCOMPARE(w->windowTitle(), QString("V7 Manager v0.91 - Vantorel ROZO"));
  QCOMPARE(w->pos(), QPoint(500, 200));
  QCOMPARE(w->width(), 500);
  // Sized by its content and not resizable.
  QCOMPARE(w->minimumSize(), w->maximumSize());
  Qt::WindowFlags f = w->windowFlags();
  QVERIFY(f & Qt::WindowCloseButtonHint);
  QVERIFY(!(f & Qt::WindowMinimizeButtonHint));
  QVERIFY(!(f & Qt::WindowMaximizeButtonHint));
  QCOMPARE(app_->table_slots->column_width(4), 210);
  QHeaderView* h = app_->table_slots->horizontalHeader();
  QStringList titles;
  std::vector<int> widths;
  for (int c = 0; c < 6; ++c) {
    titles << app_->table_slots->model()->headerData(c, Qt::Horizontal).toString();
    widths.push_back(h->sectionSize(c));
    QCOMPARE(h->sectionResizeMode(c), QHeaderView::Fixed);
  }
  QCOMPARE(titles, (QStringList{"", "Slot", "Type", "Max size", "Content", "Version"}));
  QCOMPARE(widths, (std::vector<int>{25, 80, 70, 55, 210, 50}));
  QVERIFY(!h->sectionsClickable());
  // Fixed columns keep their widths; the popup and the firmware name share the rest.
  QCOMPARE(app_->button_refresh->width(), 60);
  QCOMPARE(app_->edit_fw_version->width(), 35);
  QCOMPARE(app_->button_verify->width(), 60);
  QCOMPARE(app_->edit_file_type->width(), 75);
  QCOMPARE(app_->edit_file_size->width(), 60);
  QCOMPARE(app_->edit_file_version->width(), 45);
  QCOMPARE(app_->button_upload->width(), 60);
  QVERIFY(app_->popup_boards->width() >= 160);
  QCOMPARE(app_->table_slots->size(), QSize(490, 335));
  // At the natural width the columns fill the table exactly: nothing to scroll.
  QCOMPARE(app_->table_slots->viewport()->width(), 490);
  QCOMPARE(app_->table_slots->horizontalScrollBar()->maximum(), 0);
  // Rows as tall as a line of text and a little room.
  const int line = app_->table_slots->fontMetrics().height();
  QVERIFY(app_->table_slots->rowHeight(0) >= line);
  QVERIFY(app_->table_slots->rowHeight(0) <= line + 8);
  QCOMPARE(app_->table_slots->mapTo(w, QPoint(0, 0)).x(), 5);
  QVERIFY(app_->edit_fw_name->isReadOnly());
  QVERIFY(!app_->edit_path->isReadOnly());
  QCOMPARE(app_->edit_fw_version->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
  QCOMPARE(app_->edit_file_name->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignLeft);
  QVERIFY(!app_->progress->indeterminate());
  QCOMPARE(app_->progress->value_fraction(), 0.0f);
}

// Where build_panel puts every control: outer margin 5, gaps 5 between the columns of
// a row, 5 below the board row and the table, 10 below the action row.
void WindowTest::window_layout() {
  rack_->plug(vboard::DefaultConfig());
  start();
  Window* w = app_->window;
  auto at = [w](QWidget* c) { return QRect(c->mapTo(w, QPoint(0, 0)), c->size()); };
  auto gap = [&](QWidget* left, QWidget* right) { return at(right).left() - at(left).right() - 1; };
  auto middle = [&](QWidget* c) { return at(c).center().y(); };
  QWidget* rows[] = {app_->layout_board, app_->table_slots, app_->layout_actions,
                     app_->layout_file};
  QCOMPARE(at(rows[0]).topLeft(), QPoint(5, 5));
  const int below[] = {5, 5, 10};
  for (int r = 0; r < 3; ++r) {
    QCOMPARE(at(rows[r + 1]).top() - at(rows[r]).bottom() - 1, below[r]);
    QCOMPARE(at(rows[r]).left(), 5);
    QCOMPARE(at(rows[r]).width(), 490);
  }
  QCOMPARE(w->height() - at(rows[3]).bottom() - 1, 5);

  struct Row {
    std::vector<QWidget*> controls;
    int right;  // where the last control ends
  };
  const Row control_rows[] = {
      {{app_->popup_boards, app_->edit_fw_name, app_->edit_fw_version, app_->button_refresh}, 495},
      {{app_->button_verify, app_->button_remove, app_->progress}, 495},
      {{app_->edit_path, app_->button_browse}, 495},
      {{app_->edit_file_type, app_->edit_file_size, app_->edit_file_name, app_->edit_file_version},
       430},
  };
  for (const Row& row : control_rows) {
    QCOMPARE(at(row.controls.front()).left(), 5);
    for (size_t i = 0; i + 1 < row.controls.size(); ++i) {
      QCOMPARE(gap(row.controls[i], row.controls[i + 1]), 5);
      QCOMPARE(middle(row.controls[i + 1]), middle(row.controls[i]));
    }
    QCOMPARE(at(row.controls.back()).right() + 1, row.right);
  }
  QCOMPARE(gap(app_->edit_file_version, app_->button_upload), 5);
  QCOMPARE(middle(app_->button_upload), middle(app_->edit_file_name));
  QCOMPARE(at(app_->edit_file_type).top() - at(app_->edit_path).bottom() - 1,
           5 + (app_->layout_file_info->height() - app_->edit_file_type->height()) / 2);
  QCOMPARE(app_->edit_file_name->width(), 230);
  QCOMPARE(app_->progress->width(), 360);
  // The popup and the firmware name share the width beyond their natural widths alike.
  const int name_natural = app_->edit_fw_name->sizeHint().width();
  QVERIFY(qAbs((app_->popup_boards->width() - 160) -
               (app_->edit_fw_name->width() - name_natural)) <= 1);

  const std::pair<PushButton*, const char*> captions[] = {
      {app_->button_refresh, "Refresh"}, {app_->button_verify, "Verify"},
      {app_->button_remove, "Remove"},   {app_->button_browse, "Browse"},
      {app_->button_upload, "Upload"},
  };
  for (const auto& [button, caption] : captions) {
    QCOMPARE(button->caption(), std::string(caption));
  }
  QVERIFY(app_->edit_path->text().isEmpty());
  for (EditBox* box : {app_->edit_fw_name, app_->edit_fw_version, app_->edit_file_type,
                       app_->edit_file_size, app_->edit_file_name, app_->edit_file_version}) {
    QVERIFY(box->isReadOnly());
  }
  for (EditBox* box : {app_->edit_fw_version, app_->edit_file_type, app_->edit_file_size,
                       app_->edit_file_version}) {
    QCOMPARE(box->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
  }
  QCOMPARE(app_->edit_path->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignLeft);
  const Qt::Alignment header[] = {Qt::AlignRight, Qt::AlignLeft, Qt::AlignHCenter,
                                  Qt::AlignRight, Qt::AlignLeft, Qt::AlignLeft};
  for (int c = 0; c < 6; ++c) {
    QCOMPARE(app_->table_slots->model()
                     ->headerData(c, Qt::Horizontal, Qt::TextAlignmentRole)
                     .value<Qt::Alignment>() &
                 Qt::AlignHorizontal_Mask,
             header[c]);
  }
}

void WindowTest::start_up_data() {
  QTest::addColumn<int>("boards");
  QTest::addColumn<bool>("named");
  QTest::addColumn<int>("listed");
  QTest::addColumn<QString>("first");
  QTest::addColumn<QString>("last");
  QTest::addColumn<QString>("enabled");
  QTest::newRow("no board") << 0 << true << 0 << ""
                            << ""
                            << "r";
  QTest::newRow("one") << 1 << true << 1 << "1/1: V7 Virtual Board"
                       << "1/1: V7 Virtual Board"
                       << "brtf";
  QTest::newRow("no product string") << 1 << false << 1 << "1/1: (null)"
                                     << "1/1: (null)"
                                     << "brtf";
  QTest::newRow("32") << 32 << true << 32 << "1/32: V7 Virtual Board"
                      << "32/32: V7 Virtual Board"
                      << "brtf";
  QTest::newRow("33: the last is ignored") << 33 << true << 32 << "1/32: V7 Virtual Board"
                                           << "32/32: V7 Virtual Board"
                                           << "brtf";
}

void WindowTest::start_up() {
  QFETCH(int, boards);
  QFETCH(bool, named);
  QFETCH(int, listed);
  QFETCH(QString, first);
  QFETCH(QString, last);
  QFETCH(QString, enabled);
  for (int i = 0; i < boards; ++i) {
    vboard::BoardConfig c = small_board();
    if (!named) {
      c.product = std::nullopt;
    }
    rack_->plug(c);
  }
  start();
  QCOMPARE(app_->board_count, listed);
  QStringList entries = popup_entries(app_);
  QCOMPARE(entries.size(), listed);
  if (listed > 0) {
    QCOMPARE(entries.front(), first);
    QCOMPARE(entries.back(), last);
    QCOMPARE(app_->popup_boards->selected(), 0);
    QCOMPARE(app_->edit_fw_name->text(), QString("V7 Virtual Firmware"));
    QCOMPARE(app_->edit_fw_version->text(), QString("1.00"));
    QCOMPARE(app_->table_slots->model()->rowCount(), 1);
  } else {
    QCOMPARE(app_->popup_boards->selected(), -1);
    QCOMPARE(app_->table_slots->model()->rowCount(), 0);
    QCOMPARE(app_->edit_fw_name->text(), QString());
  }
  QCOMPARE(groups(app_), enabled);
  if (boards == 33) {
    QCOMPARE(rack_->exchanges(32), 0u);  // never asked anything
  }
}

void WindowTest::no_usb_layer_leaves_only_refresh() {
  rack_->plug(small_board());
  set_board_factory([]() -> LumoRpc* { return nullptr; });
  start();
  QCOMPARE(app_->popup_boards->count(), 0);
  QCOMPARE(app_->table_slots->model()->rowCount(), 0);
  QCOMPARE(groups(app_), QString("r"));
  // Once the USB layer is there, "Refresh" finds the board.
  set_board_factory({});
  QTest::mouseClick(app_->button_refresh, Qt::LeftButton);
  QCOMPARE(popup_entries(app_), QStringList{"1/1: V7 Virtual Board"});
  QCOMPARE(groups(app_), QString("brtf"));
}

// The user's pick in the popup shows that board and forgets the slot choice; "Refresh"
// opens every board again, so one unplugged and plugged back is usable.
void WindowTest::picking_a_board_and_refresh_after_replug() {
  vboard::BoardConfig a = vboard::DefaultConfig();
  a.product = "Alpha";
  a.firmwareName = "Alpha Firmware";
  a.firmwareVersion = "2.00";
  vboard::BoardConfig b = small_board("Beta");
  b.firmwareName = "Beta Firmware";
  b.firmwareVersion = "3.10";
  rack_->plug(a);
  int beta = rack_->plug(b);
  start();
  QCOMPARE(popup_entries(app_), (QStringList{"1/2: Alpha", "2/2: Beta"}));
  QCOMPARE(app_->edit_fw_name->text(), QString("Alpha Firmware"));
  QString path = dir_.filePath("a.qvp");
  write_file(path, preset_file(2000));
  choose_file(path);
  click_row(2);
  QCOMPARE(groups(app_), QString("brtfau"));

  auto pick = [&](int index) {
    app_->popup_boards->setFocus();
    while (app_->popup_boards->selected() < index) {
      QTest::keyClick(app_->popup_boards, Qt::Key_Down);
    }
    while (app_->popup_boards->selected() > index) {
      QTest::keyClick(app_->popup_boards, Qt::Key_Up);
    }
  };
  pick(1);
  QCOMPARE(app_->edit_fw_name->text(), QString("Beta Firmware"));
  QCOMPARE(app_->edit_fw_version->text(), QString("3.10"));
  QCOMPARE(app_->table_slots->model()->rowCount(), 1);
  QCOMPARE(cell_text(app_, 0, 1), QString("Preset 1"));
  QVERIFY(app_->table_slots->selected_rows().empty());
  QCOMPARE(groups(app_), QString("brtf"));
  pick(0);
  QCOMPARE(app_->edit_fw_name->text(), QString("Alpha Firmware"));
  QCOMPARE(app_->table_slots->model()->rowCount(), 10);

  rack_->unplug(beta);
  QTest::mouseClick(app_->button_refresh, Qt::LeftButton);
  QCOMPARE(popup_entries(app_), QStringList{"1/1: Alpha"});
  rack_->plug(b);
  QTest::mouseClick(app_->button_refresh, Qt::LeftButton);
  QCOMPARE(app_->board_count, 2);
  pick(1);
  QCOMPARE(app_->edit_fw_name->text(), QString("Beta Firmware"));
  QCOMPARE(app_->table_slots->model()->rowCount(), 1);
}

void WindowTest::slot_table_texts_and_alignments() {
  vboard::BoardConfig c = vboard::DefaultConfig();
  c.ranges.push_back({0x900000, 0x900000, 7, "Boot"});  // read-only, unknown kind
  rack_->plug(c);
  start();
  QCOMPARE(app_->table_slots->model()->rowCount(), 11);
  struct Row {
    int row;
    QStringList texts;
  } rows[] = {
      {0, {"1", "Firmware", "Firmware", "2 MiB", "", ""}},
      {1, {"2", "Soundbank", "Soundbank", "14 MiB", "", ""}},
      {2, {"3", "Preset 1", "Preset", "128 KiB", "", ""}},
      {10, {"11", "Boot", "Unknown", "ROM", "", ""}},
  };
  for (const Row& r : rows) {
    for (int col = 0; col < 6; ++col) {
      QCOMPARE(cell_text(app_, r.row, col), r.texts[col]);
    }
  }
  Qt::Alignment expected[] = {Qt::AlignRight, Qt::AlignLeft, Qt::AlignHCenter,
                              Qt::AlignRight, Qt::AlignLeft, Qt::AlignLeft};
  for (int col = 0; col < 6; ++col) {
    QCOMPARE(cell_alignment(app_, 0, col), expected[col]);
  }
  // A read-only slot offers no action.
  click_row(10);
  QCOMPARE(groups(app_), QString("brtf"));
  click_row(2);
  QCOMPARE(groups(app_), QString("brtfa"));
}

void WindowTest::sixteen_rows_at_most() {
  vboard::BoardConfig c;
  for (uint32_t i = 0; i < 20; ++i) {
    c.ranges.push_back(preset_range(i));
  }
  rack_->plug(c);
  start();
  QCOMPARE(app_->table_slots->model()->rowCount(), 16);
  QCOMPARE(cell_text(app_, 15, 1), QString("Preset 16"));
}

// The state table: start-up, slot choice, file choice, upload, verification, removal.
void WindowTest::enabling_follows_each_action() {
  // The first write of the upload and the verification wait, so the running states
  // can be seen.
  Gate upload_gate;
  Gate verify_gate;
  std::atomic<int> writes{0};
  vboard::BoardConfig c = vboard::DefaultConfig();
  c.onRequest = [&](uint32_t, uint16_t command) {
    if (command == CMD_PROG_WRITE && writes.fetch_add(1) == 0) {
      upload_gate.hold();
    }
    if (command == CMD_SLOT_VERIFY) {
      verify_gate.hold();
    }
  };
  rack_->plug(c);
  start();
  QCOMPARE(groups(app_), QString("brtf"));
  click_row(2);  // a 128 KiB preset slot
  QCOMPARE(groups(app_), QString("brtfa"));
  QString path = dir_.filePath("Warm Pad.qvp");
  write_file(path, preset_file(112));
  choose_file(path);
  QCOMPARE(groups(app_), QString("brtfau"));
  click_row(0);  // the firmware slot: another type
  QCOMPARE(groups(app_), QString("brtfa"));
  click_row(2);
  QCOMPARE(groups(app_), QString("brtfau"));

  QTest::mouseClick(app_->button_upload, Qt::LeftButton);
  QCOMPARE(groups(app_), QString("u"));
  QCOMPARE(app_->button_upload->caption(), std::string("Abort"));
  QVERIFY(wait_until([&] { return upload_gate.is_held(); }));
  QCOMPARE(groups(app_), QString("u"));
  upload_gate.open();
  QVERIFY(wait_until([&] { return app_->button_upload->caption() == "Upload"; }));
  QCOMPARE(groups(app_), QString("brtfau"));  // the slot stays selected
  QCOMPARE(cell_text(app_, 2, 4), QString("Warm Pad"));

  QTest::mouseClick(app_->button_verify, Qt::LeftButton);
  QCOMPARE(groups(app_), QString(""));
  QVERIFY(wait_until([&] { return verify_gate.is_held(); }));
  QCOMPARE(groups(app_), QString(""));
  QVERIFY(app_->progress->indeterminate());
  verify_gate.open();
  QVERIFY(wait_until([&] { return tasks::pending() == 0; }));
  QVERIFY(!app_->progress->indeterminate());
  QCOMPARE(groups(app_), QString("brtfau"));

  QTest::mouseClick(app_->button_remove, Qt::LeftButton);
  QCOMPARE(groups(app_), QString("brtfau"));
  QCOMPARE(cell_text(app_, 2, 4), QString(""));
}

void WindowTest::refresh_forgets_the_slot_choice() {
  rack_->plug(vboard::DefaultConfig());
  start();
  QString path = dir_.filePath("a.qvp");
  write_file(path, preset_file(2000));
  choose_file(path);
  click_row(2);
  QCOMPARE(groups(app_), QString("brtfau"));
  QTest::mouseClick(app_->button_refresh, Qt::LeftButton);
  QCOMPARE(groups(app_), QString("brtf"));
  QVERIFY(app_->table_slots->selected_rows().empty());
  QCOMPARE(app_->edit_file_type->text(), QString("QVP Preset"));  // the file stays chosen
}

void WindowTest::browse_confirmed_and_cancelled() {
  rack_->plug(vboard::DefaultConfig());
  start();
  QString path = dir_.filePath("Hall.Large.qvp");
  write_file(path, preset_file(2000));
  choose_file(path);
  QCOMPARE(app_->edit_path->text(), path);
  QCOMPARE(app_->edit_file_type->text(), QString("QVP Preset"));
  QCOMPARE(app_->edit_file_size->text(), QString("2 KiB"));
  QCOMPARE(app_->edit_file_name->text(), QString("Hall.Large"));
  QCOMPARE(app_->edit_file_version->text(), QString(""));
  click_row(2);
  QCOMPARE(groups(app_), QString("brtfau"));
  // Cancelled: the boxes and the Upload rule stay as they were.
  set_open_file_dialog([] { return std::optional<std::string>(); });
  QTest::mouseClick(app_->button_browse, Qt::LeftButton);
  QCOMPARE(app_->edit_path->text(), path);
  QCOMPARE(app_->edit_file_name->text(), QString("Hall.Large"));
  QCOMPARE(groups(app_), QString("brtfau"));
  // A file that cannot be opened leaves the boxes empty and "Upload" disabled.
  choose_file(dir_.filePath("missing.qvp"));
  QCOMPARE(app_->edit_path->text(), dir_.filePath("missing.qvp"));
  QCOMPARE(app_->edit_file_type->text(), QString(""));
  QCOMPARE(app_->edit_file_size->text(), QString(""));
  QCOMPARE(groups(app_), QString("brtfa"));
}

void WindowTest::path_typed_is_inspected_on_focus_loss() {
  rack_->plug(vboard::DefaultConfig());
  start();
  QString path = dir_.filePath("fw.bin");
  write_file(path, firmware_image(8192, "Grand", "2.10"));
  app_->window->activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(app_->window));
  app_->edit_path->setFocus(Qt::MouseFocusReason);
  QTest::keyClicks(app_->edit_path, path);
  app_->button_refresh->setFocus(Qt::TabFocusReason);
  QCOMPARE(app_->edit_file_type->text(), QString("Firmware"));
  QCOMPARE(app_->edit_file_name->text(), QString("Grand"));
  QCOMPARE(app_->edit_file_version->text(), QString("2.10"));
  QCOMPARE(app_->edit_file_size->text(), QString("8 KiB"));
  // The window then goes while the path box holds the focus: its last change event
  // must find everything it touches still there.
  app_->edit_path->setFocus(Qt::MouseFocusReason);
  QVERIFY(app_->edit_path->hasFocus());
}

void WindowTest::window_resized_sets_content_width() {
  rack_->plug(vboard::DefaultConfig());
  start();
  QCOMPARE(app_->table_slots->column_width(4), 210);
  QResizeEvent event(QSize(640, 480), app_->window->size());
  QCoreApplication::sendEvent(app_->window, &event);
  QCOMPARE(app_->table_slots->column_width(4), 350);
  window_resized(app_, 500.0f, 480.0f);
  QCOMPARE(app_->table_slots->column_width(4), 210);
}

QTEST_MAIN(WindowTest)
#include "window_test.moc"
