// v7sim's command line and its flash files.
#include "Rack.h"
#include "RawWire.h"
#include "SimOptions.h"
#include "v7/Version.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using Args = std::vector<std::string>;

// Puts the options on one line to show that they don't disturb each other. The "--boards x" after
// "--" would be refused as an option, so its arrival in the command proves that parsing stops at
// the separator.
TEST(SimOptions, ParsesEveryOption) {
  const v7sim::ParseResult r = v7sim::Parse({"--boards",
                                             "3",
                                             "--layout",
                                             "0",
                                             "--range",
                                             "0x10000:0x30000:18:Bank",
                                             "--range",
                                             "0:65536:0:P",
                                             "--chunk-words",
                                             "64",
                                             "--product",
                                             "Sim",
                                             "--serial",
                                             "S%d",
                                             "--short-form",
                                             "--flash",
                                             "/tmp/f%d.bin",
                                             "--fault",
                                             "status=9@4",
                                             "--fault",
                                             "unplug@2",
                                             "--link",
                                             "high",
                                             "--",
                                             "prog",
                                             "--boards",
                                             "x"});
  ASSERT_TRUE(r.options) << r.error;
  const v7sim::Options& o = *r.options;
  EXPECT_EQ(o.boards, 3);
  EXPECT_EQ(o.command, (Args{"prog", "--boards", "x"}));
  ASSERT_EQ(o.ranges.size(), 2u);
  // Ranges keep the order of the command line: Bank comes first although the other range starts
  // lower.
  EXPECT_EQ(o.ranges[0].start, 0x10000u);
  EXPECT_EQ(o.ranges[0].end, 0x30000u);
  EXPECT_EQ(o.ranges[0].kind, 18);
  EXPECT_EQ(o.ranges[0].name, "Bank");
  ASSERT_EQ(o.faults.size(), 2u);
  EXPECT_EQ(o.faults[0].kind, vboard::FaultKind::Status);
  // In "status=9@4" the 9 is the status to answer with and the 4 is the exchange it applies to.
  EXPECT_EQ(o.faults[0].status, 9);
  EXPECT_EQ(o.faults[0].exchange, 4u);
  EXPECT_EQ(o.faults[1].kind, vboard::FaultKind::Unplug);
  EXPECT_EQ(o.link, vboard::UsbLinkSpeed::High);
  EXPECT_EQ(v7sim::Options{}.link, vboard::UsbLinkSpeed::Unlimited);

  // Board 2 shows that the pattern is filled in per board: "S%d" becomes "S2".
  const vboard::BoardConfig c = v7sim::BoardFor(o, 2);
  EXPECT_EQ(c.layout, 0);
  EXPECT_EQ(c.chunkWords, 64);
  EXPECT_EQ(c.product, "Sim");
  EXPECT_EQ(c.serial, "S2");
  EXPECT_TRUE(c.shortForm);
  EXPECT_EQ(c.ranges.size(), 2u);
  // Without --serial the number is padded to four digits behind "VB", so 12 gives VB0012.
  EXPECT_EQ(v7sim::BoardFor(v7sim::Options{}, 12).serial, "VB0012");
}

// Feeds Parse one faulty command line after another. It must leave options empty and put the
// offending text into the error, so that a user can find it in a long command.
TEST(SimOptions, RefusesBadInputNamingTheOptionAndTheValue) {
  // Several rows sit just past a limit: 33 boards against kMaxBoards of 32, a 127-letter product
  // against 126 units, a 13-byte range name against 12. The serial of 125 letters plus "%d" is
  // refused even though board 1 would bring it to 126. Rows where "--" follows an option that
  // needs a value show that the separator is not taken as that value.
  const struct {
    Args args;
    const char* says;  // the message names the option and the value
  } bad[] = {
      {{"--boards", "33", "--", "p"}, "--boards '33'"},
      {{"--boards", "-1", "--", "p"}, "--boards '-1'"},
      {{"--boards", "2x", "--", "p"}, "--boards '2x'"},
      {{"--boards", "+2", "--", "p"}, "--boards '+2'"},
      {{"--boards", " 2", "--", "p"}, "--boards ' 2'"},
      {{"--boards", "0x", "--", "p"}, "--boards '0x'"},
      {{"--boards", "99999999999999999999", "--", "p"}, "--boards '9999"},
      {{"--boards"}, "--boards"},
      {{"--boards", "--", "p"}, "--boards"},
      {{"--product", "--", "v7list"}, "--product"},
      {{"--layout", "2", "--", "p"}, "--layout '2'"},
      {{"--chunk-words", "0", "--", "p"}, "--chunk-words '0'"},
      {{"--chunk-words", "32768", "--", "p"}, "--chunk-words '32768'"},
      {{"--range", "1:2:3", "--", "p"}, "--range '1:2:3'"},
      {{"--range", "0x8000:0x10000:0:A", "--", "p"}, "--range '0x8000:0x10000:0:A'"},
      {{"--range", "0x20000:0x10000:0:A", "--", "p"}, "--range '0x20000"},
      {{"--range", "0:0x10000:70000:A", "--", "p"}, "--range '0:0x10000:70000:A'"},
      {{"--range", "0:0x10000:0:ThirteenChars", "--", "p"}, "takes 13 bytes"},
      // Seven letters outside ASCII are 14 bytes of UTF-8: more than the table holds.
      {{"--range", "0:0x10000:0:\u00c4\u00d6\u00dc\u00e4\u00f6\u00fc\u00df", "--", "p"},
       "takes 14 bytes"},
      {{"--product", std::string(127, 'p'), "--", "p"}, "--product 'ppp"},
      {{"--serial", std::string(125, 's') + "%d", "--", "p"}, "--serial 'sss"},
      {{"--fault", "unplug", "--", "p"}, "--fault 'unplug'"},
      {{"--fault", "melt@3", "--", "p"}, "unknown kind 'melt'"},
      {{"--fault", "unplug@0", "--", "p"}, "--fault 'unplug@0'"},
      {{"--fault", "status=x@1", "--", "p"}, "--fault 'status=x@1'"},
      {{"--boards", "2", "--flash", "same.bin", "--", "p"}, "--flash 'same.bin'"},
      {{"--flash=", "--", "p"}, "--flash"},
      {{"--link", "super", "--", "p"}, "--link 'super'"},
      {{"--replay", "r.jsonl", "--boards", "2", "--", "p"}, "--replay: the boards come from"},
      {{"--replay=", "--", "p"}, "--replay wants a file name"},
      {{"--bogus", "--", "p"}, "'--bogus'"},
      {{"--boards", "1"}, "no program"},
      {{"--"}, "no program"},
  };
  for (const auto& [args, says] : bad) {
    const v7sim::ParseResult r = v7sim::Parse(args);
    EXPECT_FALSE(r.options) << args[0];
    // Searches for a part of the message, so its wording can change as long as the option and
    // value stay in it.
    EXPECT_NE(r.error.find(says), std::string::npos) << r.error;
  }
  const v7sim::ParseResult help = v7sim::Parse({"--help"});
  // Options are set here although no program was given, which is an error in other command lines.
  ASSERT_TRUE(help.options);
  EXPECT_TRUE(help.options->help);
  // "--boards x" would fail if it were read, so success shows that --version ends the parsing.
  const v7sim::ParseResult version = v7sim::Parse({"--version", "--boards", "x"});
  ASSERT_TRUE(version.options);
  EXPECT_TRUE(version.options->version);
  EXPECT_NE(v7sim::VersionText().find(V7_VERSION), std::string::npos);
}

// The accepted counterpart of the refusals above: number formats, "=" against a separate value,
// repeated options and the place where the program begins. In "--product=a=b" the first "="
// splits, leaving "a=b" as the value.
TEST(SimOptions, FollowsTheCommandLineConventions) {
  const struct {
    Args args;
    int boards;
    std::string product;
    Args command;
  } cases[] = {
      {{"--boards", "010", "--", "p"}, 10, "", {"p"}},  // a leading 0 is not octal
      {{"--boards=0x1F", "--", "p"}, 31, "", {"p"}},
      {{"--boards", "2", "--boards", "3", "--", "p"}, 3, "", {"p"}},  // the last one counts
      {{"--product=", "--", "p"}, 1, "", {"p"}},
      {{"--product=a=b", "--", "p", "--product", "x"}, 1, "a=b", {"p", "--product", "x"}},
      {{"--product", "-- x", "p"}, 1, "-- x", {"p"}},
      {{"--", "--boards", "3"}, 1, "", {"--boards", "3"}},
      // 126 letters of two bytes each: the descriptor counts characters, not bytes.
      {{"--product",
        [] {
          std::string s;
          // Comes to 252 bytes of UTF-8 but 126 UTF-16 units, exactly kMaxUsbStringUnits.
          for (int i = 0; i < 126; ++i) {
            s += "\u00e9";
          }
          return s;
        }(),
        "--", "p"},
       1,
       "",
       {"p"}},
  };
  for (const auto& c : cases) {
    const v7sim::ParseResult r = v7sim::Parse(c.args);
    ASSERT_TRUE(r.options) << c.args[0] << ": " << r.error;
    EXPECT_EQ(r.options->boards, c.boards) << c.args[0];
    // An empty product in the table means that it is not compared. The "--product=" row therefore
    // checks that an empty value is accepted, not what it is stored as.
    if (!c.product.empty()) {
      EXPECT_EQ(r.options->product, c.product);
    }
    EXPECT_EQ(r.options->command, c.command) << c.args[0];
  }
  // Six letters outside ASCII are 12 bytes and fit the range table.
  const v7sim::ParseResult name =
      v7sim::Parse({"--range", "0:0x10000:0:\u00c4\u00d6\u00dc\u00e4\u00f6\u00fc", "--", "p"});
  // Sits exactly on kMaxRangeNameBytes; one more such letter is refused in the test above.
  ASSERT_TRUE(name.options) << name.error;
  EXPECT_EQ(name.options->ranges.at(0).name, "\u00c4\u00d6\u00dc\u00e4\u00f6\u00fc");
}

// Equal serials are allowed, so the options must still come back; the user just gets told.
TEST(SimOptions, WarnsOfBoardsWithTheSameSerial) {
  const v7sim::ParseResult same = v7sim::Parse({"--boards", "3", "--serial", "X", "--", "p"});
  ASSERT_TRUE(same.options);
  // Boards 2 and 3 both repeat the serial of board 1, yet there is one warning and not one per
  // board.
  ASSERT_EQ(same.warnings.size(), 1u);
  EXPECT_NE(same.warnings[0].find("'X'"), std::string::npos);
  // A board plugged later is checked too.
  EXPECT_FALSE(v7sim::DuplicateSerial(*same.options, 4).empty());
  // Three ways to stay free of a clash: the numbered default serials, a pattern with "%d", and a
  // fixed serial on a single board.
  for (const Args& distinct :
       {Args{"--boards", "3", "--", "p"}, Args{"--boards", "3", "--serial", "X%d", "--", "p"},
        Args{"--serial", "X", "--", "p"}}) {
    const v7sim::ParseResult r = v7sim::Parse(distinct);
    ASSERT_TRUE(r.options);
    // The streamed warnings[0] is evaluated when the check fails, so an empty list is not indexed.
    EXPECT_TRUE(r.warnings.empty()) << r.warnings[0];
  }
}

TEST(SimOptions, NumberPatternIsTheOnlySubstitution) {
  // The text is searched, not handed to printf: "%s" and "%n" stay as they are, and "%%d" turns
  // into "%3" because the second percent sign and the d form a match.
  EXPECT_EQ(v7sim::WithNumber("b%d-%s-%n-%%d.bin", 3), "b3-%s-%n-%3.bin");
}

// Gives the test a directory of its own, named after the process and the test, so that tests
// running side by side do not touch each other's flash files.
class SimFlash : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("v7sim-test-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A crashed run may have left a directory behind under a process id that is now in use again,
    // and old flash files in it would be loaded as if they belonged to this test.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  static std::vector<uint8_t> Range(v7sim::Rack& rack, int number, size_t index) {
    std::vector<uint8_t> out;
    // The bytes are copied out inside the callback, so the board reference is not used after
    // WithBoard returns.
    rack.WithBoard(number, [&](vboard::Board& b) { out = b.ReadRange(index); });
    return out;
  }

  std::filesystem::path dir_;
};

TEST_F(SimFlash, FlashFilesSurviveBetweenRuns) {
  v7sim::Options o;
  o.boards = 2;
  o.flash = Path("board%d.bin");
  std::string error;
  {
    // This block ends the first bus and rack before the second pair starts, so what the second run
    // knows about the boards can come from the files alone.
    vboard::UsbBus bus;
    v7sim::Rack rack(bus, o);
    ASSERT_TRUE(rack.PlugAll(&error)) << error;
    EXPECT_TRUE(std::filesystem::exists(Path("board1.bin"))) << "written at once";
    // Changes board 2 and leaves board 1 as it was. If both boards shared a file or the files were
    // swapped, the comparisons at the end would fail.
    rack.WithBoard(2, [](vboard::Board& b) { b.CorruptRange(2, 10); });
    ASSERT_TRUE(rack.SaveAll(&error)) << error;
  }
  std::vector<uint8_t> first, second;
  {
    vboard::UsbBus bus;
    v7sim::Rack rack(bus, o);
    ASSERT_TRUE(rack.PlugAll(&error)) << error;
    first = Range(rack, 1, 2);
    second = Range(rack, 2, 2);
  }
  EXPECT_NE(first, second);
  // A fresh default board with the same corruption is the expected value. That works because
  // CorruptRange with the same arguments has the same effect on equal contents.
  EXPECT_EQ(second, [&] {
    vboard::Board b(vboard::DefaultConfig());
    b.CorruptRange(2, 10);
    return b.ReadRange(2);
  }());
}

// A flash path that cannot be used must fail PlugAll with a message naming the path, before a
// board is on the bus. Starting with blank flash instead would let a later save overwrite the
// user's file.
TEST_F(SimFlash, WhatCannotBeLoadedOrWrittenStopsTheStartAndIsLeftAlone) {
  std::FILE* f = std::fopen(Path("plain").c_str(), "wb");
  std::fputs("not a flash file", f);
  std::fclose(f);
  // Opening a pipe for reading normally blocks until somebody writes to it, so a start that simply
  // opened this path would hang the test instead of failing it.
  ASSERT_EQ(mkfifo(Path("pipe").c_str(), 0600), 0);
  const struct {
    std::string flash;
    const char* says;
  } cases[] = {
      {Path("plain"), "is not a flash file"},     // damaged: its own message
      {Path("pipe"), "named pipe"},               // refused without waiting for a writer
      {dir_.string(), "folder"},                  // a folder
      {Path("plain") + "/f.bin", "cannot read"},  // not missing: cannot be read
      {Path("none") + "/f.bin", "No such file or directory"},  // the folder is missing
  };
  for (const auto& [flash, says] : cases) {
    SCOPED_TRACE(flash);
    v7sim::Options o;
    o.flash = flash;
    vboard::UsbBus bus;
    v7sim::Rack rack(bus, o);
    std::string error;
    EXPECT_FALSE(rack.PlugAll(&error));
    EXPECT_NE(error.find(says), std::string::npos) << error;
    EXPECT_NE(error.find(flash), std::string::npos) << error;
    EXPECT_EQ(bus.Count(), 0) << "no board plugged";
  }
  std::FILE* again = std::fopen(Path("plain").c_str(), "rb");
  char text[32] = {};
  // The text is 16 characters without a newline, so one fgets into 32 bytes reads it whole.
  ASSERT_TRUE(std::fgets(text, sizeof text, again));
  std::fclose(again);
  EXPECT_STREQ(text, "not a flash file") << "not overwritten";
}

TEST_F(SimFlash, BoardPluggedBackHasItsOwnFlashAndSerial) {
  // With a file the contents could come back from disk; without one the rack itself must keep them
  // while the board is unplugged. Both ways have to look the same from outside.
  for (const bool withFile : {true, false}) {
    SCOPED_TRACE(withFile ? "with a flash file" : "without");
    v7sim::Options o;
    o.boards = 3;
    if (withFile) {
      o.flash = Path("b%d.bin");
    }
    vboard::UsbBus bus;
    v7sim::Rack rack(bus, o);
    std::string error, warning;
    ASSERT_TRUE(rack.PlugAll(&error)) << error;
    // Marks board 2 before it is unplugged. SaveAll is not called, so the change has to survive
    // the unplugging by itself.
    rack.WithBoard(2, [](vboard::Board& b) { b.CorruptRange(3, 7); });
    const std::vector<uint8_t> written = Range(rack, 2, 3);
    // The highest number leaves first: 3, then 2. Plugging goes the other way and fills the lowest
    // gap, so 2 returns before 3, and number 4 is handed out once no gap is left.
    EXPECT_EQ(rack.UnplugOne(&error), 3);
    EXPECT_EQ(rack.UnplugOne(&error), 2);
    EXPECT_EQ(rack.PlugOne(&error, &warning), 2) << error;
    EXPECT_EQ(Range(rack, 2, 3), written);
    rack.WithBoard(2, [](vboard::Board& b) { EXPECT_EQ(b.Config().serial, "VB0002"); });
    EXPECT_EQ(rack.PlugOne(&error, &warning), 3) << error;
    EXPECT_EQ(rack.PlugOne(&error, &warning), 4) << "all back: one more board";
    EXPECT_TRUE(warning.empty());
    // Three boards at the start and three plugged later make 6; the two unplugged ones are not
    // subtracted.
    EXPECT_EQ(bus.Count(), 6) << "plugged back as new devices, as a real bus numbers them";
  }
}

// Checks that a finished write sequence reaches the file while the board is still plugged in, so
// the data does not depend on an orderly end of the run.
TEST_F(SimFlash, KeptFileFollowsTheBoardsWriteSequences) {
  v7sim::Options o;
  o.flash = Path("kept.bin");
  vboard::UsbBus bus;
  v7sim::Rack rack(bus, o);
  std::string error;
  ASSERT_TRUE(rack.PlugAll(&error)) << error;
  // A whole write sequence into "Preset 1" (0x800000), 32 chunks of 256 words.
  rack.WithBoard(1, [](vboard::Board& b) {
    // The 100 bytes of 0x5A make the range differ from a default board's, so a file still holding
    // the state from the start would not pass.
    vboard::testing::WriteSequence(b, 0x800000, std::vector<uint8_t>(100, 0x5A));
  });
  vboard::Board saved(vboard::DefaultConfig());
  // Loads the file into an independent board while the rack is still alive and before any SaveAll.
  // Asking for Loaded, not just for an empty error, rules out the other outcomes LoadFlash can
  // return.
  ASSERT_EQ(saved.LoadFlash(Path("kept.bin"), &error), vboard::FlashLoad::Loaded) << error;
  EXPECT_EQ(saved.ReadRange(2), Range(rack, 1, 2)) << "saved without waiting for the end";
}

}  // namespace
