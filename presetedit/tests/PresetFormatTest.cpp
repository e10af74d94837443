/*
 * Exercises saving and loading presets as four-byte records, using real files in the temporary
 * directory. A test fills an in-memory state or writes raw records, runs WritePreset or
 * ReadPreset, then compares the file bytes or the state left behind. Records ahead of the
 * separator load as checked and those after it as unchecked, so the order of records matters as
 * much as their content. An I/O wrapper makes reads or writes fail after a set number of bytes,
 * and the last tests apply single records directly to check how words are decoded.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "PresetFormat.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace qvp {
namespace {

// The editor's state as plain arrays, starting as a fresh editor window.
class PlainState : public PresetState {
 public:
  PlainState() {
    for (int i = 0; i < kPresetParameterCount; ++i) {
      values[i] = kPresetCatalogue[i].defaultValue;
    }
  }
  bool Checked(int index) const override { return checks[index]; }
  void SetChecked(int index, bool checked) override { checks[index] = checked; }
  int ControlValue(int index) override { return values[index]; }
  void SetControlValue(int index, int value) override { values[index] = value; }
  int Tag(int index) const override { return kPresetCatalogue[index].number; }

  int& Value(const char* name) { return values[Index(name)]; }
  bool IsChecked(const char* name) const { return checks[Index(name)]; }

  // Finds a parameter by its catalogue name. An unknown name fails the test but still returns 0,
  // so the caller's array access stays in range and the test runs on.
  static int Index(const char* name) {
    for (int i = 0; i < kPresetParameterCount; ++i) {
      if (std::string(kPresetCatalogue[i].name) == name) {
        return i;
      }
    }
    ADD_FAILURE() << "no parameter " << name;
    return 0;
  }

  std::array<bool, kPresetParameterCount> checks{};
  std::array<int, kPresetParameterCount> values{};
};

// Fails every read or write once `limit` bytes have passed in that direction, and counts
// the calls.
class FailingIo : public PresetIo {
 public:
  // A negative limit means no limit, so FailingIo(8) breaks only reads and FailingIo(-1, 10) only
  // writes.
  explicit FailingIo(long readLimit, long writeLimit = -1)
      : readLimit_(readLimit), writeLimit_(writeLimit) {}
  int OpenForWrite(const std::string& path) override { return SystemPresetIo().OpenForWrite(path); }
  int OpenForRead(const std::string& path) override { return SystemPresetIo().OpenForRead(path); }
  long Write(int fd, const void* data, unsigned long length) override {
    ++writeCalls;
    // The whole request is refused when it would cross the limit, and the total does not grow.
    // With a limit of 10 and four-byte records, two writes pass, the third would reach 12 and
    // fails, and so does each one after it.
    if (writeLimit_ >= 0 && written_ + static_cast<long>(length) > writeLimit_) {
      return -1;
    }
    const long n = SystemPresetIo().Write(fd, data, length);
    written_ += n > 0 ? n : 0;
    return n;
  }
  long Read(int fd, void* data, unsigned long length) override {
    if (readLimit_ >= 0 && read_ + static_cast<long>(length) > readLimit_) {
      return -1;
    }
    const long n = SystemPresetIo().Read(fd, data, length);
    read_ += n > 0 ? n : 0;
    return n;
  }
  void Close(int fd) override { SystemPresetIo().Close(fd); }

  int writeCalls = 0;

 private:
  long readLimit_, writeLimit_;
  long read_ = 0, written_ = 0;
};

using Bytes = std::vector<unsigned char>;

// Spells each word low byte first, whatever the machine's byte order, so Param(5, 12) becomes 05
// F6 0C 00.
Bytes RecordBytes(const std::vector<PresetRecord>& records) {
  Bytes bytes;
  for (const auto& r : records) {
    bytes.insert(
        bytes.end(),
        {static_cast<unsigned char>(r.param & 0xFF), static_cast<unsigned char>(r.param >> 8),
         static_cast<unsigned char>(r.value & 0xFF), static_cast<unsigned char>(r.value >> 8)});
  }
  return bytes;
}

class PresetFileTest : public ::testing::Test {
 protected:
  // The file is named after the running test, so tests do not share data. Removing it here as well
  // as in TearDown keeps a file left by an interrupted run from being taken for this test's own.
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = info->name();
    std::replace(name.begin(), name.end(), '/', '_');  // parameterised names hold a slash
    path_ = ::testing::TempDir() + "preset_" + name + ".QVP";
    std::remove(path_.c_str());
  }
  void TearDown() override { std::remove(path_.c_str()); }

  void WriteFile(const Bytes& bytes) {
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(bytes.size()));
  }
  void WriteRecords(const std::vector<PresetRecord>& records) { WriteFile(RecordBytes(records)); }
  Bytes ReadFile() const {
    std::ifstream in(path_, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
  }

  std::string path_;
  PlainState state_;
};

constexpr PresetRecord Param(int number, uint16_t value) {
  return {static_cast<uint16_t>(PRESET_PARAM_BASE + number), value};
}

// Nothing is checked, so the separator comes straight after the header and the 25 parameters
// follow it. With the end record that makes 28 records, the 112 bytes that later tests expect as
// the file size.
TEST_F(PresetFileTest, FreshUncheckedStateGivesTheWorkedExample) {
  const Bytes expected = {
      0xB9, 0xF6, 0x01, 0x00, 0xFF, 0xFF, 0xEE, 0xEE, 0x01, 0xF6, 0x01, 0x00, 0x02, 0xF6,
      0x04, 0x00, 0x03, 0xF6, 0x00, 0x00, 0x05, 0xF6, 0x40, 0x00, 0x06, 0xF6, 0x04, 0x00,
      0x07, 0xF6, 0x40, 0x00, 0x09, 0xF6, 0x23, 0x00, 0x0A, 0xF6, 0x7F, 0x00, 0x10, 0xF6,
      0x01, 0x00, 0x11, 0xF6, 0x02, 0x00, 0x12, 0xF6, 0x00, 0x00, 0x13, 0xF6, 0x40, 0x00,
      0x14, 0xF6, 0x09, 0x00, 0x15, 0xF6, 0x40, 0x00, 0x16, 0xF6, 0x03, 0x00, 0x17, 0xF6,
      0x13, 0x00, 0x18, 0xF6, 0x00, 0x00, 0x19, 0xF6, 0x7F, 0x00, 0x20, 0xF6, 0x80, 0x5F,
      0x21, 0xF6, 0x00, 0x00, 0x30, 0xF6, 0x01, 0x00, 0x31, 0xF6, 0x60, 0x00, 0x32, 0xF6,
      0x60, 0x00, 0x33, 0xF6, 0x7F, 0x00, 0x34, 0xF6, 0x7F, 0x00, 0xFF, 0xFF, 0xFF, 0xFF};
  WritePreset(state_, path_);
  EXPECT_EQ(ReadFile(), expected);
}

TEST_F(PresetFileTest, CheckedParametersMoveInFrontOfTheSeparatorInCatalogueOrder) {
  state_.checks.fill(true);
  WritePreset(state_, path_);
  Bytes all = ReadFile();

  std::vector<PresetRecord> expected = {PRESET_HEADER};
  for (const auto& p : kPresetCatalogue) {
    // The output level is stored as a scaled word and not as its control position, hence the
    // literal: position 63 is kept as (63 + 128) * 128, which is 0x5F80.
    expected.push_back(
        Param(p.number, p.number == 32 ? 0x5F80 : static_cast<uint16_t>(p.defaultValue)));
  }
  expected.push_back(PRESET_SEPARATOR);
  expected.push_back(PRESET_END);
  EXPECT_EQ(all, RecordBytes(expected));

  // Some checked: those records move, unchanged and in the same relative order.
  state_.checks.fill(false);
  // EqHighFreq is marked first, but ReverbType must still come first in the file, because the
  // catalogue sets the order and not the order of checking. Bytes 4 to 15 hold the two checked
  // records and the separator.
  state_.checks[PlainState::Index("EqHighFreq")] = true;
  state_.checks[PlainState::Index("ReverbType")] = true;
  WritePreset(state_, path_);
  const Bytes some = ReadFile();
  ASSERT_EQ(some.size(), 112u);
  EXPECT_EQ(Bytes(some.begin() + 4, some.begin() + 16),
            RecordBytes({Param(2, 4), Param(52, 127), PRESET_SEPARATOR}));
}

TEST_F(PresetFileTest, WrittenFileReadsBackToTheSameState) {
  state_.Value("ReverbType") = 7;
  state_.Value("ChorusRate") = 100;
  state_.Value("GeneralOutputLevel") = 127;
  state_.Value("EqLowGain") = 0;
  state_.checks[PlainState::Index("ChorusRate")] = true;
  state_.checks[PlainState::Index("GeneralOutputLevel")] = true;
  WritePreset(state_, path_);

  PlainState loaded;
  // Starting with every check set makes the load prove that it clears those of unchecked
  // parameters; a load that only set checks would pass unnoticed on a fresh state.
  loaded.checks.fill(true);
  ReadPreset(loaded, path_);
  EXPECT_EQ(loaded.values, state_.values);
  EXPECT_EQ(loaded.checks, state_.checks);
}

TEST_F(PresetFileTest, HeaderAndEndOnlyClearsChecksAndKeepsValues) {
  state_.checks.fill(true);
  state_.Value("ReverbLevel") = 11;
  const auto before = state_.values;
  WriteRecords({PRESET_HEADER, PRESET_END});
  ReadPreset(state_, path_);
  EXPECT_EQ(state_.checks, decltype(state_.checks){});
  EXPECT_EQ(state_.values, before);
}

TEST_F(PresetFileTest, HeaderIsNotRequired) {
  const std::vector<PresetRecord> body = {Param(5, 12), PRESET_SEPARATOR, Param(7, 13), PRESET_END};
  WriteRecords(body);
  ReadPreset(state_, path_);

  PlainState withHeader;
  std::vector<PresetRecord> records = {PRESET_HEADER};
  records.insert(records.end(), body.begin(), body.end());
  WriteRecords(records);
  ReadPreset(withHeader, path_);

  EXPECT_EQ(state_.Value("ReverbLevel"), 12);
  EXPECT_TRUE(state_.IsChecked("ReverbLevel"));
  EXPECT_EQ(state_.Value("ReverbTime"), 13);
  EXPECT_FALSE(state_.IsChecked("ReverbTime"));
  EXPECT_EQ(withHeader.values, state_.values);
  EXPECT_EQ(withHeader.checks, state_.checks);
}

// Number 5 comes first as checked and again after two separators as unchecked, and both its value
// and its check follow the later record. If a second separator switched back to checked,
// ReverbLevel would end up checked here.
TEST_F(PresetFileTest, LastOccurrenceWinsAndASecondSeparatorChangesNothing) {
  WriteRecords({PRESET_HEADER, Param(5, 1), Param(7, 2), PRESET_SEPARATOR, Param(9, 3),
                PRESET_SEPARATOR, Param(5, 4), PRESET_END});
  ReadPreset(state_, path_);
  EXPECT_EQ(state_.Value("ReverbLevel"), 4);
  EXPECT_FALSE(state_.IsChecked("ReverbLevel"));
  EXPECT_EQ(state_.Value("ReverbTime"), 2);
  EXPECT_TRUE(state_.IsChecked("ReverbTime"));
  EXPECT_EQ(state_.Value("ReverbEchoFeedback"), 3);
  EXPECT_FALSE(state_.IsChecked("ReverbEchoFeedback"));
}

// Number 8 has no catalogue entry, so the record for 7 behind it is not applied. ReverbTime keeps
// its default of 64 but loses its check, since loading clears the checks of parameters it never
// reaches.
TEST_F(PresetFileTest, UnknownNumberStopsTheReading) {
  state_.checks.fill(true);
  WriteRecords({PRESET_HEADER, Param(5, 1), Param(8, 0), Param(7, 2), PRESET_END});
  ReadPreset(state_, path_);
  EXPECT_EQ(state_.Value("ReverbLevel"), 1);
  EXPECT_TRUE(state_.IsChecked("ReverbLevel"));
  EXPECT_EQ(state_.Value("ReverbTime"), 64);
  EXPECT_FALSE(state_.IsChecked("ReverbTime"));
}

class IgnoredNumberTest : public PresetFileTest, public ::testing::WithParamInterface<uint16_t> {};

// Unlike an unknown number, these are passed over, and they do not act as a separator either: the
// record after them still loads as checked.
TEST_P(IgnoredNumberTest, IsSkippedAndTheReadingGoesOn) {
  WriteRecords({Param(5, 1), {GetParam(), 0x1234}, Param(7, 2), PRESET_END});
  ReadPreset(state_, path_);
  EXPECT_EQ(state_.Value("ReverbLevel"), 1);
  EXPECT_EQ(state_.Value("ReverbTime"), 2);
  EXPECT_TRUE(state_.IsChecked("ReverbTime"));
}

INSTANTIATE_TEST_SUITE_P(Numbers, IgnoredNumberTest,
                         ::testing::Values(0xF604, 0xF640, 0xF641, 0xF6B9));

TEST_F(PresetFileTest, ReadsAtMostOneHundredRecords) {
  std::vector<PresetRecord> records = {PRESET_HEADER};
  // One header, 98 repeats and the record for 5 make exactly 100, so the record for 7 is the first
  // beyond the limit. The header counts towards it, and the repeats are harmless because a later
  // record simply replaces an earlier one.
  records.insert(records.end(), 98, Param(22, 1));
  records.push_back(Param(5, 100));  // the hundredth record
  records.push_back(Param(7, 101));
  records.push_back(PRESET_END);
  WriteRecords(records);
  ReadPreset(state_, path_);
  EXPECT_EQ(state_.Value("ReverbLevel"), 100);
  EXPECT_EQ(state_.Value("ReverbTime"), 64);
  EXPECT_FALSE(state_.IsChecked("ReverbTime"));
}

TEST_F(PresetFileTest, EndOfFileAndPartialRecordEndTheReadingQuietly) {
  Bytes bytes = RecordBytes({PRESET_HEADER, Param(5, 9)});
  // These two bytes are the first half of a record for number 7. A record cut short counts as the
  // end of the file and not as an error, so nothing is printed and ReverbTime keeps its default.
  bytes.insert(bytes.end(), {0x07, 0xF6});
  WriteFile(bytes);
  ::testing::internal::CaptureStdout();
  ReadPreset(state_, path_);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(state_.Value("ReverbLevel"), 9);
  EXPECT_EQ(state_.Value("ReverbTime"), 64);
}

TEST_F(PresetFileTest, ReadErrorIsReportedOnStandardOutputAndKeepsWhatWasApplied) {
  state_.checks.fill(true);
  WriteRecords({PRESET_HEADER, Param(5, 9), Param(7, 10), PRESET_END});
  // Eight bytes let through the header and the record for 5, and the third read fails. EqHighFreq
  // has no record in the file, so its cleared check shows that clearing does not depend on its
  // record being read.
  FailingIo io(8);
  ::testing::internal::CaptureStdout();
  ReadPreset(state_, path_, io);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Read Failed.\n");
  EXPECT_EQ(state_.Value("ReverbLevel"), 9);
  EXPECT_TRUE(state_.IsChecked("ReverbLevel"));
  EXPECT_EQ(state_.Value("ReverbTime"), 64);
  EXPECT_FALSE(state_.IsChecked("ReverbTime"));
  EXPECT_FALSE(state_.IsChecked("EqHighFreq"));
}

TEST_F(PresetFileTest, MissingFileChangesNothing) {
  state_.checks.fill(true);
  const PlainState before = state_;
  // A file that cannot be opened leaves even the checks alone, so the clearing has to wait until
  // the open has succeeded.
  ReadPreset(state_, path_ + ".missing");
  EXPECT_EQ(state_.checks, before.checks);
  EXPECT_EQ(state_.values, before.values);
}

TEST_F(PresetFileTest, FailingWritesAreAllStillAttempted) {
  FailingIo io(-1, 10);
  std::string error;
  EXPECT_FALSE(WritePreset(state_, path_, io, &error));
  EXPECT_EQ(io.writeCalls, 28);
  EXPECT_EQ(ReadFile(), RecordBytes({PRESET_HEADER, PRESET_SEPARATOR}));
  EXPECT_EQ(error.rfind("write failed: ", 0), 0u) << error;
}

TEST_F(PresetFileTest, ResultsSayWhetherTheFileWentThroughAndWhyNot) {
  std::string error = "untouched";
  EXPECT_TRUE(WritePreset(state_, path_, SystemPresetIo(), &error));
  EXPECT_TRUE(ReadPreset(state_, path_, SystemPresetIo(), &error));
  EXPECT_EQ(error, "untouched");

  EXPECT_FALSE(ReadPreset(state_, path_ + ".missing", SystemPresetIo(), &error));
  EXPECT_EQ(error, std::strerror(ENOENT));

  FailingIo io(8);
  ::testing::internal::CaptureStdout();
  EXPECT_FALSE(ReadPreset(state_, path_, io, &error));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Read Failed.\n");
  EXPECT_EQ(error.rfind("read failed: ", 0), 0u) << error;
}

TEST_F(PresetFileTest, UnicodeNamesReachTheSameFile) {
  // Written and read back under a name no ANSI code page holds whole.
  const std::string name = ::testing::TempDir() + "pr\xC3\xA9set \xE2\x82\xAC\xE6\x97\xA5.QVP";
  state_.Value("ChorusRate") = 77;
  ASSERT_TRUE(WritePreset(state_, name));
  PlainState loaded;
  EXPECT_TRUE(ReadPreset(loaded, name));
  EXPECT_EQ(loaded.Value("ChorusRate"), 77);
  // On Windows a path built from a plain char string is read in the system code page; the u8string
  // says that these bytes are UTF-8. The file is removed here because TearDown only knows path_.
  const auto path = std::filesystem::path(std::u8string(name.begin(), name.end()));
  EXPECT_EQ(std::filesystem::file_size(path), 112u);
  std::filesystem::remove(path);
}

// Names that are not regular files: refused at once by both operations, nothing changed,
// and the reason given in words.
class NotAFileTest : public PresetFileTest {
 protected:
  void Expect(const std::string& path, const char* reason) {
    // Checks start set so that clearing them before the refusal would show. The error text is
    // emptied between the two calls, so the write has to supply the reason itself.
    state_.checks.fill(true);
    const PlainState before = state_;
    std::string error;
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(ReadPreset(state_, path, SystemPresetIo(), &error)) << path;
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_NE(error.find(reason), std::string::npos) << error;
    EXPECT_EQ(state_.checks, before.checks);
    EXPECT_EQ(state_.values, before.values);
    error.clear();
    EXPECT_FALSE(WritePreset(state_, path, SystemPresetIo(), &error)) << path;
    EXPECT_NE(error.find(reason), std::string::npos) << error;
  }
};

TEST_F(NotAFileTest, Folder) {
  const std::string folder = path_ + ".d";
  ASSERT_TRUE(std::filesystem::create_directory(folder));
  Expect(folder, "folder");
  std::filesystem::remove(folder);
}

#ifdef _WIN32
TEST_F(NotAFileTest, Device) {
  Expect("NUL", "not a regular file");
}
#else
TEST_F(NotAFileTest, Device) {
  Expect("/dev/null", "not a regular file");
}

TEST_F(NotAFileTest, NamedPipeWithNobodyAtTheOtherEnd) {
  // Opened the blocking way, either operation would wait for ever for the other end.
  const std::string fifo = path_ + ".fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  Expect(fifo, "not a regular file");
  ::unlink(fifo.c_str());
}
#endif

TEST_F(PresetFileTest, ListValuePastTheEntriesIsWrittenBackAsNoSelection) {
  // The list stops at index 7, so 9 loads as -1, and -1 is stored as 0xFFFF. No separator comes
  // before the record, so it also loads as checked and is written back ahead of the separator.
  WriteRecords({Param(2, 9), PRESET_END});
  ReadPreset(state_, path_);
  EXPECT_EQ(state_.Value("ReverbType"), -1);
  WritePreset(state_, path_);
  const Bytes bytes = ReadFile();
  ASSERT_EQ(bytes.size(), 112u);
  // Header, ReverbType first and checked, then the separator.
  EXPECT_EQ(Bytes(bytes.begin() + 4, bytes.begin() + 12),
            RecordBytes({Param(2, 0xFFFF), PRESET_SEPARATOR}));
}

TEST_F(PresetFileTest, SaveOverALongerFileLeavesOnlyThePreset) {
  // The old tail would otherwise stay after the end record, and go to a board's slot with
  // the preset.
  WriteFile(Bytes(200, 0xAA));
  state_.Value("ReverbLevel") = 5;
  ASSERT_TRUE(WritePreset(state_, path_));
  const Bytes bytes = ReadFile();
  ASSERT_EQ(bytes.size(), 112u);
  EXPECT_EQ(Bytes(bytes.begin() + 108, bytes.end()), RecordBytes({PRESET_END}));
  PlainState loaded;
  EXPECT_TRUE(ReadPreset(loaded, path_));
  EXPECT_EQ(loaded.values, state_.values);
}

// ReadPreset reports success for an empty file or a text file too, so it takes the count of
// accepted records to tell a preset apart. The header and the separator count and the end record
// does not: 1 + 25 + 1 gives 27. That count also marks the case whose file WritePreset makes.
TEST_F(PresetFileTest, AcceptedRecordsTellAPresetFromOtherFiles) {
  const struct {
    const char* name;
    Bytes bytes;
    int accepted;
  } cases[] = {
      {"written by the editor", {}, 27},
      {"empty", Bytes{}, 0},
      {"text", Bytes{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '\n'}, 0},
      {"header and end only", RecordBytes({PRESET_HEADER, PRESET_END}), 1},
      {"separator first", RecordBytes({PRESET_SEPARATOR, Param(5, 1)}), 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.accepted == 27) {
      ASSERT_TRUE(WritePreset(state_, path_));
    } else {
      WriteFile(c.bytes);
    }
    PlainState loaded;
    int accepted = -1;
    EXPECT_TRUE(ReadPreset(loaded, path_, SystemPresetIo(), nullptr, &accepted));
    EXPECT_EQ(accepted, c.accepted);
  }
}

struct DecodeCase {
  const char* parameter;
  uint16_t word;
  int expected;
};

class DecodeTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeTest, ClampsOrClearsTheSelection) {
  const auto& c = GetParam();
  PlainState state;
  const int index = PlainState::Index(c.parameter);
  ASSERT_TRUE(ApplyPresetRecord(
      state, static_cast<uint16_t>(PRESET_PARAM_BASE + kPresetCatalogue[index].number), c.word,
      false));
  EXPECT_EQ(state.values[index], c.expected) << c.parameter << " 0x" << std::hex << c.word;
}

// The output level decodes as word / 128 - 128, held within 0 to 127: 0x5FFF / 128 is 191 and
// gives 63, while 0x3F81 gives -1 and becomes 0. The other knobs clamp the word as unsigned, so
// 0x8000 becomes 127. Lists do not clamp; an index past the last entry becomes -1, no selection.
INSTANTIATE_TEST_SUITE_P(
    Words, DecodeTest,
    ::testing::Values(
        DecodeCase{"GeneralOutputLevel", 0x5F80, 63}, DecodeCase{"GeneralOutputLevel", 0x5FFF, 63},
        DecodeCase{"GeneralOutputLevel", 0x5F00, 62}, DecodeCase{"GeneralOutputLevel", 0x4000, 0},
        DecodeCase{"GeneralOutputLevel", 0x3F81, 0}, DecodeCase{"GeneralOutputLevel", 0x0000, 0},
        DecodeCase{"GeneralOutputLevel", 0x7F80, 127},
        DecodeCase{"GeneralOutputLevel", 0xFFFF, 127}, DecodeCase{"EqLowGain", 200, 127},
        DecodeCase{"ReverbLevel", 0x8000, 127}, DecodeCase{"ReverbType", 7, 7},
        DecodeCase{"ReverbType", 8, -1}, DecodeCase{"ReverbSize", 5, -1},
        DecodeCase{"ReverbSize", 0xFFFF, -1}));

TEST(ApplyPresetRecordTest, RejectsForeignWordsAndUncataloguedNumbers) {
  PlainState state;
  // 0x0005 holds a catalogue number without the 0xF600 base, and 0xF635 is number 53, one past
  // EqHighFreq at 52. 0xFFFF opens both the separator and the end record, so those two have to be
  // handled outside ApplyPresetRecord.
  for (uint16_t param : {0xFFFF, 0xF500, 0x0005, 0xF600, 0xF608, 0xF635, 0xF6FF}) {
    EXPECT_FALSE(ApplyPresetRecord(state, param, 1, true)) << std::hex << param;
  }
  EXPECT_EQ(state.checks, decltype(state.checks){});
}

}  // namespace
}  // namespace qvp
