// Uploads, verifications and removals through the window, and closing it while one runs.
#include <algorithm>
#include <set>

#include "window_fixture.h"

using namespace window_testing;

namespace {

using TransferTest = WindowFixture;

bool all_zero(const Bytes& b, size_t n) {
  return b.size() >= n &&
         std::all_of(b.begin(), b.begin() + static_cast<long>(n), [](uint8_t x) { return x == 0; });
}

struct Written {
  const char* what;
  const char* name;
  int slot;
  Bytes file;
  const char* content;
};

class UploadWrites : public WindowFixture, public ::testing::WithParamInterface<Written> {};

// The slot holds the file, zero-filled to whole blocks, and for a preset the base name
// in the last 128 bytes of the first chunk; erased flash beyond.
TEST_P(UploadWrites, TheFileByteForByte) {
  const Written& c = GetParam();
  int board = rack_->plug(vboard::DefaultConfig());
  start();
  std::string path = dir_.path(c.name);
  write_file(path, c.file);
  choose_file(path);
  click_row(c.slot);
  ASSERT_NO_FATAL_FAILURE(run_upload());
  const size_t block = 64 * 256;
  Bytes expected = c.file;
  expected.resize((c.file.size() + block - 1) / block * block, 0);
  if (c.file[0] == 0xB9) {
    const char base[] = "Warm Pad";
    std::copy(base, base + sizeof base, expected.begin() + (512 - 128));
  }
  Bytes flash = rack_->range(board, static_cast<size_t>(c.slot));
  ASSERT_GE(flash.size(), expected.size());
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), flash.begin()));
  EXPECT_TRUE(std::all_of(flash.begin() + static_cast<long>(expected.size()), flash.end(),
                          [](uint8_t b) { return b == 0xFF; }));
  EXPECT_EQ(cell(c.slot, 4), c.content);
  EXPECT_FALSE(app_->progress->indeterminate());
  EXPECT_EQ(app_->progress->value_fraction(), 0.0f);
}

INSTANTIATE_TEST_SUITE_P(
    Files, UploadWrites,
    ::testing::Values(Written{"PresetGetsItsName", "Warm Pad.qvp", 2, preset_file(112), "Warm Pad"},
                      Written{"FirmwareGetsNoName", "fw.BIN", 0,
                              firmware_image(40000, "Grand", "2.10"), "Grand"}),
    [](const auto& info) { return std::string(info.param.what); });

// A path that is not ASCII is inspected and uploaded whole.
TEST_F(TransferTest, UnicodePath) {
  int board = rack_->plug(vboard::DefaultConfig());
  start();
  const std::string folder = dir_.path("Kl\xC3\xA4nge \xC3\xA9 \xE4\xB8\xAD");
  std::filesystem::create_directories(fs_path(folder));
  const std::string path = utf8_path(fs_path(folder) / fs_path("Warm Pad.qvp"));
  write_file(path, preset_file(112));
  choose_file(path);
  EXPECT_EQ(probe::text(app_->edit_path), path);
  EXPECT_EQ(probe::text(app_->edit_file_type), "QVP Preset");
  EXPECT_EQ(probe::text(app_->edit_file_name), "Warm Pad");
  click_row(2);
  ASSERT_NO_FATAL_FAILURE(run_upload());
  Bytes flash = rack_->range(board, 2);
  Bytes file = preset_file(112);
  EXPECT_TRUE(std::equal(file.begin(), file.end(), flash.begin()));
  EXPECT_EQ(cell(2, 4), "Warm Pad");
}

TEST_F(TransferTest, UploadProgressIn64ths) {
  // 8 MiB in blocks of 8192 words: block 8m + 1 goes out with the bar at m/64. The board
  // holds three such blocks until the bar has shown their 64th, so every step is seen
  // however fast or slow the machine is.
  constexpr int kSteps = 3;
  Gate gates[kSteps];
  std::atomic<int> writes{0};
  vboard::BoardConfig c = vboard::DefaultConfig();
  c.onRequest = [&](uint32_t, uint16_t command) {
    if (command != CMD_PROG_WRITE) {
      return;
    }
    const int before = writes.fetch_add(1);
    if (before % 8 == 0 && before / 8 >= 1 && before / 8 <= kSteps) {
      gates[before / 8 - 1].hold();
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
  std::string path = dir_.path("big.qvb");
  write_file(path, file);
  choose_file(path);
  click_row(1);  // the soundbank slot
  std::set<int> seen;
  bool animated = false;
  auto bar = [&] {
    const int v = static_cast<int>(app_->progress->value_fraction() * 1000 + 0.5f);
    seen.insert(v);
    animated = animated || app_->progress->indeterminate();
    return v;
  };
  probe::click(app_->button_upload);
  for (int m = 1; m <= kSteps; ++m) {
    const int expected = static_cast<int>(m / 64.0f * 1000 + 0.5f);
    EXPECT_TRUE(wait_until([&] { return bar() == expected && gates[m - 1].is_held(); })) << m;
    gates[m - 1].open();
  }
  ASSERT_TRUE(wait_until([&] {
    bar();
    return caption(app_->button_upload) == "Upload";
  }));
  EXPECT_FALSE(animated);
  for (int v : seen) {
    bool in_64ths = false;
    for (int k = 0; k <= 64; ++k) {
      in_64ths = in_64ths || v == static_cast<int>(k / 64.0f * 1000 + 0.5f);
    }
    EXPECT_TRUE(in_64ths) << "bar at " << v << "/1000";
  }
  Bytes flash = rack_->range(board, 1);
  EXPECT_TRUE(std::equal(file.begin(), file.end(), flash.begin()));
}

TEST_F(TransferTest, UploadOf64KibAnimates) {
  // The board holds the second block until the bar has shown its animation.
  Gate gate;
  std::atomic<int> writes{0};
  vboard::BoardConfig c = vboard::DefaultConfig();
  c.onRequest = [&](uint32_t, uint16_t command) {
    if (command == CMD_PROG_WRITE && writes.fetch_add(1) == 1) {
      gate.hold();
    }
  };
  rack_->plug(c);
  start();
  std::string path = dir_.path("sixty-four.qvp");
  write_file(path, preset_file(64 * 1024));
  choose_file(path);
  click_row(2);
  probe::click(app_->button_upload);
  EXPECT_TRUE(wait_until([&] { return gate.is_held() && app_->progress->indeterminate(); }));
  gate.open();
  ASSERT_TRUE(wait_until([&] { return caption(app_->button_upload) == "Upload"; }));
  EXPECT_EQ(writes.load(), 4);
  EXPECT_FALSE(app_->progress->indeterminate());
}

class FileChanged : public WindowFixture, public ::testing::WithParamInterface<int> {};

// An upload that fails on its file sends nothing and is not followed by a removal:
// the slot keeps what it held, and the user is told why.
TEST_P(FileChanged, SinceInspectionSendsNothing) {
  const int change = GetParam();  // 0 deleted, 1 emptied, 2 grown past the slot
  const char* told[] = {"Upload: the file does not exist.", "Upload: the file is empty.",
                        "Upload refused: the file no longer fits the slot."};
  int board = 0;
  ASSERT_NO_FATAL_FAILURE(start_with_warm_pad(&board));
  const Bytes before = rack_->range(board, 2);
  const std::string path = dir_.path("Warm Pad.qvp");
  if (change == 0) {
    ASSERT_TRUE(std::filesystem::remove(fs_path(path)));
  } else {
    write_file(path, change == 1 ? Bytes() : preset_file(128 * 1024 + 2));
  }
  const uint32_t exchanges = rack_->exchanges(board);
  ASSERT_NO_FATAL_FAILURE(run_upload());
  // Only the table read again, one question per slot: no write, no removal.
  EXPECT_EQ(rack_->exchanges(board) - exchanges, 10u);
  EXPECT_TRUE(rack_->range(board, 2) == before);
  EXPECT_EQ(cell(2, 4), "Warm Pad");
  EXPECT_EQ(groups(), "brtfau");
  EXPECT_EQ(last_reported_status(), told[change]);
}

std::string change_name(const ::testing::TestParamInfo<int>& info) {
  const char* names[] = {"Deleted", "Emptied", "GrownPastTheSlot"};
  return names[info.param];
}
INSTANTIATE_TEST_SUITE_P(Changes, FileChanged, ::testing::Values(0, 1, 2), change_name);

class Abort : public WindowFixture, public ::testing::WithParamInterface<bool> {};

// "Abort" ends the upload after the block being written; the slot is then cleared.
TEST_P(Abort, EndsAfterTheBlockAndClearsTheSlot) {
  const bool last = GetParam();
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
  std::string path = dir_.path("full.qvp");
  write_file(path, preset_file(blocks * 64 * 256));
  choose_file(path);
  click_row(2);
  probe::click(app_->button_upload);
  ASSERT_TRUE(wait_until([&] { return gate.is_held(); }));
  probe::click(app_->button_upload);  // "Abort"
  EXPECT_EQ(caption(app_->button_upload), "Abort");
  EXPECT_EQ(groups(), "u");
  gate.open();
  ASSERT_TRUE(wait_until([&] { return caption(app_->button_upload) == "Upload"; }));
  EXPECT_EQ(writes.load(), last ? blocks + 1 : 2);  // the upload's blocks, then the removal's
  EXPECT_TRUE(all_zero(rack_->range(board, 2), 64 * 256));
  EXPECT_EQ(cell(2, 4), "");
  EXPECT_FALSE(upload_record()->running);
  EXPECT_FALSE(upload_record()->stop.load());
  // A second upload reuses the record and runs to the end.
  ASSERT_NO_FATAL_FAILURE(run_upload());
  EXPECT_EQ(heap_live("_upload_t"), size_t{1});
  EXPECT_EQ(cell(2, 4), "full");
}

INSTANTIATE_TEST_SUITE_P(Blocks, Abort, ::testing::Bool(), [](const auto& info) {
  return std::string(info.param ? "DuringTheLastBlock" : "DuringTheFirstBlock");
});

class Verify : public WindowFixture, public ::testing::WithParamInterface<bool> {};

// Answered 0: nothing changes; answered 5: the slot is cleared.
TEST_P(Verify, ClearsTheSlotOnlyWhenTheBoardFailsIt) {
  const bool corrupt = GetParam();
  int board = 0;
  ASSERT_NO_FATAL_FAILURE(start_with_warm_pad(&board));
  if (corrupt) {
    rack_->corrupt(board, 2, 20000);
  }
  probe::click(app_->button_verify);
  ASSERT_TRUE(wait_until([&] { return tasks::pending() == 0; }));
  EXPECT_EQ(cell(2, 4), corrupt ? "" : "Warm Pad");
  EXPECT_EQ(groups(), "brtfau");
  Bytes flash = rack_->range(board, 2);
  EXPECT_EQ(flash[2] == 0, corrupt);
}

INSTANTIATE_TEST_SUITE_P(Answers, Verify, ::testing::Bool(), [](const auto& info) {
  return std::string(info.param ? "Failed" : "Passed");
});

TEST_F(TransferTest, RemoveClearsTheSlot) {
  int board = 0;
  ASSERT_NO_FATAL_FAILURE(start_with_warm_pad(&board));
  probe::click(app_->button_remove);
  EXPECT_EQ(cell(2, 4), "");
  EXPECT_TRUE(all_zero(rack_->range(board, 2), 64 * 256));
  // Nothing selected: nothing happens.
  app_->table_slots->clear_selection();
  uint32_t before = rack_->exchanges(board);
  probe::click(app_->button_remove);
  EXPECT_EQ(rack_->exchanges(board), before);
}

struct Failure {
  const char* what;
  const char* action;
  int after;  // the failing exchange, counted after start-up's
  vboard::FaultKind kind;
  uint32_t rows;     // of the table afterwards
  bool cleared;      // the slot's first block zeroed
  const char* told;  // the start of the last report
};

class FailedExchange : public WindowFixture, public ::testing::WithParamInterface<Failure> {};

// A failed exchange latches the connection. After a task the board is opened again and
// the slot cleared; where that cannot be done, the table shows nothing of the board and
// the user is told.
TEST_P(FailedExchange, OpensTheBoardAgainOrShowsNothing) {
  const Failure& f = GetParam();
  const std::string action = f.action;
  // How many exchanges start-up takes.
  rack_->plug(vboard::DefaultConfig());
  start();
  const uint32_t startup = rack_->exchanges(0);
  app_destroy(&app_);
  rack_.reset();  // one rack at a time
  rack_ = std::make_unique<BoardRack>();

  vboard::BoardConfig c = vboard::DefaultConfig();
  c.faults.push_back({f.kind, startup + static_cast<uint32_t>(f.after), 0});
  int board = rack_->plug(c);
  start();
  std::string path = dir_.path("Warm Pad.qvp");
  write_file(path, preset_file(64 * 256 * 4));
  choose_file(path);
  click_row(2);
  ASSERT_EQ(app_->table_slots->row_count(), 10u);
  if (action == "upload") {
    ASSERT_NO_FATAL_FAILURE(run_upload());
  } else if (action == "verify") {
    probe::click(app_->button_verify);
    ASSERT_TRUE(wait_until([&] { return tasks::pending() == 0; }));
    EXPECT_FALSE(app_->progress->indeterminate());
  } else {
    probe::click(app_->button_remove);
  }
  EXPECT_EQ(app_->table_slots->row_count(), f.rows);
  EXPECT_EQ(last_reported_status().rfind(f.told, 0), 0u) << last_reported_status();
  EXPECT_EQ(caption(app_->button_upload), "Upload");
  Bytes flash = rack_->range(board, 2);
  if (f.cleared) {
    EXPECT_TRUE(all_zero(flash, 64 * 256));
    EXPECT_EQ(cell(2, 4), "");
    EXPECT_EQ(groups(), "brtfau");
    return;
  }
  EXPECT_NE(flash[0], 0);  // never zeroed
  // A board opened again shows only what it answers now.
  EXPECT_EQ(probe::text(app_->edit_fw_name).empty(), action != "remove");
  // The remembered slot choice outlives the rows, but with no row selected the
  // actions aim at nothing and launch nothing.
  for (PushButton* button : {app_->button_upload, app_->button_verify, app_->button_remove}) {
    if (probe::enabled(button)) {
      probe::click(button);
    }
    EXPECT_EQ(tasks::pending(), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FailedExchange,
    ::testing::Values(Failure{"RemoveWhoseBeginFails", "remove", 1, vboard::FaultKind::FailTransfer,
                              0, false, "Remove: the connection"},
                      Failure{"UploadWhoseSecondBlockFails", "upload", 3,
                              vboard::FaultKind::FailTransfer, 10, true, "Upload: the connection"},
                      Failure{"UnpluggedAtTheSecondBlock", "upload", 3, vboard::FaultKind::Unplug,
                              0, false, "The slot could not"},
                      Failure{"VerificationWhoseExchangeFails", "verify", 1,
                              vboard::FaultKind::FailTransfer, 10, true, "Verify: the connection"}),
    [](const auto& info) { return std::string(info.param.what); });

// Closes the window while the board holds its answer to the task's request, lets the
// board answer once the program is shutting down, and destroys the application.
void close_while_held(App*& app, Gate& gate) {
  ASSERT_TRUE(wait_until([&] { return gate.is_held(); }));
  probe::request_close(app->window);
  EXPECT_TRUE(main_loop_finish_requested());
  std::thread opener([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    gate.open();
  });
  app_destroy(&app);
  opener.join();
  EXPECT_EQ(app, nullptr);
  EXPECT_EQ(heap_live("App"), size_t{0});
  EXPECT_EQ(tasks::pending(), 0);
}

// The window closes while an upload runs: the work is asked to stop and has ended
// before the record and the board objects go.
TEST_F(TransferTest, ClosingDuringAnUploadStopsItFirst) {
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
  std::string path = dir_.path("bank.qvb");
  write_file(path, file);
  choose_file(path);
  click_row(1);
  probe::click(app_->button_upload);
  ASSERT_NO_FATAL_FAILURE(close_while_held(app_, gate));
  EXPECT_EQ(heap_live("_upload_t"), size_t{0});
  // Stopped after the held block, and the partial content was cleared.
  EXPECT_EQ(writes.load(), 5);
  EXPECT_TRUE(all_zero(rack_->range(board, 1), 64 * 256));
}

// A verification cannot be stopped: closing waits for its answer and its end function
// before the record and the board objects go.
TEST_F(TransferTest, ClosingDuringAVerificationWaitsForIt) {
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
  probe::click(app_->button_verify);
  ASSERT_NO_FATAL_FAILURE(close_while_held(app_, gate));
  EXPECT_TRUE(answered.load());
  EXPECT_EQ(heap_live("_verify_t"), size_t{0});
}

}  // namespace
