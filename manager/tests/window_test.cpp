// The window itself: its frame and layout, the board list, the slot table, the enabled
// state of the control groups, and choosing a file.
#include <cstdlib>

#include "window_fixture.h"

using namespace window_testing;

namespace {

using WindowTest = WindowFixture;
using Strings = std::vector<std::string>;

// The board is plugged in before start(), since app_create() fills the popup and the table from
// the boards it finds. TearDown destroys the app again, so no test here closes the window itself.
TEST_F(WindowTest, Frame) {
  rack_->plug(vboard::DefaultConfig());
  start();
  probe::Frame f = probe::frame(app_->window);
  EXPECT_TRUE(f.visible);
  EXPECT_EQ(f.title, "V7 Manager v0.91 - Vantorel ROZO");
  EXPECT_EQ(f.x, 500);
  EXPECT_EQ(f.y, 200);
  // 500 is the outer margin of 5 on both sides plus the 490 of the table between them.
  EXPECT_EQ(f.client.width, 500);
  // Sized by its content and not resizable; a close box only.
  EXPECT_FALSE(f.resizable);
  EXPECT_TRUE(f.close_box);
  EXPECT_FALSE(f.minimize_box);
  EXPECT_FALSE(f.maximize_box);

  TableView* t = app_->table_slots;
  Strings titles;
  std::vector<int> widths;
  std::vector<Align> aligns;
  // Titles, widths and alignments are gathered first and compared as whole lists, so a failure
  // prints the complete row of headers and a missing or extra column fails as well.
  for (int c = 0; c < t->column_count(); ++c) {
    titles.push_back(t->column_title(c));
    widths.push_back(t->column_width(c));
    aligns.push_back(probe::header_align(t, c));
    EXPECT_FALSE(probe::column_user_resizable(t, c)) << c;
  }
  EXPECT_EQ(titles, (Strings{"", "Slot", "Type", "Max size", "Content", "Version"}));
  // The widths add up to 490, which is the width the Layout test expects of the table: 25 + 80 +
  // 70 + 55 + 210 + 50.
  EXPECT_EQ(widths, (std::vector<int>{25, 80, 70, 55, 210, 50}));
  EXPECT_EQ(aligns, (std::vector<Align>{Align::right, Align::left, Align::center, Align::right,
                                        Align::left, Align::left}));
  EXPECT_FALSE(probe::header_clickable(t));
  EXPECT_TRUE(probe::grid_lines(t));
  EXPECT_TRUE(probe::single_selection(t));
  // At the natural width the columns fill the table exactly: nothing to scroll.
  EXPECT_FALSE(probe::scrolls_sideways(t));
  // Rows as tall as a line of text and a little room.
  const int line = probe::line_height(t);
  // A range and not an exact height, because the height of a line depends on the font of the
  // backend the tests run on.
  EXPECT_GE(probe::row_height(t), line);
  EXPECT_LE(probe::row_height(t), line + 8);

  EXPECT_TRUE(probe::read_only(app_->edit_fw_name));
  EXPECT_FALSE(probe::read_only(app_->edit_path));
  for (EditBox* box : {app_->edit_fw_version, app_->edit_file_type, app_->edit_file_size,
                       app_->edit_file_name, app_->edit_file_version}) {
    EXPECT_TRUE(probe::read_only(box));
  }
  for (EditBox* box : {app_->edit_fw_version, app_->edit_file_type, app_->edit_file_size,
                       app_->edit_file_version}) {
    EXPECT_EQ(probe::align(box), Align::center);
  }
  for (EditBox* box : {app_->edit_path, app_->edit_file_name, app_->edit_fw_name}) {
    EXPECT_EQ(probe::align(box), Align::left);
  }
  // These are the idle captions. While an upload runs the last button reads "Abort", and
  // run_upload() takes the return to "Upload" as the sign that it ended, so a changed caption
  // breaks that wait too.
  const std::pair<PushButton*, const char*> captions[] = {
      {app_->button_refresh, "Refresh"}, {app_->button_verify, "Verify"},
      {app_->button_remove, "Remove"},   {app_->button_browse, "Browse"},
      {app_->button_upload, "Upload"},
  };
  for (const auto& [button, text] : captions) {
    EXPECT_EQ(caption(button), text);
  }
  EXPECT_EQ(probe::text(app_->edit_path), "");
  EXPECT_FALSE(app_->progress->indeterminate());
  EXPECT_EQ(app_->progress->value_fraction(), 0.0f);
}

// Where build_panel puts every control: outer margin 5, gaps 5 between the columns of
// a row, 5 below the board row and the table, 10 below the action row.
TEST_F(WindowTest, Layout) {
  rack_->plug(vboard::DefaultConfig());
  start();
  auto at = [](const Control* c) { return probe::geometry(c); };
  // The free space between two neighbours. It turns negative when they overlap, so comparing it
  // with 5 catches that too.
  auto gap = [&](const Control* left, const Control* right) {
    return at(right).x - at(left).right();
  };
  const Control* rows[] = {app_->layout_board, app_->table_slots, app_->layout_actions,
                           app_->layout_file};
  EXPECT_EQ(at(rows[0]).x, 5);
  EXPECT_EQ(at(rows[0]).y, 5);
  // Entry r is the space between row r and row r + 1, so four rows need three entries.
  const int below[] = {5, 5, 10};
  // The loop stops before the file row, whose right edge and bottom are checked through its
  // controls and the client height further down.
  for (int r = 0; r < 3; ++r) {
    EXPECT_EQ(at(rows[r + 1]).y - at(rows[r]).bottom(), below[r]) << r;
    EXPECT_EQ(at(rows[r]).x, 5) << r;
    EXPECT_EQ(at(rows[r]).width, 490) << r;
  }
  EXPECT_EQ(probe::frame(app_->window).client.height - at(rows[3]).bottom(), 5);
  EXPECT_EQ(at(app_->table_slots).width, 490);
  EXPECT_EQ(at(app_->table_slots).height, 335);

  struct Row {
    std::vector<const Control*> controls;
    int right;  // where the last control ends
  };
  // 495 is the client width of 500 less the margin. The last row ends at 430 because "Upload"
  // stands beside it: 430 + 5 + 60 = 495.
  const Row control_rows[] = {
      {{app_->popup_boards, app_->edit_fw_name, app_->edit_fw_version, app_->button_refresh}, 495},
      {{app_->button_verify, app_->button_remove, app_->progress}, 495},
      {{app_->edit_path, app_->button_browse}, 495},
      {{app_->edit_file_type, app_->edit_file_size, app_->edit_file_name, app_->edit_file_version},
       430},
  };
  for (const Row& row : control_rows) {
    EXPECT_EQ(at(row.controls.front()).x, 5);
    // Written as i + 1 < size so that nothing is subtracted from an unsigned size. Four controls
    // give three pairs.
    for (size_t i = 0; i + 1 < row.controls.size(); ++i) {
      EXPECT_EQ(gap(row.controls[i], row.controls[i + 1]), 5) << i;
      // Centres are compared and not top edges, since boxes, buttons and popups may differ in
      // height within one row.
      EXPECT_EQ(at(row.controls[i + 1]).middle_y(), at(row.controls[i]).middle_y()) << i;
    }
    EXPECT_EQ(at(row.controls.back()).right(), row.right);
  }
  // Fixed columns keep their widths.
  const std::pair<const Control*, int> fixed[] = {
      {app_->button_refresh, 60},    {app_->edit_fw_version, 35}, {app_->button_verify, 60},
      {app_->button_remove, 60},     {app_->edit_file_type, 75},  {app_->edit_file_size, 60},
      {app_->edit_file_version, 45}, {app_->button_upload, 60},   {app_->button_browse, 60},
  };
  for (const auto& [control, width] : fixed) {
    EXPECT_EQ(at(control).width, width);
  }
  EXPECT_EQ(gap(app_->edit_file_version, app_->button_upload), 5);
  EXPECT_EQ(at(app_->button_upload).middle_y(), at(app_->edit_file_name).middle_y());
  // What the fixed columns leave over: the row ends at 430, less the margin 5, the boxes 75, 60
  // and 45, and three gaps of 5, which makes 230.
  EXPECT_EQ(at(app_->edit_file_name).width, 230);
  // Two buttons of 60 and two gaps of 5 take 130 of the row's 490, and the bar gets the other 360.
  EXPECT_EQ(at(app_->progress).width, 360);
  EXPECT_GE(at(app_->popup_boards).width, 160);
  // The popup and the firmware name share the width beyond their natural widths alike.
  const int popup_extra = at(app_->popup_boards).width - 160;
  const int name_extra = at(app_->edit_fw_name).width - probe::natural_width(app_->edit_fw_name);
  // The difference may be 1 because an odd number of spare pixels cannot be halved evenly.
  EXPECT_LE(std::abs(popup_extra - name_extra), 1) << popup_extra << " " << name_extra;
  // Below the path row's 5, the info boxes centred in the info row.
  EXPECT_EQ(at(app_->edit_file_type).y - at(app_->edit_path).bottom(),
            5 + (at(app_->layout_file_info).height - at(app_->edit_file_type).height) / 2);
}

// One start-up case: the boards plugged in and what the window must then show.
struct StartUp {
  const char* what;
  int boards;
  // When false, the board is given no product string at all, which is not the same as an empty
  // one.
  bool named;
  // The boards expected in the popup, which is fewer than `boards` once more than 32 are plugged
  // in.
  int listed;
  const char* first;
  const char* last;
  // The letters groups() must return, in its fixed order b, r, t, f, a, u. A disabled group leaves
  // no letter, so "r" means that only "Refresh" can be used.
  const char* enabled;
};

// WindowFixture already derives from testing::Test, so the parameter interface is all that TEST_P
// needs on top of it.
class WindowStartUp : public WindowFixture, public ::testing::WithParamInterface<StartUp> {};

TEST_P(WindowStartUp, ListsTheBoardsAndShowsTheFirst) {
  const StartUp& c = GetParam();
  for (int i = 0; i < c.boards; ++i) {
    vboard::BoardConfig config = small_board();
    if (!c.named) {
      config.product = std::nullopt;
    }
    rack_->plug(config);
  }
  start();
  EXPECT_EQ(app_->board_count, c.listed);
  Strings entries = popup_entries();
  // An assertion that ends the test, because front() and back() below must not be called on an
  // empty list.
  ASSERT_EQ(static_cast<int>(entries.size()), c.listed);
  if (c.listed > 0) {
    EXPECT_EQ(entries.front(), c.first);
    EXPECT_EQ(entries.back(), c.last);
    EXPECT_EQ(app_->popup_boards->selected(), 0);
    EXPECT_EQ(probe::text(app_->popup_boards), c.first);
    EXPECT_EQ(probe::text(app_->edit_fw_name), "V7 Virtual Firmware");
    EXPECT_EQ(probe::text(app_->edit_fw_version), "1.00");
    // small_board() has a single range, hence one row.
    EXPECT_EQ(app_->table_slots->row_count(), 1u);
    EXPECT_EQ(cell(0, 1), "Preset 1");
  } else {
    EXPECT_EQ(app_->popup_boards->selected(), -1);
    EXPECT_EQ(app_->table_slots->row_count(), 0u);
    EXPECT_EQ(probe::text(app_->edit_fw_name), "");
  }
  EXPECT_EQ(groups(), c.enabled);
  // Index 32 is the 33rd board, counting from 0. Its exchange count shows that boards past the
  // limit are left alone and not merely hidden from the list.
  if (c.boards == 33) {
    EXPECT_EQ(rack_->exchanges(32), 0u);  // never asked anything
  }
}

// An entry reads position/total: product. The total counts the listed boards and not the plugged
// ones, so with 33 boards the last entry is still 32/32.
const StartUp kStartUps[] = {
    {"NoBoard", 0, true, 0, "", "", "r"},
    {"One", 1, true, 1, "1/1: V7 Virtual Board", "1/1: V7 Virtual Board", "brtf"},
    {"NoProductString", 1, false, 1, "1/1: (null)", "1/1: (null)", "brtf"},
    {"ThirtyTwo", 32, true, 32, "1/32: V7 Virtual Board", "32/32: V7 Virtual Board", "brtf"},
    {"ThirtyThreeTheLastIsIgnored", 33, true, 32, "1/32: V7 Virtual Board",
     "32/32: V7 Virtual Board", "brtf"},
};
// `what` becomes part of the test's name, so it must be unique and made of letters and digits
// only.
INSTANTIATE_TEST_SUITE_P(Boards, WindowStartUp, ::testing::ValuesIn(kStartUps),
                         [](const auto& info) { return std::string(info.param.what); });

// The board is plugged in all the time. Only the factory's null result keeps the window from
// finding it, and the window must still come up with "Refresh" usable.
TEST_F(WindowTest, NoUsbLayerLeavesOnlyRefresh) {
  rack_->plug(small_board());
  set_board_factory([]() -> LumoRpc* { return nullptr; });
  start();
  EXPECT_EQ(app_->popup_boards->count(), 0);
  EXPECT_EQ(app_->table_slots->row_count(), 0u);
  EXPECT_EQ(groups(), "r");
  // Once the USB layer is there, "Refresh" finds the board.
  set_board_factory({});
  probe::click(app_->button_refresh);
  EXPECT_EQ(popup_entries(), Strings{"1/1: V7 Virtual Board"});
  EXPECT_EQ(groups(), "brtf");
}

// The user's pick in the popup shows that board and forgets the slot choice; "Refresh"
// opens every board again, so one unplugged and plugged back is usable.
TEST_F(WindowTest, PickingABoardAndRefreshAfterReplug) {
  // The two boards differ in names, versions and slot count (10 rows against 1), so each check
  // tells which of them is shown.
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
  EXPECT_EQ(popup_entries(), (Strings{"1/2: Alpha", "2/2: Beta"}));
  EXPECT_EQ(probe::text(app_->edit_fw_name), "Alpha Firmware");
  std::string path = dir_.path("a.qvp");
  write_file(path, preset_file(2000));
  choose_file(path);
  click_row(2);
  // With a slot selected and a fitting file chosen every group is enabled, so the pick below has
  // both "a" and "u" to take away.
  EXPECT_EQ(groups(), "brtfau");

  probe::pick(app_->popup_boards, 1);
  EXPECT_EQ(app_->popup_boards->selected(), 1);
  EXPECT_EQ(probe::text(app_->edit_fw_name), "Beta Firmware");
  EXPECT_EQ(probe::text(app_->edit_fw_version), "3.10");
  EXPECT_EQ(app_->table_slots->row_count(), 1u);
  EXPECT_EQ(cell(0, 1), "Preset 1");
  EXPECT_TRUE(app_->table_slots->selected_rows().empty());
  // The chosen file survives the pick, but without a selected slot there is nothing to act on or
  // upload to.
  EXPECT_EQ(groups(), "brtf");
  probe::pick(app_->popup_boards, 0);
  EXPECT_EQ(probe::text(app_->edit_fw_name), "Alpha Firmware");
  EXPECT_EQ(app_->table_slots->row_count(), 10u);

  rack_->unplug(beta);
  probe::click(app_->button_refresh);
  // The numbering is made anew on each refresh: "1/2: Alpha" becomes "1/1: Alpha".
  EXPECT_EQ(popup_entries(), Strings{"1/1: Alpha"});
  rack_->plug(b);
  probe::click(app_->button_refresh);
  EXPECT_EQ(app_->board_count, 2);
  probe::pick(app_->popup_boards, 1);
  EXPECT_EQ(probe::text(app_->edit_fw_name), "Beta Firmware");
  EXPECT_EQ(app_->table_slots->row_count(), 1u);
}

TEST_F(WindowTest, SlotTableTextsAndAlignments) {
  vboard::BoardConfig c = vboard::DefaultConfig();
  // Start and end are equal, and the table shows "ROM" where the other rows show a size. It
  // follows the ten default ranges, so it is row 10 and numbered 11.
  c.ranges.push_back({0x900000, 0x900000, 7, "Boot"});  // read-only, unknown kind
  rack_->plug(c);
  start();
  ASSERT_EQ(app_->table_slots->row_count(), 11u);
  struct Row {
    int row;
    Strings texts;
  } rows[] = {
      {0, {"1", "Firmware", "Firmware", "2 MiB", "", ""}},
      {1, {"2", "Soundbank", "Soundbank", "14 MiB", "", ""}},
      {2, {"3", "Preset 1", "Preset", "128 KiB", "", ""}},
      {10, {"11", "Boot", "Unknown", "ROM", "", ""}},
  };
  for (const Row& r : rows) {
    for (int col = 0; col < 6; ++col) {
      EXPECT_EQ(cell(r.row, col), r.texts[static_cast<size_t>(col)]) << r.row << "," << col;
    }
  }
  const Align expected[] = {Align::right, Align::left, Align::center,
                            Align::right, Align::left, Align::left};
  // One row is enough here, as alignment belongs to the column. The expected values are those of
  // the headers in the Frame test.
  for (int col = 0; col < 6; ++col) {
    EXPECT_EQ(probe::cell_align(app_->table_slots, 0, col), expected[col]) << col;
  }
  // A read-only slot offers no action.
  click_row(10);
  EXPECT_EQ(groups(), "brtf");
  click_row(2);
  EXPECT_EQ(groups(), "brtfa");
}

TEST_F(WindowTest, SixteenRowsAtMost) {
  vboard::BoardConfig c;
  for (uint32_t i = 0; i < 20; ++i) {
    c.ranges.push_back(preset_range(i));
  }
  rack_->plug(c);
  start();
  EXPECT_EQ(app_->table_slots->row_count(), 16u);
  // The first sixteen ranges are kept and the last four dropped: row 15 holds preset_range(15),
  // whose name is "Preset 16".
  EXPECT_EQ(cell(15, 1), "Preset 16");
}

// The state table: start-up, slot choice, file choice, upload, verification, removal.
TEST_F(WindowTest, EnablingFollowsEachAction) {
  // The first write of the upload and the verification wait, so the running states
  // can be seen.
  Gate upload_gate;
  Gate verify_gate;
  // Atomic because onRequest runs on the thread that carries the board's exchanges.
  std::atomic<int> writes{0};
  vboard::BoardConfig c = vboard::DefaultConfig();
  c.onRequest = [&](uint32_t, uint16_t command) {
    // fetch_add returns the count before adding, so the first write sees 0 and waits, while later
    // ones see 1 or more and pass. Other commands are not counted, as the left side is tested
    // first.
    if (command == CMD_PROG_WRITE && writes.fetch_add(1) == 0) {
      upload_gate.hold();
    }
    if (command == CMD_SLOT_VERIFY) {
      verify_gate.hold();
    }
  };
  rack_->plug(c);
  start();
  EXPECT_EQ(groups(), "brtf");
  click_row(2);  // a 128 KiB preset slot
  EXPECT_EQ(groups(), "brtfa");
  std::string path = dir_.path("Warm Pad.qvp");
  write_file(path, preset_file(112));
  choose_file(path);
  EXPECT_EQ(groups(), "brtfau");
  click_row(0);  // the firmware slot: another type
  EXPECT_EQ(groups(), "brtfa");
  click_row(2);
  EXPECT_EQ(groups(), "brtfau");

  probe::click(app_->button_upload);
  EXPECT_EQ(groups(), "u");
  EXPECT_EQ(caption(app_->button_upload), "Abort");
  // The state is checked again once the board really holds the first write, so "u" is shown to
  // last into the transfer and not just right after the click.
  ASSERT_TRUE(wait_until([&] { return upload_gate.is_held(); }));
  EXPECT_EQ(groups(), "u");
  upload_gate.open();
  ASSERT_TRUE(wait_until([&] { return caption(app_->button_upload) == "Upload"; }));
  EXPECT_EQ(groups(), "brtfau");  // the slot stays selected
  EXPECT_EQ(cell(2, 4), "Warm Pad");

  probe::click(app_->button_verify);
  // Not even "Upload" is left: unlike an upload, a verification offers no "Abort".
  EXPECT_EQ(groups(), "");
  ASSERT_TRUE(wait_until([&] { return verify_gate.is_held(); }));
  EXPECT_EQ(groups(), "");
  EXPECT_TRUE(app_->progress->indeterminate());
  verify_gate.open();
  // Verification changes no caption, so its end is seen from the task count.
  ASSERT_TRUE(wait_until([&] { return tasks::pending() == 0; }));
  EXPECT_FALSE(app_->progress->indeterminate());
  EXPECT_EQ(groups(), "brtfau");

  probe::click(app_->button_remove);
  EXPECT_EQ(groups(), "brtfau");
  // Checked with no wait in between: the removal is complete when the click returns.
  EXPECT_EQ(cell(2, 4), "");
}

TEST_F(WindowTest, RefreshForgetsTheSlotChoice) {
  rack_->plug(vboard::DefaultConfig());
  start();
  std::string path = dir_.path("a.qvp");
  write_file(path, preset_file(2000));
  choose_file(path);
  click_row(2);
  EXPECT_EQ(groups(), "brtfau");
  probe::click(app_->button_refresh);
  EXPECT_EQ(groups(), "brtf");
  EXPECT_TRUE(app_->table_slots->selected_rows().empty());
  EXPECT_EQ(probe::text(app_->edit_file_type), "QVP Preset");  // the file stays chosen
}

// Each kind of file as the file row shows it, and what the Upload rule makes of it in
// a preset slot of 128 KiB.
TEST_F(WindowTest, InspectionOfEachKindOfFile) {
  // The slot is selected once, before any file, so each choice of a file must work out the Upload
  // rule again by itself.
  rack_->plug(vboard::DefaultConfig());
  start();
  click_row(2);
  struct Case {
    const char* name;
    Bytes bytes;
    Strings boxes;  // type, size, name, version
    const char* enabled;
  } cases[] = {
      {"Hall.Large.qvp", preset_file(2000), {"QVP Preset", "2 KiB", "Hall.Large", ""}, "brtfau"},
      {"fw.bin",
       firmware_image(8192, "Grand", "2.10"),
       {"Firmware", "8 KiB", "Grand", "2.10"},
       "brtfa"},
      {"bank.QVB",
       soundbank_file(3000, "C:\\banks\\Strings.sf2", "1.5"),
       {"Soundbank", "3 KiB", "Strings", "1.5"},
       "brtfa"},
      {"notes.qvr", Bytes{'x', 'y', 'z'}, {"Unknown", "1 KiB", "", ""}, "brtfa"},
      {"big.qvp", preset_file(128 * 1024 + 2), {"QVP Preset", "129 KiB", "big", ""}, "brtfa"},
  };
  // Sizes are rounded up to whole KiB: 3 bytes show as 1 KiB, 3000 as 3 KiB, and 131074, two more
  // than the slot holds, as 129 KiB. Only the last extension is cut from a name, so
  // "Hall.Large.qvp" gives "Hall.Large".
  for (const Case& c : cases) {
    std::string path = dir_.path(c.name);
    write_file(path, c.bytes);
    choose_file(path);
    EXPECT_EQ(probe::text(app_->edit_path), path);
    Strings boxes = {probe::text(app_->edit_file_type), probe::text(app_->edit_file_size),
                     probe::text(app_->edit_file_name), probe::text(app_->edit_file_version)};
    EXPECT_EQ(boxes, c.boxes) << c.name;
    EXPECT_EQ(groups(), c.enabled) << c.name;
  }
}

TEST_F(WindowTest, BrowseConfirmedAndCancelled) {
  rack_->plug(vboard::DefaultConfig());
  start();
  std::string path = dir_.path("Hall.Large.qvp");
  write_file(path, preset_file(2000));
  choose_file(path);
  click_row(2);
  EXPECT_EQ(groups(), "brtfau");
  // Cancelled: the boxes and the Upload rule stay as they were.
  set_open_file_dialog([] { return std::optional<std::string>(); });
  // Clicked directly, because choose_file() would replace the cancelling dialog with one that
  // returns a path.
  probe::click(app_->button_browse);
  EXPECT_EQ(probe::text(app_->edit_path), path);
  EXPECT_EQ(probe::text(app_->edit_file_name), "Hall.Large");
  EXPECT_EQ(groups(), "brtfau");
  // A file that cannot be opened leaves the boxes empty and "Upload" disabled.
  choose_file(dir_.path("missing.qvp"));
  EXPECT_EQ(probe::text(app_->edit_path), dir_.path("missing.qvp"));
  EXPECT_EQ(probe::text(app_->edit_file_type), "");
  EXPECT_EQ(probe::text(app_->edit_file_size), "");
  // The slot is still selected, so its actions stay, and only "Upload" goes with the unreadable
  // file.
  EXPECT_EQ(groups(), "brtfa");
}

TEST_F(WindowTest, PathTypedIsInspectedOnFocusLoss) {
  rack_->plug(vboard::DefaultConfig());
  start();
  std::string path = dir_.path("fw.bin");
  write_file(path, firmware_image(8192, "Grand", "2.10"));
  // The box must have the focus before the text is typed, since the inspection is set off by
  // losing it.
  probe::focus(app_->edit_path);
  ASSERT_TRUE(probe::has_focus(app_->edit_path));
  probe::type(app_->edit_path, path);
  probe::focus(app_->button_refresh);
  EXPECT_EQ(probe::text(app_->edit_file_type), "Firmware");
  EXPECT_EQ(probe::text(app_->edit_file_name), "Grand");
  EXPECT_EQ(probe::text(app_->edit_file_version), "2.10");
  EXPECT_EQ(probe::text(app_->edit_file_size), "8 KiB");
  // The window then goes while the path box holds the focus: its last change event
  // must find everything it touches still there.
  probe::focus(app_->edit_path);
  // The test ends here on purpose, with the focus still in the box, and TearDown destroys the
  // window in that state.
  EXPECT_TRUE(probe::has_focus(app_->edit_path));
}

TEST_F(WindowTest, WindowResizedSetsContentWidth) {
  rack_->plug(vboard::DefaultConfig());
  start();
  EXPECT_EQ(app_->table_slots->column_width(4), 210);
  // The content column takes the whole change in width: 640 - 500 = 140, and 210 + 140 = 350.
  probe::resize(app_->window, 640, 480);
  EXPECT_EQ(app_->table_slots->column_width(4), 350);
  // The handler is called directly with the original width. The column returns to 210 exactly, so
  // it is worked out from the width given and not added up over several resizes.
  window_resized(app_, 500.0f, 480.0f);
  EXPECT_EQ(app_->table_slots->column_width(4), 210);
}

}  // namespace
