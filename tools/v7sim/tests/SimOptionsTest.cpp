// v7sim's command line and its flash files.
#include "SimOptions.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using Args = std::vector<std::string>;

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
                                             "--",
                                             "prog",
                                             "--boards",
                                             "x"});
  ASSERT_TRUE(r.options) << r.error;
  const v7sim::Options& o = *r.options;
  EXPECT_EQ(o.boards, 3);
  EXPECT_EQ(o.command, (Args{"prog", "--boards", "x"}));
  ASSERT_EQ(o.ranges.size(), 2u);
  EXPECT_EQ(o.ranges[0].start, 0x10000u);
  EXPECT_EQ(o.ranges[0].end, 0x30000u);
  EXPECT_EQ(o.ranges[0].kind, 18);
  EXPECT_EQ(o.ranges[0].name, "Bank");
  ASSERT_EQ(o.faults.size(), 2u);
  EXPECT_EQ(o.faults[0].kind, vboard::FaultKind::Status);
  EXPECT_EQ(o.faults[0].status, 9);
  EXPECT_EQ(o.faults[0].exchange, 4u);
  EXPECT_EQ(o.faults[1].kind, vboard::FaultKind::Unplug);

  const vboard::BoardConfig c = v7sim::BoardFor(o, 2);
  EXPECT_EQ(c.layout, 0);
  EXPECT_EQ(c.chunkWords, 64);
  EXPECT_EQ(c.product, "Sim");
  EXPECT_EQ(c.serial, "S2");
  EXPECT_TRUE(c.shortForm);
  EXPECT_EQ(c.ranges.size(), 2u);
  EXPECT_EQ(v7sim::BoardFor(v7sim::Options{}, 12).serial, "VB0012");
}

TEST(SimOptions, RefusesBadInputWithAMessage) {
  const Args bad[] = {
      {"--boards", "33", "--", "p"},
      {"--boards", "-1", "--", "p"},
      {"--boards", "2x", "--", "p"},
      {"--boards", "99999999999999999999", "--", "p"},
      {"--boards"},
      {"--layout", "2", "--", "p"},
      {"--chunk-words", "0", "--", "p"},
      {"--chunk-words", "32768", "--", "p"},
      {"--range", "1:2:3", "--", "p"},
      {"--range", "0x8000:0x10000:0:A", "--", "p"},
      {"--range", "0x20000:0x10000:0:A", "--", "p"},
      {"--range", "0:0x10000:70000:A", "--", "p"},
      {"--range", "0:0x10000:0:ThirteenChars", "--", "p"},
      {"--fault", "unplug", "--", "p"},
      {"--fault", "melt@3", "--", "p"},
      {"--fault", "unplug@0", "--", "p"},
      {"--fault", "status=x@1", "--", "p"},
      {"--boards", "2", "--flash", "same.bin", "--", "p"},
      {"--bogus", "--", "p"},
      {"--boards", "1"},
      {
          "--",
      },
  };
  for (const Args& a : bad) {
    const v7sim::ParseResult r = v7sim::Parse(a);
    EXPECT_FALSE(r.options) << a[0];
    EXPECT_FALSE(r.error.empty());
  }
  const v7sim::ParseResult help = v7sim::Parse({"--help"});
  ASSERT_TRUE(help.options);
  EXPECT_TRUE(help.options->help);
}

TEST(SimOptions, NumberPatternIsTheOnlySubstitution) {
  EXPECT_EQ(v7sim::WithNumber("b%d-%s-%n-%%d.bin", 3), "b3-%s-%n-%3.bin");
}

TEST(SimOptions, FlashFilesSurviveBetweenRuns) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("v7sim-test-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  v7sim::Options o;
  o.boards = 2;
  o.flash = (dir / "board%d.bin").string();
  std::string error;
  {
    vboard::UsbBus bus;
    ASSERT_TRUE(v7sim::PlugBoards(bus, o, &error)) << error;
    bus.WithBoard(1, [](vboard::Board& b) { b.CorruptRange(2, 10); });
    ASSERT_TRUE(v7sim::SaveBoards(bus, o, &error)) << error;
  }
  EXPECT_TRUE(std::filesystem::exists(dir / "board1.bin"));
  std::vector<uint8_t> first, second;
  {
    vboard::UsbBus bus;
    ASSERT_TRUE(v7sim::PlugBoards(bus, o, &error)) << error;
    bus.WithBoard(0, [&](vboard::Board& b) { first = b.ReadRange(2); });
    bus.WithBoard(1, [&](vboard::Board& b) { second = b.ReadRange(2); });
  }
  EXPECT_NE(first, second);
  EXPECT_EQ(second, [&] {
    vboard::Board b(vboard::DefaultConfig());
    b.CorruptRange(2, 10);
    return b.ReadRange(2);
  }());

  // A file that does not fit the board is refused, not silently replaced.
  {
    std::FILE* f = std::fopen((dir / "board1.bin").c_str(), "wb");
    std::fputs("not a flash file", f);
    std::fclose(f);
    vboard::UsbBus bus;
    EXPECT_FALSE(v7sim::PlugBoards(bus, o, &error));
    EXPECT_NE(error.find("board1.bin"), std::string::npos);
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
