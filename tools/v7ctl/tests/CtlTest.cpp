// v7ctl driven in-process against virtual boards on the in-process link: each
// command's output and exit code, the refusals, a stop during an upload, --all.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>

#include "Ctl.h"
#include "core/Enumerator_Core.h"
#include "devlink/testing/InProcess.h"
#include "vboard/Board.h"

using nlohmann::json;

namespace {

// The tests fix the chunk at 256 words, 512 bytes, so that offsets in the flash can be worked out
// by hand. A block is then 64 * 256 = 16384 bytes, which is 32 chunks or 8192 words.
constexpr uint16_t kChunkWords = 256;
constexpr size_t kBlockBytes = 64 * kChunkWords;

// Owns one directory under the system's temporary path for as long as the object lives. The random
// number in its name keeps test processes running side by side out of each other's files.
class TempDir {
 public:
  TempDir() {
    std::random_device random;
    path_ = std::filesystem::temp_directory_path() / ("v7ctl-" + std::to_string(random()));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ignored;
    // The overload taking an error code does not throw for a file that cannot be deleted; an
    // exception leaving a destructor would end the whole test program.
    std::filesystem::remove_all(path_, ignored);
  }
  std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) const {
    const std::string full = (path_ / name).string();
    // The stream is a temporary, destroyed at the end of this statement, so the file is flushed
    // and closed before its path is handed to v7ctl. An empty vector still creates the file, with
    // no bytes in it.
    std::ofstream(full, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return full;
  }
  std::string Path(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// A preset file: the header record's param word 0xF6B9, then `records` records.
std::vector<uint8_t> Preset(size_t records) {
  // The header takes the place of one more record of 4 bytes: Preset(27) is 28 * 4 = 112 bytes.
  // The filler 0x11 is neither 0x00 nor 0xFF, so file bytes stand out from zeroed and from erased
  // flash.
  std::vector<uint8_t> bytes((records + 1) * 4, 0x11);
  bytes[0] = 0xB9;
  bytes[1] = 0xF6;
  return bytes;
}

// A firmware image of `size` bytes named `name`, version "2.01" at offset 2048.
std::vector<uint8_t> Firmware(size_t size, const std::string& name) {
  // The buffer is first made at least 2052 bytes long so that the version's four bytes at 2048 fit
  // whatever the size asked for; the resize at the end brings it to that size. Below 2052 bytes
  // the version is cut short or lost.
  std::vector<uint8_t> bytes(std::max<size_t>(size, 2052), 0x5A);
  bytes[0] = 'R';
  bytes[1] = 'D';
  // The 64 bytes from offset 42 are zeroed before the name is copied in, so a name shorter than 64
  // characters is followed by a zero. A longer one would run on past the zeroed bytes.
  std::fill(bytes.begin() + 42, bytes.begin() + 106, 0);
  std::copy(name.begin(), name.end(), bytes.begin() + 42);
  bytes[2046] = 0x00;
  bytes[2047] = 0x04;
  std::copy_n("2.01", 4, bytes.begin() + 2048);
  bytes.resize(size);
  return bytes;
}

// The chunk size has to be the one that kBlockBytes is derived from, or the block offsets and
// write counts checked below would not match the board.
vboard::BoardConfig Config(const std::string& serial) {
  vboard::BoardConfig c = vboard::DefaultConfig();
  c.chunkWords = kChunkWords;
  c.serial = serial;
  return c;
}

// A system where the one device found could not be opened, for the reason given.
class RefusingRpc : public LumoRpcCore {
 public:
  explicit RefusingRpc(std::string reason) : reason_(std::move(reason)) {}
  Enumerator* CreateEnumerator(uint16_t vendorId, uint16_t productId) override {
    return new Refused(vendorId, productId, reason_);
  }
  double GetTime() override { return 0; }

 private:
  // StepTo refuses every position and OpenDevice returns null, so a caller gets no device from
  // this enumerator, only the reason stored in it. The reason is added before Search runs, in the
  // constructor, so it is there as soon as the caller holds the object.
  class Refused : public Enumerator_Core {
   public:
    Refused(uint16_t vendorId, uint16_t productId, const std::string& reason)
        : Enumerator_Core(vendorId, productId) {
      AddSkipReason(reason.c_str());
      Search();
    }
    LumoRpc::UsbDevice* OpenDevice() override { return nullptr; }

   protected:
    bool StepTo(int32_t) override { return false; }
  };
  std::string reason_;
};

// Holds the virtual boards and runs v7ctl against them in this process. The boards outlive a
// single Run, so what one command writes to the flash is there for the next command and for a
// direct look through Board(i). A test that needs fresh flash clears boards_ and plugs new ones.
class Ctl : public ::testing::Test {
 protected:
  void Plug(vboard::BoardConfig config) {
    boards_.push_back(std::make_unique<vboard::Board>(std::move(config)));
  }
  // Serials count from 1 as v7ctl's board numbers do: PlugBoards(2) gives VB0001 and VB0002.
  void PlugBoards(int n) {
    for (int i = 1; i <= n; ++i) {
      Plug(Config("VB000" + std::to_string(i)));
    }
  }
  // The index counts from 0 while v7ctl counts from 1, so --board 2 is Board(1). ReadRange and
  // CorruptRange differ from --slot in the same way: slot 3 is range 2.
  vboard::Board& Board(size_t i) { return *boards_[i]; }

  // Both outputs are emptied first, so Out and Err hold the text of the latest command only.
  // interrupted_ is not reset here: once a test has set it, later runs in that test start out
  // interrupted.
  int Run(std::vector<std::string> args) {
    out_.str("");
    err_.str("");
    v7ctl::Env env;
    // The link is built when v7ctl asks for it, from the state at that moment: noLink_ wins over
    // refusal_, and refusal_ over the plugged boards. The link gets plain pointers while boards_
    // keeps ownership, so boards_ may be changed between runs but not during one.
    env.openLink = [this]() -> LumoRpc* {
      if (noLink_) {
        return nullptr;
      }
      if (!refusal_.empty()) {
        return new RefusingRpc(refusal_);
      }
      std::vector<vboard::Board*> raw;
      for (auto& b : boards_) {
        raw.push_back(b.get());
      }
      return new InProcessRpc(raw);
    };
    env.out = &out_;
    env.err = &err_;
    env.interrupted = &interrupted_;
    // A short tick keeps the tests quick.
    env.tick = std::chrono::milliseconds(2);
    env.udevRule = "SUBSYSTEM==\"usb\", TAG+=\"uaccess\"\n";
    return v7ctl::Run(args, env);
  }
  std::string Out() const { return out_.str(); }
  std::string Err() const { return err_.str(); }
  // Every line of the output as JSON; a line that is not JSON fails the test.
  std::vector<json> Events() const {
    std::vector<json> events;
    std::istringstream lines(out_.str());
    for (std::string line; std::getline(lines, line);) {
      // The parser throws on malformed text, and the test framework reports the exception as a
      // failure. This checks in passing that nothing but JSON reaches standard output under
      // --json.
      events.push_back(json::parse(line));
    }
    return events;
  }
  static std::vector<json> Of(const std::vector<json>& events, const std::string& kind) {
    std::vector<json> found;
    for (const json& e : events) {
      // An object without an "event" key yields the empty string here and is passed over instead
      // of raising an error.
      if (e.value("event", "") == kind) {
        found.push_back(e);
      }
    }
    return found;
  }

  TempDir dir_;
  std::atomic<bool> interrupted_{false};
  bool noLink_ = false;
  std::string refusal_;  // the reason the one device is refused; none when empty
  std::vector<std::unique_ptr<vboard::Board>> boards_;
  std::ostringstream out_;
  std::ostringstream err_;
};

// The range given is 0 to 255, so "256" is a well-formed number that is still refused. "010" is
// ten, not octal eight, and the last text exceeds 64 bits and must be refused rather than wrap
// round to some smaller value.
TEST(Numbers, DecimalWithLeadingZerosAndHex) {
  struct Case {
    const char* text;
    std::optional<uint64_t> value;
  } cases[] = {{"8", 8},
               {"010", 10},
               {"0x10", 16},
               {"0XfF", 255},
               {"0", 0},
               {"", std::nullopt},
               {"0x", std::nullopt},
               {"1e3", std::nullopt},
               {"-1", std::nullopt},
               {" 1", std::nullopt},
               {"256", std::nullopt},
               {"99999999999999999999", std::nullopt}};
  for (const Case& c : cases) {
    EXPECT_EQ(v7ctl::ParseNumber(c.text, 0, 255), c.value) << c.text;
  }
}

TEST_F(Ctl, ListShowsEveryBoardAsTextAndJson) {
  PlugBoards(2);
  ASSERT_EQ(Run({"list"}), v7ctl::kOk) << Err();
  EXPECT_NE(
      Out().find("#  Product           Serial  Bus  Port  Firmware             Version  Slots"),
      std::string::npos)
      << Out();
  EXPECT_NE(Out().find("2  V7 Virtual Board  VB0002"), std::string::npos) << Out();
  EXPECT_NE(Out().find("V7 Virtual Firmware  1.00        10"), std::string::npos) << Out();

  ASSERT_EQ(Run({"list", "--json"}), v7ctl::kOk);
  const std::vector<json> boards = Of(Events(), "board");
  ASSERT_EQ(boards.size(), 2u);
  // Board numbers start at 1, so the second event carries number 2; "count" is the total attached
  // and not a position.
  EXPECT_EQ(boards[1]["number"], 2);
  EXPECT_EQ(boards[1]["count"], 2);
  EXPECT_EQ(boards[1]["serial"], "VB0002");
  EXPECT_EQ(boards[1]["firmware"]["name"], "V7 Virtual Firmware");
  EXPECT_EQ(boards[1]["firmware"]["version"], "1.00");
  EXPECT_EQ(boards[1]["slots"], 10);
}

// Having no USB layer and having no board on a working one are told apart by exit code: a null
// link gives kFailure, an enumeration that finds nothing gives kNoBoard. Under --json the second
// also arrives as an event that repeats the exit code.
TEST_F(Ctl, NoLinkAndNoBoard) {
  noLink_ = true;
  EXPECT_EQ(Run({"list"}), v7ctl::kFailure);
  noLink_ = false;
  EXPECT_EQ(Run({"list"}), v7ctl::kNoBoard);
  EXPECT_NE(Out().find("No V7 board found."), std::string::npos);
  EXPECT_EQ(Run({"slots", "--json"}), v7ctl::kNoBoard);
  const std::vector<json> errors = Of(Events(), "error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0]["exit"], v7ctl::kNoBoard);
}

TEST_F(Ctl, ADeviceThatCouldNotBeOpened) {
  // Both halves of this test differ in the wording of the reason, so it is the reason that decides
  // between kPermission with the udev hint and a plain kNoBoard.
  refusal_ = "bus 1 device 4 (f055:0007): permission denied";
  EXPECT_EQ(Run({"list"}), v7ctl::kPermission);
  EXPECT_NE(Out().find("Not opened: bus 1 device 4 (f055:0007): permission denied"),
            std::string::npos)
      << Out();
  EXPECT_NE(Err().find("v7ctl udev-rule | sudo tee /etc/udev/rules.d/70-v7-boards.rules"),
            std::string::npos)
      << Err();
  EXPECT_EQ(Run({"slots", "--json"}), v7ctl::kPermission);
  EXPECT_NE(Out().find("no V7 board could be opened"), std::string::npos) << Out();
  // Another reason: no hint, and no board to act on.
  refusal_ = "bus 1 device 5 (f055:0007): interface is busy (claimed by another program)";
  EXPECT_EQ(Run({"--json", "list"}), v7ctl::kNoBoard);
  const json skipped = Of(Events(), "skipped").at(0);
  EXPECT_EQ(skipped["permission"], false);
  EXPECT_EQ(Err().find("udev"), std::string::npos) << Err();
}

// Three boards share two serials, so VB0002 is ambiguous while VB0001 picks one board. A number
// that is readable but matches no board, 0 included, ends in kNoBoard; text that is no number, or
// options that exclude each other, end in kUsage before any board matters.
TEST_F(Ctl, BoardChoice) {
  PlugBoards(2);
  Plug(Config("VB0002"));  // a second board with the same serial
  struct Case {
    std::vector<std::string> args;
    int exit;
    const char* said;  // in the output (success) or on standard error (failure)
  } cases[] = {
      {{"slots"}, v7ctl::kNoBoard, "3 boards are attached; choose one with --board N"},
      {{"slots", "--board", "4"}, v7ctl::kNoBoard, "--board 4: no such board"},
      {{"slots", "--board", "0"}, v7ctl::kNoBoard, "--board 0: no such board"},
      {{"slots", "--board", "two"}, v7ctl::kUsage, "--board two: not a number"},
      {{"slots", "--serial", "XX"}, v7ctl::kNoBoard, "--serial XX: no board has this serial"},
      {{"slots", "--serial", "VB0002"}, v7ctl::kNoBoard, "several boards have this serial"},
      {{"slots", "--board", "1", "--all"}, v7ctl::kUsage, "--board excludes --all"},
      {{"--serial=VB0001", "slots"}, v7ctl::kOk, "Board 1/3: V7 Virtual Board (serial VB0001)"},
      {{"slots", "--board=03"}, v7ctl::kOk, "Board 3/3"},
      {{"slots", "--board", "0x2"}, v7ctl::kOk, "Board 2/3"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Run(c.args), c.exit) << c.args.back() << "\n" << Err();
    // Messages of a successful command are looked for on standard output, those of a failed one on
    // standard error.
    const std::string said = c.exit == v7ctl::kOk ? Out() : Err();
    EXPECT_NE(said.find(c.said), std::string::npos) << said;
  }
  // The error that asks for a choice lists the boards.
  Run({"slots"});
  EXPECT_NE(Err().find("\n  3/3: V7 Virtual Board (serial VB0002)"), std::string::npos) << Err();
}

TEST_F(Ctl, SlotsAsTheManagerFillsThem) {
  // Slot 2 lies inside slot 1: a firmware longer than 0x10000 words runs on into it.
  vboard::BoardConfig c = Config("VB0001");
  // Starts and ends are in words of two bytes: 0x40000 words make the 512 KiB of slot 1, and slot
  // 2 from 0x10000 to 0x40000 has 0x30000 words, 384 KiB. The last range starts where it ends, and
  // this zero length is what the table shows as ROM.
  c.ranges = {{0x000000, 0x040000, 1, "Firmware"},
              {0x010000, 0x040000, 1, "Firmware B"},
              {0x040000, 0x050000, 0, "Preset 1"},
              {0x050000, 0x050000, 5, "Boot"}};
  Plug(c);
  // 300000 bytes are 150000 words, more than the 65536 words that lie before slot 2. In blocks of
  // 8192 words that is 18.3, rounded up to 19, hence the content length of 19 * 8192 = 155648
  // words expected below.
  const std::string fw = dir_.Write("fw.bin", Firmware(300000, "Big FW"));
  ASSERT_EQ(Run({"upload", fw, "--slot", "1"}), v7ctl::kOk) << Err();
  ASSERT_EQ(Run({"slots"}), v7ctl::kOk) << Err();
  EXPECT_EQ(Out(),
            "Board 1/1: V7 Virtual Board (serial VB0001)\n"
            "Firmware: V7 Virtual Firmware 1.00\n"
            "#  Name          Type    Max size  Content  Version\n"
            "1  Firmware    Firmware   512 KiB  Big FW   2.01\n"
            "2  Firmware B  Firmware   384 KiB  ^Big FW\n"
            "3  Preset 1     Preset    128 KiB\n"
            "4  Boot        Unknown        ROM\n");

  ASSERT_EQ(Run({"slots", "--json"}), v7ctl::kOk);
  const std::vector<json> tables = Of(Events(), "slots");
  ASSERT_EQ(tables.size(), 1u);
  const json& rows = tables[0]["slots"];
  ASSERT_EQ(rows.size(), 4u);
  // The caret marks content that began in an earlier slot, and continued_from names that slot by
  // its number counted from 1.
  EXPECT_EQ(rows[1]["content"], "^Big FW");
  EXPECT_EQ(rows[1]["continued_from"], 1);
  EXPECT_EQ(rows[0]["content_length"], 155648);  // whole blocks of 8192 words
  EXPECT_EQ(rows[3]["max_size"], "ROM");
  EXPECT_EQ(tables[0]["firmware"]["version"], "1.00");

  // No action on a continuation or a read-only slot.
  EXPECT_EQ(Run({"verify", "--slot", "2"}), v7ctl::kSlot);
  EXPECT_NE(Err().find("holds the rest of the content of slot 1; act on slot 1"), std::string::npos)
      << Err();
  EXPECT_EQ(Run({"remove", "--slot", "4"}), v7ctl::kSlot);
  EXPECT_NE(Err().find("slot 4 (Boot) is read-only"), std::string::npos) << Err();
}

// No board is plugged here, so inspect has to work from the file alone. A preset takes its name
// from the file name and shows no version; firmware carries both inside the image, which is why
// fw.bin is reported as "Test FW".
TEST_F(Ctl, InspectShowsWhatTheManagerSees) {
  const std::string preset = dir_.Write("Warm Pad.qvp", Preset(27));
  ASSERT_EQ(Run({"inspect", preset}), v7ctl::kOk);
  EXPECT_EQ(Out(),
            "Type:    QVP Preset\nSize:    1 KiB (112 bytes)\nName:    Warm Pad\nVersion: \n");

  const std::string fw = dir_.Write("fw.bin", Firmware(4000, "Test FW"));
  ASSERT_EQ(Run({"--json", "inspect", fw}), v7ctl::kOk);
  const json f = Of(Events(), "file").at(0);
  EXPECT_EQ(f["type"], "Firmware");
  EXPECT_EQ(f["type_code"], 1);
  EXPECT_EQ(f["size"], 4000);
  // Sizes are rounded up to whole KiB: 4000 bytes are 3.9 KiB and show as 4, and even 3 bytes show
  // as 1.
  EXPECT_EQ(f["size_text"], "4 KiB");
  EXPECT_EQ(f["name"], "Test FW");
  EXPECT_EQ(f["version"], "2.01");

  // A file of unknown type is still described on standard output, but the exit code is kFile, so a
  // script can tell it from a usable one.
  EXPECT_EQ(Run({"inspect", dir_.Write("x.bin", {1, 2, 3})}), v7ctl::kFile);
  EXPECT_EQ(Out(), "Type:    Unknown\nSize:    1 KiB (3 bytes)\nName:    \nVersion: \n");
  EXPECT_EQ(Run({"inspect", dir_.Path("missing.qvp")}), v7ctl::kFile);
  EXPECT_NE(Err().find("missing.qvp: no such file"), std::string::npos) << Err();
  EXPECT_EQ(Run({"inspect"}), v7ctl::kUsage);
}

TEST_F(Ctl, UploadWritesThePresetWithItsNameAndVerifies) {
  PlugBoards(1);
  const std::string preset = dir_.Write("Warm Pad.qvp", Preset(27));
  ASSERT_EQ(Run({"upload", preset, "--slot", "3", "--verify"}), v7ctl::kOk) << Err();
  EXPECT_NE(Out().find("into slot 3 (Preset 1), verified; it now holds \"Warm Pad\""),
            std::string::npos)
      << Out();
  // Slot 3 is range 2. The comparison covers the 112 bytes of the file; the name and the zero fill
  // after them are checked separately.
  const std::vector<uint8_t> flash = Board(0).ReadRange(2);
  const std::vector<uint8_t> file = Preset(27);
  EXPECT_TRUE(std::equal(file.begin(), file.end(), flash.begin()));
  // The base name without extension in the last 128 bytes of the first chunk.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&flash[2 * kChunkWords - 128])), "Warm Pad");
  EXPECT_EQ(flash[kBlockBytes - 1], 0);  // the block is zero-filled
  EXPECT_EQ(flash[kBlockBytes], 0xFF);   // nothing past it was written
}

// Slot 0 is wrong on any board and is a usage error, while slot 11 is wrong only because this
// board has ten slots, which makes it kSlot.
TEST_F(Ctl, UploadRefusals) {
  PlugBoards(1);
  const std::string preset = dir_.Write("p.qvp", Preset(27));
  const std::string big = dir_.Write("big.qvp", Preset(128 * 1024 / 4));  // 4 bytes too many
  const std::string unknown = dir_.Write("x.bin", {1, 2, 3, 4});
  const std::string empty = dir_.Write("e.qvp", {});
  struct Case {
    std::vector<std::string> args;
    int exit;
    const char* said;
  } cases[] = {
      {{"upload", preset, "--slot", "1"},
       v7ctl::kSlot,
       "p.qvp is a QVP preset; slot 1 (Firmware) takes firmware"},
      {{"upload", big, "--slot", "3"}, v7ctl::kSlot, "(131076 bytes) does not fit slot 3"},
      {{"upload", preset, "--slot", "11"}, v7ctl::kSlot, "--slot 11: board 1/1"},
      {{"upload", preset, "--slot", "0"}, v7ctl::kUsage, "--slot 0: not a slot number"},
      {{"upload", preset}, v7ctl::kUsage, "--slot is required"},
      {{"upload", unknown, "--slot", "3"}, v7ctl::kFile, "is not a firmware image, soundbank"},
      {{"upload", empty, "--slot", "3"}, v7ctl::kFile, "holds no data"},
      {{"upload", dir_.Path("none.qvp"), "--slot", "3"}, v7ctl::kFile, "no such file"},
  };
  for (const Case& c : cases) {
    // The second argument labels a failing case, so every case needs at least two arguments.
    EXPECT_EQ(Run(c.args), c.exit) << c.args[1];
    EXPECT_NE(Err().find(c.said), std::string::npos) << Err();
  }
  // Nothing reached the flash.
  for (size_t r = 0; r < 10; ++r) {
    // A fresh board reads 0xFF throughout, so a single byte of a refused file in any of the ten
    // ranges would bring the count below the size.
    const std::vector<uint8_t> flash = Board(0).ReadRange(r);
    EXPECT_EQ(std::count(flash.begin(), flash.end(), 0xFF), static_cast<long>(flash.size()));
  }
}

TEST_F(Ctl, CtrlCStopsTheUploadAndClearsTheSlot) {
  vboard::BoardConfig c = Config("VB0001");
  int writes = 0;
  // The stop comes while the second block is on its way.
  c.onRequest = [&](uint32_t, uint16_t command) {
    // The counter advances on write commands only, and goes on counting after the stop, so it also
    // sees the write made by the removal. The flag stays set during that removal, which therefore
    // has to run to its end despite it.
    if (command == CMD_PROG_WRITE && ++writes == 2) {
      interrupted_ = true;
    }
  };
  Plug(c);
  const std::string fw = dir_.Write("fw.bin", Firmware(10 * kBlockBytes, "FW"));
  EXPECT_EQ(Run({"upload", fw, "--slot", "1", "--verify", "--json"}), v7ctl::kInterrupted);
  // The progress ends where the upload stopped: 2 of 10 blocks.
  EXPECT_EQ(Of(Events(), "progress").back()["fraction"], 0.2);
  EXPECT_EQ(Of(Events(), "upload").at(0)["exit"], v7ctl::kInterrupted);
  EXPECT_NE(Err().find("upload into slot 1 (Firmware) stopped by Ctrl-C; its content was removed"),
            std::string::npos)
      << Err();
  // The block under way is finished, no further one follows, then the first block is
  // zeroed by the removal (one more write) and no verification is asked for.
  EXPECT_EQ(writes, 3);
  const std::vector<uint8_t> flash = Board(0).ReadRange(0);
  // The first block held the start of the firmware, beginning with 'R' and 'D', so a full count of
  // zeros can come only from the removal and not from the upload.
  EXPECT_EQ(std::count(flash.begin(), flash.begin() + kBlockBytes, 0), long{kBlockBytes});
  EXPECT_EQ(flash[kBlockBytes], 0xFF);  // the removal's Begin erased the range
}

// The first block of range 0 is all zeros: a removal cleared it.
bool Cleared(vboard::Board& board) {
  // Zeros distinguish a removed slot from the two other states met in these tests: never written
  // flash reads 0xFF, and uploaded firmware starts with non-zero bytes. The size of the range does
  // not matter as long as it holds one block.
  const std::vector<uint8_t> flash = board.ReadRange(0);
  return std::count(flash.begin(), flash.begin() + kBlockBytes, 0) == long{kBlockBytes};
}

TEST_F(Ctl, AFailedExchangeOpensTheBoardAgainAndClearsTheSlot) {
  // Exchange 1 reads the range table, 2 to 11 the slot table, 12 is Begin, 13 and 14
  // the first two blocks; the lost answer of the second block latches the connection.
  vboard::BoardConfig c = Config("VB0001");
  c.faults = {{vboard::FaultKind::FailTransfer, 14}};
  Plug(c);
  const std::string fw = dir_.Write("fw.bin", Firmware(4 * kBlockBytes, "FW"));
  const std::string record = dir_.Path("session.jsonl");
  EXPECT_EQ(Run({"--record", record, "--json", "upload", fw, "--slot", "1"}), v7ctl::kTransfer);
  const json u = Of(Events(), "upload").at(0);
  // Exchange 14 breaks the connection under which the upload ran, so the removal can succeed only
  // over a newly opened one. The board is looked up again and must be the one with the same
  // serial.
  EXPECT_TRUE(u["removed"]);
  EXPECT_EQ(u["slot_now"]["content"], "");
  EXPECT_EQ(u["board"]["serial"], "VB0001");
  EXPECT_NE(Err().find("broke off: the connection to the board failed; its content was removed"),
            std::string::npos)
      << Err();
  EXPECT_TRUE(Cleared(Board(0)));
  // The connection opened again goes on as the same board in the recording.
  std::ifstream in(record);
  int devices = 0;
  uint32_t last = 0;
  for (std::string line; std::getline(in, line);) {
    const json l = json::parse(line);
    devices += l["type"] == "device";
    if (l["type"] == "exchange") {
      EXPECT_EQ(l["board"], 1);
      // Exchange numbers start at 1 and have no gaps, and they run on across the reopening instead
      // of starting over. A second device line or a number restarting at 1 would split one board's
      // history in two.
      EXPECT_EQ(l["exchange"], last + 1);
      last = l["exchange"];
    }
  }
  EXPECT_EQ(devices, 1);
  // A last number above 14 shows that the exchanges of the removal are in the recording too, not
  // just those up to the failure.
  EXPECT_GT(last, 14u);

  // Every board of --all is opened again on its own; the others go on. Board 2's
  // verification loses its answer (exchange 19), board 3 is unplugged in its upload
  // (exchange 13, the first block) and does not come back.
  boards_.clear();
  PlugBoards(3);
  ASSERT_EQ(Run({"--all", "upload", fw, "--slot", "1"}), v7ctl::kOk) << Err();
  // New boards replace those of the fault-free run, so neither their flash nor their exchange
  // counts carry over, and exchanges 13 and 19 are counted from the start of the next run.
  boards_.clear();
  Plug(Config("VB0001"));
  c = Config("VB0002");
  c.faults = {{vboard::FaultKind::FailTransfer, 19}};
  Plug(c);
  c = Config("VB0003");
  c.faults = {{vboard::FaultKind::Unplug, 13}};
  Plug(c);
  EXPECT_EQ(Run({"--all", "--json", "upload", fw, "--slot", "1", "--verify"}), v7ctl::kTransfer)
      << Err();
  const std::vector<json> uploads = Of(Events(), "upload");
  ASSERT_EQ(uploads.size(), 3u);
  EXPECT_EQ(uploads[0]["exit"], v7ctl::kOk);
  EXPECT_EQ(uploads[1]["verify_status"], 0xFFFC);
  EXPECT_TRUE(uploads[1]["removed"]);
  // Removal needs a connection, so for the unplugged board the result says that nothing was
  // removed, and the message says why.
  EXPECT_FALSE(uploads[2]["removed"]);
  EXPECT_NE(Err().find("VB0002): the board stopped answering during the verification of slot 1 "
                       "(Firmware); its content was removed"),
            std::string::npos)
      << Err();
  EXPECT_NE(Err().find("VB0003): upload into slot 1 (Firmware) broke off: the connection to the "
                       "board failed; the board could not be reached again"),
            std::string::npos)
      << Err();
  // The healthy board keeps its firmware: the cleanup is done per board and does not touch one
  // whose upload passed.
  EXPECT_FALSE(Cleared(Board(0)));
  EXPECT_TRUE(Cleared(Board(1)));
}

TEST_F(Ctl, FailedVerificationClearsTheSlot) {
  const std::string fw = dir_.Write("fw.bin", Firmware(4 * kBlockBytes, "FW"));
  PlugBoards(1);
  ASSERT_EQ(Run({"upload", fw, "--slot", "1"}), v7ctl::kOk) << Err();
  // This first verification passes, so the failure that follows can be put down to the corruption
  // and not to the upload.
  ASSERT_EQ(Run({"verify", "--slot", "1"}), v7ctl::kOk) << Err();
  EXPECT_NE(Out().find("slot 1 (Firmware) passed verification"), std::string::npos);
  Board(0).CorruptRange(0, 5000);
  EXPECT_EQ(Run({"verify", "--slot", "1", "--json"}), v7ctl::kVerify);
  const json v = Of(Events(), "verify").at(0);
  EXPECT_EQ(v["verify_status"], vboard::kStatusVerifyFailed);
  // Even a verify command on its own writes to the board when the check fails: the slot is emptied
  // so that damaged content does not stay in it.
  EXPECT_TRUE(v["removed"]);
  EXPECT_EQ(v["slot_now"]["content"], "");
  const std::vector<uint8_t> flash = Board(0).ReadRange(0);
  EXPECT_EQ(std::count(flash.begin(), flash.begin() + kBlockBytes, 0), long{kBlockBytes});
}

TEST_F(Ctl, RemoveClearsTheSlot) {
  PlugBoards(1);
  const std::string preset = dir_.Write("Warm Pad.qvp", Preset(27));
  ASSERT_EQ(Run({"upload", preset, "--slot", "4"}), v7ctl::kOk);
  ASSERT_EQ(Run({"remove", "--slot", "4"}), v7ctl::kOk) << Err();
  EXPECT_EQ(Out(), "slot 4 (Preset 2) cleared; it is now empty\n");
  const std::vector<uint8_t> flash = Board(0).ReadRange(3);
  // The upload left the preset's non-zero bytes in this block, so only the write made by the
  // removal can make all 16384 bytes zero.
  EXPECT_EQ(std::count(flash.begin(), flash.begin() + kBlockBytes, 0), long{kBlockBytes});
}

TEST_F(Ctl, AllBoardsAtOnce) {
  PlugBoards(4);
  // The 10 extra bytes make the length no multiple of a block: 20 full blocks and a started one,
  // so 21 are written and the byte at 21 * 16384 must still be erased.
  const std::string fw = dir_.Write("fw.bin", Firmware(20 * kBlockBytes + 10, "All FW"));
  ASSERT_EQ(Run({"--all", "upload", fw, "--slot", "1", "--verify", "--json"}), v7ctl::kOk)
      << Err() << Out();
  const std::vector<json> events = Events();
  const std::vector<json> uploads = Of(events, "upload");
  ASSERT_EQ(uploads.size(), 4u);
  const std::vector<uint8_t> file = Firmware(20 * kBlockBytes + 10, "All FW");
  for (size_t i = 0; i < 4; ++i) {
    // The upload events are expected in board order, whichever board finishes first.
    EXPECT_EQ(uploads[i]["board"]["serial"], "VB000" + std::to_string(i + 1));
    EXPECT_EQ(uploads[i]["exit"], 0);
    EXPECT_EQ(uploads[i]["verify_status"], 0);
    EXPECT_EQ(uploads[i]["slot_now"]["content"], "All FW");
    const std::vector<uint8_t> flash = Board(i).ReadRange(0);
    EXPECT_TRUE(std::equal(file.begin(), file.end(), flash.begin())) << "board " << i + 1;
    EXPECT_EQ(flash[21 * kBlockBytes], 0xFF);
  }
  // Progress events for every board, ending at 1.
  for (int b = 1; b <= 4; ++b) {
    // Starting below zero lets a first fraction of 0 pass, and it makes a board without any
    // progress event fail the final comparison with 1.0. Filtering by board is needed because the
    // events of several boards may be mixed.
    double last = -1;
    for (const json& e : Of(events, "progress")) {
      if (e["board"] == b) {
        EXPECT_GE(e["fraction"].get<double>(), last);
        last = e["fraction"];
      }
    }
    EXPECT_EQ(last, 1.0) << "board " << b;
  }
  // One failing board fails the run with its own code; the others still complete.
  boards_.clear();
  PlugBoards(3);
  ASSERT_EQ(Run({"--all", "upload", fw, "--slot", "1"}), v7ctl::kOk) << Err();
  // Index 1 is the board shown as 2/3. Its neighbours on both sides must still report success, so
  // neither an earlier nor a later board is held up by the failure.
  Board(1).CorruptRange(0, 3);
  EXPECT_EQ(Run({"--all", "verify", "--slot", "1"}), v7ctl::kVerify);
  EXPECT_NE(Out().find("1/3: V7 Virtual Board (serial VB0001): slot 1 (Firmware) passed"),
            std::string::npos)
      << Out();
  EXPECT_NE(Out().find("3/3: V7 Virtual Board (serial VB0003): slot 1 (Firmware) passed"),
            std::string::npos)
      << Out();
  EXPECT_NE(Err().find("2/3: V7 Virtual Board (serial VB0002): slot 1 (Firmware) failed"),
            std::string::npos)
      << Err();
}

TEST_F(Ctl, RecordingHoldsEveryExchange) {
  PlugBoards(1);
  const std::string preset = dir_.Write("Warm Pad.qvp", Preset(27));
  const std::string record = dir_.Path("session.jsonl");
  ASSERT_EQ(Run({"--record", record, "upload", preset, "--slot", "3"}), v7ctl::kOk) << Err();
  std::ifstream in(record);
  std::vector<json> lines;
  for (std::string line; std::getline(in, line);) {
    lines.push_back(json::parse(line));
  }
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0]["type"], "session");
  EXPECT_EQ(lines[1]["type"], "device");
  EXPECT_EQ(lines[1]["serial"], "VB0001");
  EXPECT_EQ(lines[1]["vendor_id"], 0xF055);
  std::vector<int> commands;
  for (const json& l : lines) {
    if (l["type"] == "exchange") {
      commands.push_back(l["command"]);
      EXPECT_TRUE(l["result"]);
      EXPECT_EQ(l["status"], 0);
      EXPECT_GE(l["duration"].get<double>(), 0.0);
    }
  }
  // The range table first, then the slot table, the write sequence, the table again.
  ASSERT_GE(commands.size(), 6u);
  EXPECT_EQ(commands[0], CMD_PROG_INFO);
  // The 112 bytes of the preset fit in one block, so exactly one write command is expected,
  // carrying 32 chunks of 512 bytes.
  EXPECT_EQ(std::count(commands.begin(), commands.end(), CMD_PROG_WRITE), 1);
  // The session and device lines come first, so index 2 is the first exchange. Bytes are recorded
  // as hex text, two digits each.
  const json& info = lines[2];
  EXPECT_EQ(info["request"], "425562750000000000100100000000000100");
  const auto write = std::find_if(lines.begin(), lines.end(), [](const json& l) {
    // Session and device lines have no command; value supplies 0 for them, whereas indexing a
    // constant object with an absent key is undefined.
    return l.value("command", 0) == CMD_PROG_WRITE;
  });
  ASSERT_NE(write, lines.end());
  EXPECT_EQ((*write)["request"], "42556275000220000310000000000000");
  EXPECT_EQ((*write)["chunk_length"], 512);
  EXPECT_EQ((*write)["chunk_count"], 32);
  // A block of 16384 bytes gives 32768 hex digits: the zero fill is recorded as sent, not just the
  // bytes of the file. The first eight digits are the start of the preset, its two header bytes
  // and two filler bytes.
  EXPECT_EQ((*write)["data"].get<std::string>().size(), kBlockBytes * 2);
  EXPECT_EQ((*write)["data"].get<std::string>().substr(0, 8), "b9f61111");

  // The parent directory does not exist, so the recording cannot be created; the command fails
  // with kFile although a board is attached and list would otherwise succeed.
  EXPECT_EQ(Run({"--record", dir_.Path("no/such/dir/r.jsonl"), "list"}), v7ctl::kFile);
}

// No board is plugged, so these commands must answer without one. Calling v7ctl with no arguments,
// or with a command it does not know, is a usage error and not a request for help.
TEST_F(Ctl, HelpVersionAndUdevRule) {
  EXPECT_EQ(Run({"--help"}), v7ctl::kOk);
  EXPECT_NE(Out().find("Exit codes:"), std::string::npos);
  EXPECT_EQ(Run({"upload", "--help"}), v7ctl::kOk);
  EXPECT_NE(Out().find("--verify"), std::string::npos) << Out();
  EXPECT_EQ(Run({"--version"}), v7ctl::kOk);
  // Searching backwards from position 0 can match only at the start, so this tests that the output
  // begins with the program's name.
  EXPECT_EQ(Out().rfind("v7ctl ", 0), 0u);
  EXPECT_EQ(Run({}), v7ctl::kUsage);
  EXPECT_EQ(Run({"flash"}), v7ctl::kUsage);
  EXPECT_EQ(Run({"udev-rule"}), v7ctl::kOk);
  // The rule printed is exactly the text handed over in the environment, with nothing added, so it
  // can be piped straight into a rules file.
  EXPECT_EQ(Out(), "SUBSYSTEM==\"usb\", TAG+=\"uaccess\"\n");
}

}  // namespace
