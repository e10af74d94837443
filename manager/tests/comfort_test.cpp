// What the window adds for the user beyond its frame: Enter in the path box, the status
// line, the board list following plugs and unplugs, dropped files, names for screen
// readers and hints, and a slot table whose texts show whole.
#include <thread>

#include "window_fixture.h"

using namespace window_testing;

namespace {

using ComfortTest = WindowFixture;
using Strings = std::vector<std::string>;

// Reads the label itself, so the tests compare the sentence the user sees and not some state
// behind it.
std::string status(App* app) {
  return probe::text(app->label_status);
}

bool ends_with(const std::string& s, const std::string& end) {
  // The length is compared first: with a shorter s the unsigned subtraction would wrap round and
  // compare would throw.
  return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

TEST_F(ComfortTest, EnterInThePathBoxInspectsTheFile) {
  // Plugged before start(), so the refresh made at start-up already finds the board.
  rack_->plug(vboard::DefaultConfig());
  start();
  click_row(2);
  std::string path = dir_.path("Hall.Large.qvp");
  write_file(path, preset_file(2000));
  probe::focus(app_->edit_path);
  ASSERT_TRUE(probe::has_focus(app_->edit_path));
  probe::type(app_->edit_path, path);
  probe::press_enter(app_->edit_path);
  // Enter must not move the focus away, or a second Enter would miss the box.
  EXPECT_TRUE(probe::has_focus(app_->edit_path));
  EXPECT_EQ(probe::text(app_->edit_file_type), "QVP Preset");
  EXPECT_EQ(probe::text(app_->edit_file_name), "Hall.Large");
  EXPECT_EQ(groups(), "brtfau");
  // Enter again after the file went: looked at again.
  std::filesystem::remove(fs_path(path));
  // The text is the same as before, so only the Enter handler can cause this second look. The
  // file's type empties and "u" leaves the groups, while the rest stay.
  probe::press_enter(app_->edit_path);
  EXPECT_EQ(probe::text(app_->edit_file_type), "");
  EXPECT_EQ(groups(), "brtfa");
}

// The status line sits in the file area's third row, under the path and the file row,
// as wide as they are; it never widens the window.
TEST_F(ComfortTest, StatusLineRow) {
  rack_->plug(vboard::DefaultConfig());
  start();
  probe::Rect line = probe::geometry(app_->label_status);
  probe::Rect info = probe::geometry(app_->edit_file_name);
  // 5 is the left margin of the main layout.
  EXPECT_EQ(line.x, 5);
  EXPECT_EQ(line.width, probe::geometry(app_->edit_path).width);
  EXPECT_GE(line.y, info.bottom());
  EXPECT_GT(line.height, 0);
  EXPECT_LE(line.bottom(), probe::geometry(app_->layout_file).bottom());
  EXPECT_EQ(status(app_), "1 board found.");
  std::string path = dir_.path(std::string(300, 'n') + ".qvp");
  write_file(path, preset_file(200));
  choose_file(path);
  // 500 is the table's 490 plus the two side margins of 5: the starting width, unchanged by the
  // long name.
  EXPECT_EQ(probe::frame(app_->window).client.width, 500);
}

// One sentence after every action: uploads, verifications, removals, a stop, and why
// "Upload" is disabled for the file chosen.
TEST_F(ComfortTest, StatusLineTellsEachAction) {
  Gate gate;
  // Off at first, so the earlier uploads run through; it is armed just before the upload that is
  // to be stopped. Atomic, as the callback may run on another thread than the test.
  std::atomic<bool> hold{false};
  vboard::BoardConfig c = vboard::DefaultConfig();
  c.onRequest = [&](uint32_t, uint16_t command) {
    // The command is tested first, so other requests do not use up the hold, and exchange(false)
    // makes it work once: later writes, among them those that clear the slot, pass freely.
    if (command == CMD_PROG_WRITE && hold.exchange(false)) {
      gate.hold();
    }
  };
  int board = rack_->plug(c);
  start();
  click_row(2);
  const struct {
    const char* name;
    Bytes bytes;
    const char* told;
  } files[] = {
      {"missing.qvp", {}, "The file cannot be opened: there is no such file."},
      {"notes.txt", Bytes{'x', 'y', 'z'},
       "The file is not recognised: it is no firmware image, soundbank or QVP preset."},
      {"fw.bin", firmware_image(8192, "Grand", "2.10"),
       "The file is a firmware image; slot 3 takes presets."},
      {"big.qvp", preset_file(128 * 1024 + 2),
       "The file (129 KiB) is larger than slot 3 (128 KiB)."},
      {"Warm Pad.qvp", preset_file(112), "Ready to upload a QVP preset into slot 3."},
  };
  // The order matters: "Warm Pad.qvp" comes last and stays chosen for the uploads below. "big.qvp"
  // is two bytes over 128 KiB and is told as 129 KiB, rounded up, so the sentence never calls 128
  // larger than 128.
  for (const auto& f : files) {
    std::string path = dir_.path(f.name);
    // An entry without bytes is never written, which makes "missing.qvp" truly missing.
    if (!f.bytes.empty()) {
      write_file(path, f.bytes);
    }
    choose_file(path);
    EXPECT_EQ(status(app_), f.told);
  }
  // The file stays and only the slot changes, so the sentence must be worked out again on
  // selection. Rows count from 0 and the sentences from 1: row 0 is slot 1.
  click_row(0);
  EXPECT_EQ(status(app_), "The file is a QVP preset; slot 1 takes firmware.");
  click_row(2);

  // A failed ASSERT inside run_upload leaves only that helper; this wrapper makes it end the test
  // as well.
  ASSERT_NO_FATAL_FAILURE(run_upload());
  EXPECT_EQ(status(app_), "Uploaded \"Warm Pad.qvp\" into slot 3 of 1/1: V7 Virtual Board.");
  probe::click(app_->button_verify);
  ASSERT_TRUE(wait_until([&] { return tasks::pending() == 0; }));
  EXPECT_EQ(status(app_), "Slot 3 passed verification.");
  // Range 2 is slot 3. Damaging its first byte makes the next verification fail, and a failed
  // check clears the slot.
  rack_->corrupt(board, 2, 0);
  probe::click(app_->button_verify);
  ASSERT_TRUE(wait_until([&] { return tasks::pending() == 0; }));
  EXPECT_EQ(status(app_), "Verify: the slot failed its check. Slot 3 was cleared.");

  // The failed check left the slot empty, so it is filled again to give the removal something to
  // clear.
  ASSERT_NO_FATAL_FAILURE(run_upload());
  probe::click(app_->button_remove);
  // There is no wait here: the removal is over by the time the click returns, unlike uploads and
  // verifications, which run as tasks.
  EXPECT_EQ(status(app_), "Slot 3 was cleared.");

  // Stopped during its first block.
  hold = true;
  probe::click(app_->button_upload);
  ASSERT_TRUE(wait_until([&] { return gate.is_held(); }));
  // The second click on the same button asks the upload to stop. It comes while the write is held,
  // and the gate opens only afterwards, so the upload cannot finish before the request is made.
  probe::click(app_->button_upload);
  gate.open();
  ASSERT_TRUE(wait_until([&] { return caption(app_->button_upload) == "Upload"; }));
  EXPECT_EQ(status(app_), "Upload stopped. Slot 3 was cleared.");

  // A refresh puts its own sentence in place of the last action's.
  probe::click(app_->button_refresh);
  EXPECT_EQ(status(app_), "1 board found.");
}

// Plugs and unplugs while the window is idle: the list follows by itself and keeps the
// board the user picked.
TEST_F(ComfortTest, BoardListFollowsPlugsAndUnplugs) {
  vboard::BoardConfig a = small_board("Alpha");
  vboard::BoardConfig b = small_board("Beta");
  b.firmwareName = "Beta Firmware";
  vboard::BoardConfig g = small_board("Gamma");
  int alpha = rack_->plug(a);
  int beta = rack_->plug(b);
  start();
  // Beta is picked because it stands between the others: unplugging Alpha later shifts its index
  // from 1 to 0, which shows whether the choice follows the board or the position.
  probe::pick(app_->popup_boards, 1);
  ASSERT_EQ(probe::text(app_->edit_fw_name), "Beta Firmware");
  std::string path = dir_.path("a.qvp");
  write_file(path, preset_file(2000));
  choose_file(path);
  click_row(0);
  ASSERT_EQ(groups(), "brtfau");

  rack_->plug(g);
  // Plugging alone does not reach the window in this test; the announcement stands for the
  // system's device notice.
  probe::announce_device_change(app_->window);
  ASSERT_TRUE(wait_until([&] { return app_->popup_boards->count() == 3; }));
  EXPECT_EQ(popup_entries(), (Strings{"1/3: Alpha", "2/3: Beta", "3/3: Gamma"}));
  EXPECT_EQ(probe::text(app_->popup_boards), "2/3: Beta");
  EXPECT_EQ(probe::text(app_->edit_fw_name), "Beta Firmware");
  EXPECT_EQ(status(app_), "A device was plugged in or out: 3 boards are attached.");
  // The slot too stays chosen.
  EXPECT_EQ(app_->table_slots->selected_rows(), std::vector<uint32_t>{0});
  EXPECT_EQ(groups(), "brtfau");

  rack_->unplug(alpha);
  probe::announce_device_change(app_->window);
  ASSERT_TRUE(wait_until([&] { return app_->popup_boards->count() == 2; }));
  // The number and the total both change, from "2/3" to "1/2", yet it is the same board with its
  // firmware, and the slot and file still allow an upload.
  EXPECT_EQ(probe::text(app_->popup_boards), "1/2: Beta");
  EXPECT_EQ(probe::text(app_->edit_fw_name), "Beta Firmware");
  EXPECT_EQ(groups(), "brtfau");

  rack_->unplug(beta);
  probe::announce_device_change(app_->window);
  ASSERT_TRUE(wait_until([&] { return app_->popup_boards->count() == 1; }));
  // With the picked board gone, the remaining one is selected, and the status line says so, since
  // the user did not choose it.
  EXPECT_EQ(probe::text(app_->popup_boards), "1/1: Gamma");
  EXPECT_EQ(status(app_), "The selected board is gone; 1 board is attached.");
}

// The board goes while its upload runs: the upload ends as a failed exchange ends it,
// and then the list follows.
TEST_F(ComfortTest, BoardVanishingDuringAnUpload) {
  Gate gate;
  std::atomic<int> writes{0};
  vboard::BoardConfig c = vboard::DefaultConfig();
  c.onRequest = [&](uint32_t, uint16_t command) {
    // fetch_add returns the count before adding, so only the first write is held and the following
    // ones run on into the unplugged board.
    if (command == CMD_PROG_WRITE && writes.fetch_add(1) == 0) {
      gate.hold();
    }
  };
  int board = rack_->plug(c);
  start();
  std::string path = dir_.path("bank.qvb");
  // At 4 MiB the file takes many writes, which leaves requests to come after the held one for the
  // unplug to hit.
  write_file(path, soundbank_file(4 * 1024 * 1024, "bank", "1.0"));
  choose_file(path);
  click_row(1);
  probe::click(app_->button_upload);
  ASSERT_TRUE(wait_until([&] { return gate.is_held(); }));
  // The bus serves the held request under its lock: the unplug lands at the next one.
  std::thread unplug([&] { rack_->unplug(board); });
  // The unplug has its own thread because it waits for the lock that the held request keeps.
  // Called on this thread before the gate opens, it would wait for ever.
  gate.open();
  // Joined before the announcement, so the window looks for boards when this one is really gone.
  unplug.join();
  probe::announce_device_change(app_->window);
  ASSERT_TRUE(wait_until([&] { return caption(app_->button_upload) == "Upload"; }));
  ASSERT_TRUE(wait_until([&] { return app_->popup_boards->count() == 0; }));
  // Only the end is compared, as the line may begin with what became of the upload.
  EXPECT_TRUE(ends_with(status(app_), "The selected board is gone; no board is attached."))
      << status(app_);
  // With no board left, "r" is the one group that remains, so the user can still look for boards.
  EXPECT_EQ(groups(), "r");
  EXPECT_EQ(app_->table_slots->row_count(), 0u);
}

TEST_F(ComfortTest, FileDroppedIsTakenAsTyped) {
  rack_->plug(vboard::DefaultConfig());
  start();
  click_row(2);
  std::string path = dir_.path("Warm Pad.qvp");
  write_file(path, preset_file(112));
  // Over the path box too: the path is taken, not inserted as text.
  for (const Control* over : {static_cast<const Control*>(app_->table_slots),
                              static_cast<const Control*>(app_->edit_path)}) {
    // Emptied before each drop, so the second round cannot pass on the path left by the first.
    app_->edit_path->set_text("");
    probe::drop_file(app_->window, over, path);
    EXPECT_EQ(probe::text(app_->edit_path), path);
    EXPECT_EQ(probe::text(app_->edit_file_type), "QVP Preset");
    EXPECT_EQ(probe::text(app_->edit_file_name), "Warm Pad");
    EXPECT_EQ(groups(), "brtfau");
  }
}

TEST_F(ComfortTest, EveryControlHasANameAndAHint) {
  rack_->plug(vboard::DefaultConfig());
  start();
  const std::pair<const Control*, const char*> named[] = {
      {app_->popup_boards, "Board"},
      {app_->edit_fw_name, "Firmware name"},
      {app_->edit_fw_version, "Firmware version"},
      {app_->button_refresh, "Refresh"},
      {app_->table_slots, "Slots"},
      {app_->button_verify, "Verify"},
      {app_->button_remove, "Remove"},
      {app_->progress, "Progress"},
      {app_->edit_path, "File path"},
      {app_->button_browse, "Browse"},
      {app_->edit_file_type, "File type"},
      {app_->edit_file_size, "File size"},
      {app_->edit_file_name, "Content name"},
      {app_->edit_file_version, "Content version"},
      {app_->button_upload, "Upload"},
      {app_->label_status, "Status"},
  };
  // The hint need only exist, while the name must match exactly, as a screen reader speaks it.
  for (const auto& [control, name] : named) {
    EXPECT_EQ(probe::accessible_name(control), name);
    EXPECT_FALSE(probe::tooltip(control).empty()) << name;
  }
  Strings columns;
  for (int c = 0; c < app_->table_slots->column_count(); ++c) {
    columns.push_back(probe::column_accessible_name(app_->table_slots, c));
  }
  // Compared as a whole list, so a missing, extra or swapped column fails too.
  EXPECT_EQ(columns, (Strings{"Number", "Slot", "Type", "Max size", "Content", "Version"}));
}

TEST_F(ComfortTest, TypeColumnShowsSoundbankWhole) {
  rack_->plug(vboard::DefaultConfig());
  start();
  // Makes sure the longest type is really in the cell measured below; otherwise the fit would
  // prove nothing.
  ASSERT_EQ(cell(1, 2), "Soundbank");
  // 70 is the width slot_table gives the column: the text has to fit without the column growing,
  // or the widths would no longer add up to the table's 490.
  EXPECT_EQ(app_->table_slots->column_width(2), 70);
  EXPECT_TRUE(probe::cell_text_fits(app_->table_slots, 1, 2));
  EXPECT_TRUE(probe::cell_text_fits(app_->table_slots, 0, 2));  // "Firmware"
}

}  // namespace
