// v3preset's presets: files read as the editor reads them, their meaning, and the text.
#include <gtest/gtest.h>
#ifdef _WIN32
#include <process.h>
// SetUp can then spell the call the same way on both platforms.
#define getpid _getpid
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <fstream>
#include <iterator>

#include "Preset.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// V3PRESET_GOLDEN must expand to a string literal naming the folder of the golden files; it is not
// defined here.
std::string Golden(const std::string& name) {
  return std::string(V3PRESET_GOLDEN) + "/" + name;
}

// Binary mode keeps line ends as stored, so that the comparisons below are exact on Windows too. A
// file that cannot be opened reads as an empty string, and the comparison then fails.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The name must match a catalogue entry exactly. Callers cast the result to size_t, so the -1 for
// an unknown name would become a huge index.
int Index(const std::string& name) {
  for (size_t i = 0; i < qvp::kPresetCatalogue.size(); ++i) {
    if (name == qvp::kPresetCatalogue[i].name) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

// Gives each test an empty folder of its own, removed with all it holds when the test ends.
class PresetFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep apart tests that run at the same time in several
    // processes.
    dir_ = fs::temp_directory_path() /
           ("v3preset-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Write(const std::string& name, const Bytes& bytes) {
    const std::string path = (dir_ / name).string();
    // The stream is a temporary: it is closed at the end of this statement, so the whole file is
    // on disk before its path is returned to Load.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return path;
  }
  fs::path dir_;
};

// Records as little-endian words: {param, value, param, value, ...}.
Bytes Records(std::initializer_list<uint16_t> words) {
  Bytes b;
  for (uint16_t w : words) {
    // The low byte goes first: 0xF602 becomes 02 F6.
    b.push_back(uint8_t(w));
    b.push_back(uint8_t(w >> 8));
  }
  return b;
}

// Checks each golden pair in both directions: the binary file must give exactly the text, and the
// text must give back exactly the bytes.
TEST(PresetText, GoldenFilesRoundTripExactly) {
  for (const char* name : {"fresh", "mixed"}) {
    SCOPED_TRACE(name);
    const std::string file = Golden(std::string(name) + ".qvp");
    const std::string text = ReadText(Golden(std::string(name) + ".txt"));
    const v3preset::Loaded loaded = v3preset::Load(file);
    ASSERT_TRUE(loaded.preset) << loaded.error;
    EXPECT_TRUE(loaded.warnings.empty());
    EXPECT_EQ(v3preset::ToText(*loaded.preset), text);
    const v3preset::Parsed parsed = v3preset::FromText(text, name);
    // The streamed part is evaluated only when the assertion fails, so at(0) is not reached for a
    // good text.
    ASSERT_TRUE(parsed.preset) << parsed.errors.at(0);
    const std::string bytes = ReadText(file);
    EXPECT_EQ(v3preset::Encode(*parsed.preset), Bytes(bytes.begin(), bytes.end()));
  }
  // The fresh editor's file is the one the editor saves with nothing checked.
  EXPECT_EQ(v3preset::Encode(v3preset::Preset::Fresh()).size(), 112u);
  const v3preset::Loaded fresh = v3preset::Load(Golden("fresh.qvp"));
  EXPECT_EQ(*fresh.preset, v3preset::Preset::Fresh());
}

// The expected strings fix the formatting as well as the numbers: trailing zeros are dropped ("-6
// dB"), and frequencies change from Hz to kHz.
TEST(PresetText, ValuesMeanWhatTheEditorShows) {
  const struct {
    const char* name;
    int value;
    const char* shown;
  } cases[] = {
      {"ReverbType", 4, "Hall 2"},
      {"ReverbType", -1, "(none)"},
      {"ReverbLPFilter", 0, "0=No Filter"},
      {"ReverbLevel", 64, "64"},
      {"EqLowGain", 63, "-0.18 dB"},
      {"EqHighGain", 127, "11.81 dB"},
      {"GeneralOutputLevel", 63, "-0.09 dB"},
      {"GeneralOutputLevel", 0, "-6 dB"},
      {"EqLowFreq", 1, "7.25 Hz"},
      {"EqHighFreq", 127, "5.79 kHz"},
      {"EqHighFreq", 0, "1 kHz"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(v3preset::Meaning(Index(c.name), c.value), c.shown) << c.name << " " << c.value;
  }
}

TEST(PresetText, ErrorsNameTheTextTheLineAndTheReason) {
  const std::string good = ReadText(Golden("mixed.txt"));
  auto replaced = [&](const std::string& from, const std::string& to) {
    std::string t = good;
    t.replace(t.find(from), from.size(), to);
    return t;
  };
  // Each message starts with the name given to FromText and the line counted from 1. A missing
  // parameter has no line, so its message starts with "t:" alone.
  const struct {
    std::string text;
    const char* says;
  } cases[] = {
      {replaced("[x] ReverbOnOff", "[y] ReverbOnOff"), "t:5: expected \"[x] NAME = VALUE\""},
      {replaced("ReverbOnOff        =", "ReverbOnOff"), "t:5: expected"},
      {replaced("= Reverb Off", "= Reverb Of"), "t:5: ReverbOnOff: 'Reverb Of' is not an entry"},
      {replaced("= 0\n", "= 128\n"), "t:8: ReverbLevel: '128' is not a whole number from 0 to 127"},
      {replaced("= 0\n", "= -1\n"), "t:8: ReverbLevel: '-1'"},
      {replaced("= 0\n", "= 1e2\n"), "t:8: ReverbLevel: '1e2'"},
      {replaced("ReverbTime", "ReverbTimes"), "t:10: unknown parameter 'ReverbTimes'"},
      {replaced("ReverbTime", "ReverbLevel"), "t:10: ReverbLevel is given again (first on line 8)"},
      {replaced("[ ] ReverbTime         = 64\n", ""), "t: ReverbTime is missing"},
  };
  for (const auto& [text, says] : cases) {
    const v3preset::Parsed parsed = v3preset::FromText(text, "t");
    EXPECT_FALSE(parsed.preset) << says;
    ASSERT_FALSE(parsed.errors.empty()) << says;
    // Only the first error is compared, because one edit can cause several: renaming ReverbTime
    // also leaves ReverbTime missing.
    EXPECT_NE(parsed.errors[0].find(says), std::string::npos) << parsed.errors[0];
  }
  // Every error is told at once, and a text may be in any order, with comments.
  EXPECT_EQ(v3preset::FromText("[x] Bogus = 1\n[y]\n", "t").errors.size(), 2u + 25u);
  // Swaps the two halves of the text at the ChorusType line, with a comment and a blank line at
  // the joint.
  std::string reordered = good.substr(good.find("[x] ChorusType"));
  reordered += "\n# moved down\n\n" + good.substr(0, good.find("[x] ChorusType"));
  const v3preset::Parsed moved = v3preset::FromText(reordered, "t");
  ASSERT_TRUE(moved.preset);
  EXPECT_EQ(*moved.preset, *v3preset::FromText(good, "t").preset);
  // A leading zero is decimal.
  const v3preset::Parsed zero = v3preset::FromText(replaced("= 0\n", "= 010\n"), "t");
  ASSERT_TRUE(zero.preset);
  EXPECT_EQ(zero.preset->value[size_t(Index("ReverbLevel"))], 10);
}

TEST_F(PresetFiles, ReadAsTheEditorReadsWithWarningsForWhatItSkips) {
  // H numbers the header record and S the end record. S ends the reading only with the value
  // 0xFFFF: the third case puts 0xEEEE behind it and still expects the 4 that follows.
  const uint16_t H = 0xF6B9, S = 0xFFFF;
  const struct {
    const char* what;
    Bytes file;
    const char* warns;  // nullptr: no warning
    const char* changed;
    int value;
    bool checked;
  } cases[] = {
      {"no header, stops at number 8", Records({0xF602, 5, 0xF608, 1, 0xF605, 9, S, 0xFFFF}),
       "record 2 (offset 4) 0xF608 0x0001 is no record the editor knows", "ReverbLevel", 64, false},
      {"a list value past its entries", Records({H, 1, 0xF602, 9, S, 0xFFFF}),
       "ReverbType 0x0009 becomes no selection", "ReverbType", -1, true},
      {"twice: the last one counts", Records({H, 1, 0xF605, 3, S, 0xEEEE, 0xF605, 4, S, 0xFFFF}),
       "record 4 (offset 12): ReverbLevel again (first in record 2)", "ReverbLevel", 4, false},
      {"a clamped output level", Records({0xF620, 0x5FFF}), "becomes 63", "GeneralOutputLevel", 63,
       true},
      {"skipped numbers and no end record", Records({0xF604, 7, 0xF640, 1, 0xF601, 0}), nullptr,
       "ReverbOnOff", 0, true},
      {"empty", {}, "is empty", "ReverbOnOff", 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const v3preset::Loaded loaded = v3preset::Load(Write("p.qvp", c.file));
    ASSERT_TRUE(loaded.preset) << loaded.error;
    if (c.warns) {
      // Exactly one warning is wanted, so an extra warning about another record fails the case
      // too.
      ASSERT_EQ(loaded.warnings.size(), 1u);
      EXPECT_NE(loaded.warnings[0].find(c.warns), std::string::npos) << loaded.warnings[0];
    } else {
      EXPECT_TRUE(loaded.warnings.empty()) << loaded.warnings[0];
    }
    const auto i = size_t(Index(c.changed));
    EXPECT_EQ(loaded.preset->value[i], c.value);
    EXPECT_EQ(loaded.preset->checked[i], c.checked);
  }

  // One header and 120 ReverbLevel records make 121, more than the reader takes.
  Bytes many = Records({H, 1});
  for (int i = 0; i < 120; ++i) {
    const Bytes r = Records({0xF605, uint16_t(i)});
    many.insert(many.end(), r.begin(), r.end());
  }
  const v3preset::Loaded longer = v3preset::Load(Write("many.qvp", many));
  ASSERT_TRUE(longer.preset);
  // Record 1 is the header, so records 2 to 100 carry the values 0 to 98, and the last one read
  // counts.
  EXPECT_EQ(longer.preset->value[size_t(Index("ReverbLevel"))], 98) << "records 2 to 100";
  // The repeated ReverbLevel records can warn as well, so the limit is looked for in the last
  // warning.
  EXPECT_NE(longer.warnings.back().find("more than 100 records"), std::string::npos);

  const struct {
    std::string path;
    const char* says;
  } refused[] = {
      {Write("png.qvp", {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}), "is not a QVP preset"},
      {(dir_ / "missing.qvp").string(), "No such file"},
      {dir_.string(), ""},  // a folder: refused by the format's own reader, without waiting
  };
  for (const auto& [path, says] : refused) {
    const v3preset::Loaded loaded = v3preset::Load(path);
    EXPECT_FALSE(loaded.preset) << path;
    EXPECT_FALSE(loaded.error.empty());
    // An empty string is found in every text, so for the folder only a failure with some error
    // message is required.
    EXPECT_NE(loaded.error.find(says), std::string::npos) << loaded.error;
  }
#ifndef _WIN32
  // Opening a pipe that has no writer normally blocks, so a reader that opened it plainly would
  // hang this test instead of failing it.
  ASSERT_EQ(mkfifo((dir_ / "pipe.qvp").c_str(), 0600), 0);
  EXPECT_FALSE(v3preset::Load((dir_ / "pipe.qvp").string()).preset);
#endif
}

TEST(PresetCompare, ListsEveryParameterThatDiffers) {
  v3preset::Preset a = v3preset::Preset::Fresh(), b = a;
  b.checked[size_t(Index("ChorusMix"))] = true;
  b.value[size_t(Index("EqHighFreq"))] = 3;
  const std::vector<v3preset::Difference> d = v3preset::Compare(a, b);
  // A changed check mark counts as a difference even where the values are equal, as with ChorusMix
  // here.
  ASSERT_EQ(d.size(), 2u);
  EXPECT_EQ(d[0].index, Index("ChorusMix"));
  EXPECT_TRUE(d[0].checkedB && !d[0].checkedA);
  EXPECT_EQ(d[1].index, Index("EqHighFreq"));
  EXPECT_EQ(d[1].valueA, 127);
  EXPECT_EQ(d[1].valueB, 3);
  EXPECT_TRUE(v3preset::Compare(a, a).empty());
}

}  // namespace
