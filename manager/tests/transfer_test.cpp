// Uploads, verifications and removals through the window, and closing it while one runs.
#include "window_fixture.h"

using namespace window_testing;

class TransferTest : public WindowFixture {
  Q_OBJECT

 private:
  void close_while_held(Gate& gate);

 private Q_SLOTS:
  void init() { init_fixture(); }
  void cleanup() { cleanup_fixture(); }

  void upload_writes_the_file_data();
  void upload_writes_the_file();
  void upload_progress_in_64ths();
  void upload_of_64_kib_animates();
  void file_changed_since_inspection_data();
  void file_changed_since_inspection();
  void abort_data();
  void abort();
  void verify_data();
  void verify();
  void remove_clears_the_slot();
  void failed_exchange_empties_the_table_data();
  void failed_exchange_empties_the_table();
  void closing_during_an_upload_stops_it_first();
  void closing_during_a_verification_waits_for_it();
};

void TransferTest::upload_writes_the_file_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<int>("slot");
  QTest::addColumn<Bytes>("file");
  QTest::addColumn<QString>("content");
  QTest::newRow("preset of 112 bytes gets its name")
      << "Warm Pad.qvp" << 2 << preset_file(112) << "Warm Pad";
  QTest::newRow("firmware gets no name")
      << "fw.BIN" << 0 << firmware_image(40000, "Grand", "2.10") << "Grand";
}

// The slot holds the file, zero-filled to whole blocks, and for a preset the base name
// in the last 128 bytes of the first chunk; erased flash beyond.
void TransferTest::upload_writes_the_file() {
  QFETCH(QString, name);
  QFETCH(int, slot);
  QFETCH(Bytes, file);
  QFETCH(QString, content);
  int board = rack_->plug(vboard::DefaultConfig());
  start();
  QString path = dir_.filePath(name);
  write_file(path, file);
  choose_file(path);
  click_row(slot);
  run_upload();
  const size_t block = 64 * 256;
  Bytes expected = file;
  expected.resize((file.size() + block - 1) / block * block, 0);
  if (file[0] == 0xB9) {
    const char base[] = "Warm Pad";
    std::copy(base, base + sizeof base, expected.begin() + (512 - 128));
  }
  Bytes flash = rack_->range(board, static_cast<size_t>(slot));
  QVERIFY(std::equal(expected.begin(), expected.end(), flash.begin()));
  QVERIFY(std::all_of(flash.begin() + static_cast<long>(expected.size()), flash.end(),
                      [](uint8_t b) { return b == 0xFF; }));
  QCOMPARE(cell_text(app_, slot, 4), content);
  QVERIFY(!app_->progress->indeterminate());
  QCOMPARE(app_->progress->value_fraction(), 0.0f);
}

void TransferTest::upload_progress_in_64ths() {
  vboard::BoardConfig c = vboard::DefaultConfig();
  // A little time per block, so the bar is seen several times.
  c.onRequest = [](uint32_t, uint16_t command) {
    if (command == CMD_PROG_WRITE) {
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
  };
  int board = rack_->plug(c);
  start();
  Bytes file(8u << 20);
  for (size_t i = 0; i < file.size(); ++i) {
    file[i] = static_cast<uint8_t>(i ^ (i >> 9));
  }
  file[0] = 'B';
  file[1] = 'a';
  QString path = dir_.filePath("big.qvb");
  write_file(path, file);
  choose_file(path);
  click_row(1);  // the soundbank slot
  std::set<int> seen;
  bool animated = false;
  QTimer sampler;
  sampler.setInterval(5);
  QObject::connect(&sampler, &QTimer::timeout, [&] {
    seen.insert(app_->progress->value());
    animated = animated || app_->progress->indeterminate();
  });
  sampler.start();
  run_upload();
  sampler.stop();
  QVERIFY(!animated);
  int advances = 0;
  for (int v : seen) {
    bool in_64ths = false;
    for (int k = 0; k <= 64; ++k) {
      in_64ths = in_64ths || v == static_cast<int>(k / 64.0f * 1000 + 0.5f);
    }
    QVERIFY2(in_64ths, qPrintable(QString("bar at %1/1000").arg(v)));
    advances += v > 0 ? 1 : 0;
  }
  QVERIFY(advances >= 2);
  Bytes flash = rack_->range(board, 1);
  QVERIFY(std::equal(file.begin(), file.end(), flash.begin()));
}

void TransferTest::upload_of_64_kib_animates() {
  vboard::BoardConfig c = vboard::DefaultConfig();
  c.onRequest = [](uint32_t, uint16_t command) {
    if (command == CMD_PROG_WRITE) {
      std::this_thread::sleep_for(std::chrono::milliseconds(80));
    }
  };
  rack_->plug(c);
  start();
  QString path = dir_.filePath("sixty-four.qvp");
  write_file(path, preset_file(64 * 1024));
  choose_file(path);
  click_row(2);
  bool animated = false;
  QTimer sampler;
  sampler.setInterval(5);
  QObject::connect(&sampler, &QTimer::timeout,
                   [&] { animated = animated || app_->progress->indeterminate(); });
  sampler.start();
  run_upload();
  QVERIFY(animated);
  QVERIFY(!app_->progress->indeterminate());
}

void TransferTest::file_changed_since_inspection_data() {
  QTest::addColumn<int>("change");  // 0 deleted, 1 emptied, 2 grown past the slot
  QTest::newRow("deleted: the open fails") << 0;
  QTest::newRow("emptied: the first read finds nothing") << 1;
  QTest::newRow("grown past the slot: refused") << 2;
}

// An upload that fails on its file sends nothing and is not followed by a removal:
// the slot keeps what it held.
void TransferTest::file_changed_since_inspection() {
  QFETCH(int, change);
  int board = 0;
  start_with_warm_pad(&board);
  if (QTest::currentTestFailed()) {
    return;
  }
  const Bytes before = rack_->range(board, 2);
  const QString path = dir_.filePath("Warm Pad.qvp");
  if (change == 0) {
    QVERIFY(QFile::remove(path));
  } else {
    write_file(path, change == 1 ? Bytes() : preset_file(128 * 1024 + 2));
  }
  const uint32_t exchanges = rack_->exchanges(board);
  run_upload();
  // Only the table read again, one question per slot: no write, no removal.
  QCOMPARE(rack_->exchanges(board) - exchanges, 10u);
  QVERIFY(rack_->range(board, 2) == before);
  QCOMPARE(cell_text(app_, 2, 4), QString("Warm Pad"));
  QCOMPARE(groups(app_), QString("brtfau"));
}

void TransferTest::abort_data() {
  QTest::addColumn<bool>("last");
  QTest::newRow("during the first block") << false;
  QTest::newRow("during the last block") << true;
}

// "Abort" ends the upload after the block being written; the slot is then cleared.
void TransferTest::abort() {
  QFETCH(bool, last);
  const int blocks = 8;  // 128 KiB in blocks of 16 KiB
  Gate gate;
  std::atomic<int> writes{0};
  vboard::BoardConfig c = vboard::DefaultConfig();
  c.onRequest = [&](uint32_t, uint16_t command) {
    if (command == CMD_PROG_WRITE && writes.fetch_add(1) + 1 == (last ? blocks : 1)) {
      gate.hold();
    }
  };
  int board = rack_->plug(c);
  start();
  QString path = dir_.filePath("full.qvp");
  write_file(path, preset_file(blocks * 64 * 256));
  choose_file(path);
  click_row(2);
  QTest::mouseClick(app_->button_upload, Qt::LeftButton);
  QVERIFY(wait_until([&] { return gate.is_held(); }));
  QTest::mouseClick(app_->button_upload, Qt::LeftButton);  // "Abort"
  QCOMPARE(app_->button_upload->caption(), std::string("Abort"));
  QCOMPARE(groups(app_), QString("u"));
  gate.open();
  QVERIFY(wait_until([&] { return app_->button_upload->caption() == "Upload"; }));
  QCOMPARE(writes.load(), last ? blocks + 1 : 2);  // the upload's blocks, then the removal's
  Bytes flash = rack_->range(board, 2);
  QVERIFY(std::all_of(flash.begin(), flash.begin() + 64 * 256, [](uint8_t b) { return b == 0; }));
  QCOMPARE(cell_text(app_, 2, 4), QString(""));
  QCOMPARE(upload_record()->running, false);
  QCOMPARE(upload_record()->stop.load(), false);
  // A second upload reuses the record and runs to the end.
  run_upload();
  QCOMPARE(heap_live("_upload_t"), size_t{1});
  QCOMPARE(cell_text(app_, 2, 4), QString("full"));
}

void TransferTest::verify_data() {
  QTest::addColumn<bool>("corrupt");
  QTest::addColumn<QString>("content");
  QTest::newRow("answered 0: nothing changes") << false << "Warm Pad";
  QTest::newRow("answered 5: the slot is cleared") << true << "";
}

void TransferTest::verify() {
  QFETCH(bool, corrupt);
  QFETCH(QString, content);
  int board = 0;
  start_with_warm_pad(&board);
  if (QTest::currentTestFailed()) {
    return;
  }
  if (corrupt) {
    rack_->corrupt(board, 2, 20000);
  }
  QTest::mouseClick(app_->button_verify, Qt::LeftButton);
  QVERIFY(wait_until([&] { return tasks::pending() == 0; }));
  QCOMPARE(cell_text(app_, 2, 4), content);
  QCOMPARE(groups(app_), QString("brtfau"));
  Bytes flash = rack_->range(board, 2);
  QCOMPARE(flash[2] == 0, corrupt);
}

void TransferTest::remove_clears_the_slot() {
  int board = 0;
  start_with_warm_pad(&board);
  if (QTest::currentTestFailed()) {
    return;
  }
  QTest::mouseClick(app_->button_remove, Qt::LeftButton);
  QCOMPARE(cell_text(app_, 2, 4), QString(""));
  Bytes flash = rack_->range(board, 2);
  QVERIFY(std::all_of(flash.begin(), flash.begin() + 64 * 256, [](uint8_t b) { return b == 0; }));
  // Nothing selected: nothing happens.
  app_->table_slots->clear_selection();
  uint32_t before = rack_->exchanges(board);
  QTest::mouseClick(app_->button_remove, Qt::LeftButton);
  QCOMPARE(rack_->exchanges(board), before);
}

void TransferTest::failed_exchange_empties_the_table_data() {
  QTest::addColumn<QString>("action");
  QTest::addColumn<int>("after");  // the failing exchange, counted after start-up's
  QTest::addColumn<int>("kind");
  QTest::newRow("remove whose Begin fails")
      << "remove" << 1 << int(vboard::FaultKind::FailTransfer);
  QTest::newRow("board unplugged at the second block")
      << "upload" << 3 << int(vboard::FaultKind::Unplug);
  QTest::newRow("verification whose exchange fails")
      << "verify" << 1 << int(vboard::FaultKind::FailTransfer);
}

// A failed exchange latches the connection: nothing more is sent, and the table read
// back afterwards is empty.
void TransferTest::failed_exchange_empties_the_table() {
  QFETCH(QString, action);
  QFETCH(int, after);
  QFETCH(int, kind);
  // How many exchanges start-up takes.
  rack_->plug(vboard::DefaultConfig());
  start();
  const uint32_t startup = rack_->exchanges(0);
  app_destroy(&app_);
  rack_.reset();  // one bus at a time
  rack_ = std::make_unique<BoardRack>();

  vboard::BoardConfig c = vboard::DefaultConfig();
  c.faults.push_back({static_cast<vboard::FaultKind>(kind), startup + after, 0});
  int board = rack_->plug(c);
  start();
  QString path = dir_.filePath("Warm Pad.qvp");
  write_file(path, preset_file(64 * 256 * 4));
  choose_file(path);
  click_row(2);
  QCOMPARE(app_->table_slots->model()->rowCount(), 10);
  if (action == "upload") {
    run_upload();
  } else if (action == "verify") {
    QTest::mouseClick(app_->button_verify, Qt::LeftButton);
    QVERIFY(wait_until([&] { return tasks::pending() == 0; }));
    QVERIFY(!app_->progress->indeterminate());
  } else {
    QTest::mouseClick(app_->button_remove, Qt::LeftButton);
  }
  QCOMPARE(app_->table_slots->model()->rowCount(), 0);
  // The remembered slot choice outlives the rows, but with no row selected the
  // actions aim at nothing and launch nothing.
  for (PushButton* button : {app_->button_upload, app_->button_verify, app_->button_remove}) {
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(tasks::pending(), 0);
  }
  QCOMPARE(app_->button_upload->caption(), std::string("Upload"));
  QCOMPARE(rack_->exchanges(board), startup + after);  // nothing after the failure
  Bytes flash = rack_->range(board, 2);
  QCOMPARE(flash[0] == 0, false);  // never zeroed
}

// The window closes while an upload runs: the work is asked to stop and has ended
// before the record and the board objects go.
void TransferTest::closing_during_an_upload_stops_it_first() {
  Gate gate;
  std::atomic<int> writes{0};
  vboard::BoardConfig c = vboard::DefaultConfig();
  c.onRequest = [&](uint32_t, uint16_t command) {
    if (command == CMD_PROG_WRITE && writes.fetch_add(1) == 3) {
      gate.hold();
    }
  };
  int board = rack_->plug(c);
  start();
  Bytes file(4u << 20, 0x5A);
  file[0] = 'B';
  file[1] = 'a';
  QString path = dir_.filePath("bank.qvb");
  write_file(path, file);
  choose_file(path);
  click_row(1);
  QTest::mouseClick(app_->button_upload, Qt::LeftButton);
  close_while_held(gate);
  QCOMPARE(heap_live("_upload_t"), size_t{0});
  // Stopped after the held block, and the partial content was cleared.
  QCOMPARE(writes.load(), 5);
  Bytes flash = rack_->range(board, 1);
  QVERIFY(std::all_of(flash.begin(), flash.begin() + 64 * 256, [](uint8_t b) { return b == 0; }));
}

// A verification cannot be stopped: closing waits for its answer and its end function
// before the record and the board objects go.
void TransferTest::closing_during_a_verification_waits_for_it() {
  Gate gate;
  std::atomic<bool> answered{false};
  vboard::BoardConfig c = vboard::DefaultConfig();
  c.onRequest = [&](uint32_t, uint16_t command) {
    if (command == CMD_SLOT_VERIFY) {
      gate.hold();
      answered = true;
    }
  };
  rack_->plug(c);
  start();
  click_row(2);
  QTest::mouseClick(app_->button_verify, Qt::LeftButton);
  close_while_held(gate);
  QVERIFY(answered.load());
  QCOMPARE(heap_live("_verify_t"), size_t{0});
}

// Closes the window while the board holds its answer to the task's request, lets the
// board answer once the program is shutting down, and destroys the application.
void TransferTest::close_while_held(Gate& gate) {
  QVERIFY(wait_until([&] { return gate.is_held(); }));
  app_->window->close();
  QVERIFY(main_loop_finish_requested());
  std::thread opener([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    gate.open();
  });
  app_destroy(&app_);
  opener.join();
  QVERIFY(app_ == nullptr);
  QCOMPARE(heap_live("App"), size_t{0});
  QCOMPARE(tasks::pending(), 0);
}

QTEST_MAIN(TransferTest)
#include "transfer_test.moc"
