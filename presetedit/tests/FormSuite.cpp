// The editor's form, the same on every system, through FormProbe.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "FormProbe.h"
#include "PresetFormat.h"

namespace formtest {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;

// Four bytes a record, the parameter word before the value word, each with its low byte first.
// Param(5, 127) becomes 05 F6 7F 00. Built here by hand, so the tests do not lean on the form's
// own writer.
Bytes RecordBytes(const std::vector<qvp::PresetRecord>& records) {
  Bytes bytes;
  for (const auto& r : records) {
    for (uint16_t word : {r.param, r.value}) {
      bytes.push_back(static_cast<unsigned char>(word & 0xFF));
      bytes.push_back(static_cast<unsigned char>(word >> 8));
    }
  }
  return bytes;
}

// The sum is an int, which braces would refuse to narrow, hence the cast. Param(49, 10) is the
// word 0xF631 with the value 10.
qvp::PresetRecord Param(int number, uint16_t value) {
  return {static_cast<uint16_t>(qvp::PRESET_PARAM_BASE + number), value};
}

// Goes through char8_t, so that the bytes are taken as UTF-8 everywhere; a path made from a plain
// std::string would be read in the system's narrow encoding on Windows.
fs::path PathOf(const std::string& utf8) {
  return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

// The way back from PathOf. The characters are copied one by one because a u8string does not
// convert to a std::string.
std::string Utf8(const fs::path& path) {
  const std::u8string s = path.u8string();
  return std::string(s.begin(), s.end());
}

// An unknown name fails the test but does not stop it: the first entry is returned so that the
// caller still has a valid reference.
const qvp::PresetParameter& ByName(const std::string& name) {
  for (const auto& p : qvp::kPresetCatalogue) {
    if (name == p.name) {
      return p;
    }
  }
  ADD_FAILURE() << "no parameter " << name;
  return qvp::kPresetCatalogue[0];
}

// A folder of its own for each test, removed after it.
class FormSuite : public ::testing::Test {
 protected:
  // Makes the folder before the form, so a test starts with an empty place for files and a form
  // nobody has touched.
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // Unique to the run: the suite runs on several platforms at once (offscreen, Xvfb).
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    dir_ = fs::temp_directory_path() /
           (std::string("v3presetedit_") + info->name() + "_" + std::to_string(stamp));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    form_ = MakeFormProbe();
  }
  // The form goes first, so that whatever it may hold in the folder is let go before remove_all,
  // which throws when it cannot delete something.
  void TearDown() override {
    form_.reset();
    fs::remove_all(dir_);
  }

  // Only builds the UTF-8 path and creates nothing. Tests count on that for missing files and for
  // a folder that does not exist.
  std::string File(const std::string& name) const { return Utf8(dir_ / PathOf(name)); }
  // Binary mode matters: a value of 10 is the byte 0A, which text mode would expand on Windows.
  // The stream closes on return, so the form can read the whole file at once.
  static void Write(const std::string& path, const Bytes& bytes) {
    std::ofstream out(PathOf(path), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(bytes.size()));
  }
  // A file that cannot be opened gives an empty result, so tests assert the size before they take
  // a slice of the bytes.
  static Bytes Read(const std::string& path) {
    std::ifstream in(PathOf(path), std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
  }

  // Looks up form_ at each call, so a test may put a new form there halfway. A reference kept from
  // before that would dangle.
  FormProbe& f() { return *form_; }
  fs::path dir_;
  std::unique_ptr<FormProbe> form_;
};

// The labels start with fixed texts that need not match what their knobs compute. EqLowFreq starts
// at 127, where the computed text is "794.75 Hz", yet its label says "800 Hz" until the knob's
// handler runs.
TEST_F(FormSuite, StartsAsAFreshEditor) {
  EXPECT_EQ(f().Text("Form1"), "Quavera V3 Preset Editor");
  EXPECT_EQ(f().Text("GeneralOutputLevelLabel"), "0 dB");
  EXPECT_EQ(f().Text("EqLowFreqLabel"), "800 Hz");
  EXPECT_EQ(f().Text("EqHighFreqLabel"), "5.80 kHz");
  EXPECT_EQ(f().Text("EqLowGainLabel"), "6 dB");
  EXPECT_EQ(f().Text("EqHighGainLabel"), "6 dB");
  EXPECT_EQ(f().Text("Label1"), "File name :");
  EXPECT_EQ(f().Text("Label2"), "V3 Preset Editor V0.98b");
  EXPECT_EQ(f().Text("ButtonLoadPreset"), "Load Preset");
  EXPECT_EQ(f().Text("ButtonSavePreset"), "Save Preset");
  EXPECT_EQ(f().Text("PresetFileName"), "");
  EXPECT_EQ(f().Text("GroupBox3"), "V3 Global Settings (Not affected by GS reset)");
  EXPECT_EQ(f().Text("GroupBox5"), "V3 Reverb Acoustic Settings (GS Resettable)");
  EXPECT_EQ(f().Text("GroupBox6"), "V3 Chorus Acoustic Settings (GS Resettable)");
  EXPECT_EQ(f().Text("ReverbOnOff"), "Reverb On");
  EXPECT_EQ(f().Text("ReverbType"), "Hall 2");
  EXPECT_EQ(f().Text("ReverbSize"), "4 = Largest (default)");
  EXPECT_EQ(f().Text("ChorusType"), "Chorus 3");
  EXPECT_EQ(f().Text("GeneralSwapStereo"), "No Stereo Swap (L=L, R=R)");
  EXPECT_EQ(f().Text("EqualizerOnOff"), "Equalizer On");
  // A knob's own tag is separate from the parameter number, which is on the check box: 10 here,
  // while CheckGeneralOutputLevel carries 32.
  EXPECT_EQ(f().KnobTag("GeneralOutputLevel"), 10);
  EXPECT_EQ(f().KnobTag("EqLowGain"), 0);
  EXPECT_EQ(f().Hint("EqHighFreq"), "Range: 1kHz to 5.8kHz");
  EXPECT_EQ(f().Hint("GeneralOutputLevel"), "Range: -6dB to +6dB");
  EXPECT_EQ(f().Hint("EqLowGain"), "Range: -12dB to +12dB");
  EXPECT_EQ(f().Hint("ButtonLoadPreset"), "");
  // Checks each parameter's pair of controls against the catalogue. The names tie them together:
  // the control is called as the parameter is, its check box has "Check" in front.
  for (const auto& p : qvp::kPresetCatalogue) {
    SCOPED_TRACE(p.name);
    const std::string check = std::string("Check") + p.name;
    EXPECT_FALSE(f().Checked(check));
    EXPECT_EQ(f().Tag(check), p.number);
    EXPECT_EQ(f().Text(check), p.caption);
    EXPECT_EQ(f().Hint(check), "");
    // The start value is read in the way the control shows it: a list by index, a spin edit by its
    // text, a knob by position.
    switch (p.kind) {
      case qvp::ParamKind::List:
        EXPECT_EQ(f().ListIndex(p.name), p.defaultValue);
        EXPECT_EQ(f().Hint(p.name), "");
        break;
      case qvp::ParamKind::Number:
        EXPECT_EQ(f().Text(p.name), std::to_string(p.defaultValue));
        EXPECT_EQ(f().Hint(p.name), "Range: 0 to 127");
        break;
      case qvp::ParamKind::Knob:
        EXPECT_EQ(f().KnobPosition(p.name), p.defaultValue);
        break;
    }
  }
}

// The whole sequence is compared, so a control that is added, missing or moved fails. The order is
// not regular: an equalizer knob comes before its check box, other controls after theirs, and the
// GeneralOutputLevel knob follows the entire equalizer.
TEST_F(FormSuite, FollowsTheTabOrder) {
  const std::vector<std::string> expected = {"CheckGeneralOutputLevel",
                                             "CheckGeneralSwapStereo",
                                             "GeneralSwapStereo",
                                             "CheckReverbMix",
                                             "ReverbMix",
                                             "CheckChorusMix",
                                             "ChorusMix",
                                             "CheckEqualizerOnOff",
                                             "EqualizerOnOff",
                                             "EqLowFreq",
                                             "CheckEqLowFreq",
                                             "EqLowGain",
                                             "CheckEqLowGain",
                                             "EqHighFreq",
                                             "CheckEqHighFreq",
                                             "EqHighGain",
                                             "CheckEqHighGain",
                                             "GeneralOutputLevel",
                                             "ButtonLoadPreset",
                                             "ButtonSavePreset",
                                             "PresetFileName",
                                             "CheckChorusOnOff",
                                             "ChorusOnOff",
                                             "CheckChorusType",
                                             "ChorusType",
                                             "CheckChorusLPFilter",
                                             "ChorusLPFilter",
                                             "CheckChorusLevel",
                                             "ChorusLevel",
                                             "CheckChorusFeedback",
                                             "ChorusFeedback",
                                             "CheckChorusDelayTime",
                                             "ChorusDelayTime",
                                             "CheckChorusRate",
                                             "ChorusRate",
                                             "CheckChorusDepth",
                                             "ChorusDepth",
                                             "CheckChorusReverbSend",
                                             "ChorusReverbSend",
                                             "CheckReverbOnOff",
                                             "ReverbOnOff",
                                             "CheckReverbType",
                                             "ReverbType",
                                             "CheckReverbSize",
                                             "ReverbSize",
                                             "CheckReverbLPFilter",
                                             "ReverbLPFilter",
                                             "CheckReverbLevel",
                                             "ReverbLevel",
                                             "CheckReverbTime",
                                             "ReverbTime",
                                             "CheckReverbEchoFeedback",
                                             "ReverbEchoFeedback"};
  EXPECT_EQ(f().TabOrder(), expected);
}

// The form and GroupBox3 are listed one by one; the regular reverb and chorus rows are computed. A
// change of layout has to be made in both systems' forms and here.
TEST_F(FormSuite, LaysOutTheControlsAsDesigned) {
  // Labels size themselves to their text, so only their place and height are fixed (width 0).
  struct Row {
    // Owns its text, because the computed rows build names such as "CheckReverbType" that would be
    // gone by the time the rows are checked.
    std::string name;
    const char* parent;
    Bounds bounds;
  };
  std::vector<Row> rows = {
      {"GroupBox3", "Form1", {24, 8, 305, 457}},
      {"GroupBox5", "Form1", {344, 8, 305, 201}},
      {"GroupBox6", "Form1", {344, 216, 305, 249}},
      {"Label1", "Form1", {24, 472, 0, 13}},
      {"PresetFileName", "Form1", {24, 488, 297, 21}},
      {"ButtonLoadPreset", "Form1", {24, 512, 75, 25}},
      {"ButtonSavePreset", "Form1", {112, 512, 75, 25}},
      {"Label2", "Form1", {376, 488, 0, 13}},
      {"Label3", "Form1", {376, 504, 0, 13}},
      {"GeneralOutputLevel", "GroupBox3", {32, 32, 65, 65}},
      {"GeneralOutputLevelLabel", "GroupBox3", {104, 80, 0, 13}},
      {"CheckGeneralOutputLevel", "GroupBox3", {16, 104, 121, 17}},
      {"CheckGeneralSwapStereo", "GroupBox3", {16, 136, 121, 17}},
      {"GeneralSwapStereo", "GroupBox3", {144, 136, 153, 21}},
      {"CheckReverbMix", "GroupBox3", {16, 176, 121, 17}},
      {"ReverbMix", "GroupBox3", {144, 176, 153, 22}},
      {"CheckChorusMix", "GroupBox3", {16, 200, 121, 17}},
      {"ChorusMix", "GroupBox3", {144, 200, 153, 22}},
      {"CheckEqualizerOnOff", "GroupBox3", {16, 240, 121, 17}},
      {"EqualizerOnOff", "GroupBox3", {144, 240, 153, 21}},
      {"EqLowFreq", "GroupBox3", {16, 272, 49, 49}},
      {"EqLowFreqLabel", "GroupBox3", {72, 304, 0, 13}},
      {"CheckEqLowFreq", "GroupBox3", {16, 328, 89, 17}},
      {"EqLowGain", "GroupBox3", {144, 272, 49, 49}},
      {"EqLowGainLabel", "GroupBox3", {200, 304, 0, 13}},
      {"CheckEqLowGain", "GroupBox3", {144, 328, 97, 17}},
      {"EqHighFreq", "GroupBox3", {16, 360, 49, 49}},
      {"EqHighFreqLabel", "GroupBox3", {72, 392, 0, 13}},
      {"CheckEqHighFreq", "GroupBox3", {16, 416, 105, 17}},
      {"EqHighGain", "GroupBox3", {144, 360, 49, 49}},
      {"EqHighGainLabel", "GroupBox3", {200, 392, 0, 13}},
      {"CheckEqHighGain", "GroupBox3", {144, 416, 97, 17}},
  };
  // The reverb and chorus rows: check box, then a list or a spin edit beside it.
  const std::pair<const char*, std::vector<std::string>> groups[] = {
      {"GroupBox5",
       {"ReverbOnOff", "ReverbType", "ReverbSize", "ReverbLPFilter", "ReverbLevel", "ReverbTime",
        "ReverbEchoFeedback"}},
      {"GroupBox6",
       {"ChorusOnOff", "ChorusType", "ChorusLPFilter", "ChorusLevel", "ChorusFeedback",
        "ChorusDelayTime", "ChorusRate", "ChorusDepth", "ChorusReverbSend"}}};
  // Rows start at 24 and lie 24 apart, in the order of the names. ReverbSize, the third, is at 24
  // + 2 * 24 = 72, and ChorusReverbSend, the ninth, at 216.
  for (const auto& [group, names] : groups) {
    int top = 24;
    for (const std::string& name : names) {
      const qvp::PresetParameter& p = ByName(name);
      rows.push_back({"Check" + name, group, {16, top, 121, 17}});
      // A list is 21 high and a spin edit 22, so the height depends on the parameter's kind in the
      // catalogue.
      rows.push_back({name, group, {144, top, 153, p.kind == qvp::ParamKind::List ? 21 : 22}});
      top += 24;
    }
  }
  // Only the position of the window is fixed here, not its outer size.
  const Bounds place = f().WindowPlace();
  EXPECT_EQ(place.left, 30);
  EXPECT_EQ(place.top, 30);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(f().ParentName(r.name), r.parent);
    const Bounds b = f().Geometry(r.name);
    EXPECT_EQ(b.left, r.bounds.left);
    EXPECT_EQ(b.top, r.bounds.top);
    EXPECT_EQ(b.height, r.bounds.height);
    // Width 0 marks a label, which must merely have some width, as its text is measured in the
    // system's own font.
    if (r.bounds.width == 0) {
      EXPECT_GT(b.width, 0);
    } else {
      EXPECT_EQ(b.width, r.bounds.width);
    }
  }
}

// The texts are cut after two decimals, not rounded, and lose trailing zeros. A gain knob at 63
// gives (63 - 64) * 12 / 64 = -0.1875, shown as "-0.18 dB". EqLowFreq goes up by 6.25 Hz from 1
// Hz, so 63 gives 394.75 Hz.
TEST_F(FormSuite, ValueLabelsFollowTheirKnobs) {
  struct Row {
    const char* knob;
    const char* texts[6];  // at positions 0, 1, 63, 64, 96 and 127
  };
  const Row rows[] = {
      {"EqLowGain", {"-12 dB", "-11.81 dB", "-0.18 dB", "0 dB", "6 dB", "11.81 dB"}},
      {"EqHighGain", {"-12 dB", "-11.81 dB", "-0.18 dB", "0 dB", "6 dB", "11.81 dB"}},
      {"GeneralOutputLevel", {"-6 dB", "-5.9 dB", "-0.09 dB", "0 dB", "3 dB", "5.9 dB"}},
      {"EqHighFreq", {"1 kHz", "1.03 kHz", "3.38 kHz", "3.41 kHz", "4.62 kHz", "5.79 kHz"}},
      {"EqLowFreq", {"1 Hz", "7.25 Hz", "394.75 Hz", "401 Hz", "601 Hz", "794.75 Hz"}},
  };
  // Must stay in step with the columns of texts in Row: the two are matched by index alone. 0 and
  // 127 are the ends of the range, and 64 is where a gain is 0 dB.
  const int positions[] = {0, 1, 63, 64, 96, 127};
  for (const Row& row : rows) {
    for (int i = 0; i < 6; ++i) {
      SCOPED_TRACE(std::string(row.knob) + " " + std::to_string(positions[i]));
      f().SetKnobPosition(row.knob, positions[i]);
      EXPECT_EQ(f().Text(std::string(row.knob) + "Label"), row.texts[i]);
    }
  }
}

// Keys go to the control with the focus, so Focus has to come first. Home goes to 0 and End to
// 127, and the label must follow as it does for SetKnobPosition.
TEST_F(FormSuite, HomeAndEndMoveTheKnobAndItsLabel) {
  f().Focus("EqLowGain");
  f().Type("EqLowGain", knobtest::Key::Home);
  EXPECT_EQ(f().Text("EqLowGainLabel"), "-12 dB");
  f().Type("EqLowGain", knobtest::Key::End);
  EXPECT_EQ(f().KnobPosition("EqLowGain"), 127);
  EXPECT_EQ(f().Text("EqLowGainLabel"), "11.81 dB");
}

// Records before the separator set the value and tick the check box; those after it set the value
// only. So GeneralOutputLevel ends up checked, while EqLowGain moves to 10 and stays unchecked.
TEST_F(FormSuite, LoadingRerunsTheHandlersOfKnobsInTheFile) {
  const std::string path = File("p.QVP");
  // Same positions as at start-up: the labels still get recomputed.
  Write(path, RecordBytes({qvp::PRESET_HEADER, Param(32, 0x5F80), Param(51, 127),
                           qvp::PRESET_SEPARATOR, Param(49, 10), qvp::PRESET_END}));
  f().ReadPreset(path);
  EXPECT_EQ(f().Text("GeneralOutputLevelLabel"), "-0.09 dB");
  EXPECT_EQ(f().Text("EqLowFreqLabel"), "794.75 Hz");
  // Position 10 is (10 - 64) * 12 / 64 = -10.125, cut to two decimals.
  EXPECT_EQ(f().Text("EqLowGainLabel"), "-10.12 dB");
  EXPECT_EQ(f().Text("EqHighFreqLabel"), "5.80 kHz");  // not in the file
  EXPECT_TRUE(f().Checked("CheckGeneralOutputLevel"));
  EXPECT_FALSE(f().Checked("CheckEqLowGain"));
}

// Each round needs a form of its own, since the confirmed load changes the values that the
// cancelled round expects to find untouched.
TEST_F(FormSuite, LoadFlowConfirmedAndCancelled) {
  for (bool confirm : {true, false}) {
    SCOPED_TRACE(confirm ? "confirmed" : "cancelled");
    form_ = MakeFormProbe();
    const std::string chosen = File("chosen.QVP");
    // A file with neither header nor separator loads too. The value 9 for ReverbType is on purpose
    // one that the list has no entry for.
    Write(chosen, RecordBytes({Param(5, 5), Param(2, 9), qvp::PRESET_END}));
    f().AnswerOpen(confirm ? std::optional(chosen) : std::nullopt);
    f().SetText("PresetFileName", "typed.QVP");
    // Shows whether the load ran, as loading clears the checks the file does not set. It also
    // counts as an unsaved change, and the question this raises is answered with No, the probe's
    // default, so the dialog still comes up.
    f().SetChecked("CheckReverbTime", true);

    f().Click("ButtonLoadPreset");

    EXPECT_EQ(f().DialogCalls(false), 1);
    EXPECT_EQ(f().DialogStartName(false), "typed.QVP");
    EXPECT_EQ(f().Text("PresetFileName"), confirm ? chosen : "typed.QVP");
    EXPECT_EQ(f().Text("ReverbLevel"), confirm ? "5" : "64");
    // A value without an entry leaves the list with nothing selected (-1) instead of keeping the
    // old choice, 4.
    EXPECT_EQ(f().ListIndex("ReverbType"), confirm ? -1 : 4);
    EXPECT_EQ(f().Checked("CheckReverbTime"), !confirm);
    EXPECT_TRUE(f().Messages().empty());
  }
}

// The name in PresetFileName is only what the dialog starts with. The file is written to the path
// the dialog returns, which then replaces the typed name.
TEST_F(FormSuite, SaveFlowConfirmedAndCancelled) {
  for (bool confirm : {true, false}) {
    SCOPED_TRACE(confirm ? "confirmed" : "cancelled");
    form_ = MakeFormProbe();
    // Both rounds share the test's folder, so the cancelled one needs another name; otherwise the
    // file from the first round would be found.
    const std::string chosen = File(confirm ? "saved.QVP" : "not saved.QVP");
    f().AnswerSave(confirm ? std::optional(chosen) : std::nullopt);
    f().SetText("PresetFileName", "typed.QVP");

    f().Click("ButtonSavePreset");

    EXPECT_EQ(f().DialogCalls(true), 1);
    EXPECT_EQ(f().DialogStartName(true), "typed.QVP");
    EXPECT_EQ(f().Text("PresetFileName"), confirm ? chosen : "typed.QVP");
    EXPECT_EQ(fs::exists(PathOf(chosen)), confirm);
    // The typed name is relative, so saving to it by mistake would leave a file in the working
    // directory.
    EXPECT_FALSE(fs::exists("typed.QVP"));
    EXPECT_TRUE(f().Messages().empty());
  }
}

// The chosen name goes into PresetFileName even when the load or save fails, and the user gets one
// message for each failure.
TEST_F(FormSuite, FailedLoadsAndSavesAreToldWithTheFileAndTheReason) {
  const std::string missing = File("missing.QVP");
  f().AnswerOpen(missing);
  f().Click("ButtonLoadPreset");
  // Reading a missing file still changes nothing.
  EXPECT_EQ(f().Text("PresetFileName"), missing);
  EXPECT_EQ(f().Text("ReverbLevel"), "64");
  // Stops the test when the message is not there, as the next line would index past the end.
  ASSERT_EQ(f().Messages().size(), 1u);
  EXPECT_EQ(f().Messages()[0], "Cannot load \"" + missing + "\": " + std::strerror(ENOENT) + ".");

  // Saving does not create folders, so a missing parent folder makes the write fail.
  const std::string nowhere = File("no such folder/saved.QVP");
  f().AnswerSave(nowhere);
  f().Click("ButtonSavePreset");
  EXPECT_EQ(f().Text("PresetFileName"), nowhere);
  ASSERT_EQ(f().Messages().size(), 2u);
  // rfind from position 0 is a test for the beginning of the text. The reason that follows is left
  // open, unlike that of the failed load.
  EXPECT_EQ(f().Messages()[1].rfind("Cannot save \"" + nowhere + "\": ", 0), 0u)
      << f().Messages()[1];
}

// The 12 bytes have the size of three records but hold none the editor knows: "hell" reads as
// parameter 0x6568 with value 0x6C6C. The file can be read, so the message differs from that of a
// failed load.
TEST_F(FormSuite, AFileWithoutAPresetIsTold) {
  const std::string text = File("notes.txt");
  Write(text, Bytes{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '\n'});
  // Gives the load something to clear; on a fresh form, where no box is ticked, the check below
  // would prove nothing.
  f().SetChecked("CheckReverbTime", true);
  f().AnswerOpen(text);
  f().Click("ButtonLoadPreset");
  ASSERT_EQ(f().Messages().size(), 1u);
  EXPECT_EQ(f().Messages()[0], "\"" + text + "\" is not a QVP preset file.");
  // What the reading does stays: every check cleared, no value changed.
  EXPECT_FALSE(f().Checked("CheckReverbTime"));
  EXPECT_EQ(f().Text("ReverbTime"), "64");
}

// The old file is longer than a preset, so a write without truncation would leave its tail of 0xAA
// bytes behind.
TEST_F(FormSuite, SavingOverALongerFileLeavesOnlyThePreset) {
  const std::string path = File("longer.QVP");
  Write(path, Bytes(300, 0xAA));
  f().AnswerSave(path);
  f().Click("ButtonSavePreset");
  const Bytes bytes = Read(path);
  // 28 records of four bytes: the header, the separator, 25 parameters and the end mark, which
  // takes up bytes 108 to 111.
  ASSERT_EQ(bytes.size(), 112u);
  EXPECT_EQ(Bytes(bytes.begin() + 108, bytes.end()), RecordBytes({qvp::PRESET_END}));
}

// With nothing checked, the separator B9 F6 01 00 is followed by is at once FF FF EE EE, and all
// 25 parameters come after it in ascending order. 05 F6 40 00, for one, is ReverbLevel at 64. FF
// FF FF FF ends the file.
TEST_F(FormSuite, FreshEditorSavesTheWorkedExample) {
  const Bytes expected = {
      0xB9, 0xF6, 0x01, 0x00, 0xFF, 0xFF, 0xEE, 0xEE, 0x01, 0xF6, 0x01, 0x00, 0x02, 0xF6,
      0x04, 0x00, 0x03, 0xF6, 0x00, 0x00, 0x05, 0xF6, 0x40, 0x00, 0x06, 0xF6, 0x04, 0x00,
      0x07, 0xF6, 0x40, 0x00, 0x09, 0xF6, 0x23, 0x00, 0x0A, 0xF6, 0x7F, 0x00, 0x10, 0xF6,
      0x01, 0x00, 0x11, 0xF6, 0x02, 0x00, 0x12, 0xF6, 0x00, 0x00, 0x13, 0xF6, 0x40, 0x00,
      0x14, 0xF6, 0x09, 0x00, 0x15, 0xF6, 0x40, 0x00, 0x16, 0xF6, 0x03, 0x00, 0x17, 0xF6,
      0x13, 0x00, 0x18, 0xF6, 0x00, 0x00, 0x19, 0xF6, 0x7F, 0x00, 0x20, 0xF6, 0x80, 0x5F,
      0x21, 0xF6, 0x00, 0x00, 0x30, 0xF6, 0x01, 0x00, 0x31, 0xF6, 0x60, 0x00, 0x32, 0xF6,
      0x60, 0x00, 0x33, 0xF6, 0x7F, 0x00, 0x34, 0xF6, 0x7F, 0x00, 0xFF, 0xFF, 0xFF, 0xFF};
  const std::string path = File("fresh.QVP");
  f().AnswerSave(path);
  f().Click("ButtonSavePreset");
  EXPECT_EQ(Read(path), expected);
}

// Changes one control of each kind and ticks one box, then reads the file into a second form, so
// that nothing can be left over from the first.
TEST_F(FormSuite, SavedFileLoadsBackIntoTheControls) {
  f().SetListIndex("ReverbType", 7);
  f().SetText("ChorusRate", "100");
  f().SetKnobPosition("EqHighFreq", 5);
  f().SetChecked("CheckReverbTime", true);
  // Where no ANSI code page reaches.
  const std::string path = File("r\xC3\xB6und \xE2\x82\xAC\xE6\x97\xA5.QVP");
  f().WritePreset(path);
  // The size does not depend on the checks: a parameter is written once, before the separator when
  // it is checked and after it when not.
  ASSERT_EQ(fs::file_size(PathOf(path)), 112u);

  auto loaded = MakeFormProbe();
  loaded->ReadPreset(path);
  EXPECT_EQ(loaded->ListIndex("ReverbType"), 7);
  EXPECT_EQ(loaded->Text("ChorusRate"), "100");
  EXPECT_EQ(loaded->KnobPosition("EqHighFreq"), 5);
  EXPECT_TRUE(loaded->Checked("CheckReverbTime"));
  // ReverbType's value came back although it was not checked: saving keeps the values of unchecked
  // parameters too, only on the other side of the separator.
  EXPECT_FALSE(loaded->Checked("CheckReverbType"));
  EXPECT_EQ(loaded->Text("EqHighFreqLabel"), "1.18 kHz");
}

// Leaving the control clamps a number to 0 to 127, so 200 becomes 127 and -5 becomes 0. Text that
// is no number, such as "1-2" or nothing at all, becomes 0.
TEST_F(FormSuite, SpinEditTidiesTypedTextWhenItLosesTheFocus) {
  const struct {
    const char* typed;
    const char* shown;
  } cases[] = {{"42", "42"}, {"200", "127"}, {"-5", "0"}, {"1-2", "0"}, {"", "0"}, {"abc", "0"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    f().Focus("ReverbLevel");
    f().SetText("ReverbLevel", c.typed);
    // Moving the focus on is what sets off the tidying; SetText alone is like typing that is still
    // going on.
    f().Focus("ReverbTime");
    EXPECT_EQ(f().Text("ReverbLevel"), c.shown);
  }
}

// The typed 300 must have become 127 before the values are collected, or the file and the control
// would disagree.
TEST_F(FormSuite, SpinEditIsTidiedBeforeASaveClick) {
  const std::string chosen = File("clamped.QVP");
  f().AnswerSave(chosen);
  f().Focus("ReverbLevel");
  f().SetText("ReverbLevel", "300");
  f().Click("ButtonSavePreset");
  EXPECT_EQ(f().Text("ReverbLevel"), "127");
  // Unchecked ReverbLevel: the fifth record after the separator.
  const Bytes bytes = Read(chosen);
  ASSERT_EQ(bytes.size(), 112u);
  // Byte 20 comes after five records of four bytes: the header, the separator and the parameters
  // 1, 2 and 3. There is no parameter 4, so the next record is parameter 5, ReverbLevel.
  EXPECT_EQ(Bytes(bytes.begin() + 20, bytes.begin() + 24), RecordBytes({Param(5, 127)}));
}

// A drop takes the path as it comes, without the open dialog, and otherwise ends like a confirmed
// load. Position 3 gives 1 + 3 * 6.25 = 19.75 Hz.
TEST_F(FormSuite, ADroppedFileLoads) {
  const std::string path = File("dropped.QVP");
  Write(path, RecordBytes({Param(51, 3), qvp::PRESET_END}));
  f().Drop(path);
  EXPECT_EQ(f().KnobPosition("EqLowFreq"), 3);
  EXPECT_EQ(f().Text("EqLowFreqLabel"), "19.75 Hz");
  EXPECT_EQ(f().Text("PresetFileName"), path);
  EXPECT_TRUE(f().Messages().empty());
}

// A spin edit has the focus both times, so the shortcuts must reach the form from inside an edit.
// For Ctrl+O the test looks only at the dialog and the name it starts with.
TEST_F(FormSuite, CtrlOAndCtrlSActAsTheButtons) {
  f().SetText("PresetFileName", "typed.QVP");
  f().Focus("ReverbLevel");
  f().Shortcut('O');
  EXPECT_EQ(f().DialogCalls(false), 1);
  EXPECT_EQ(f().DialogStartName(false), "typed.QVP");

  const std::string chosen = File("by key.QVP");
  f().AnswerSave(chosen);
  f().Focus("ReverbLevel");
  f().SetText("ReverbLevel", "300");
  // The key arrives while ReverbLevel is still being edited. No click on a button has taken the
  // focus away, yet 300 must be tidied to 127 before the file is written.
  f().Shortcut('S');
  EXPECT_EQ(f().DialogCalls(true), 1);
  EXPECT_EQ(f().Text("ReverbLevel"), "127");
  const Bytes bytes = Read(chosen);
  ASSERT_EQ(bytes.size(), 112u);
  EXPECT_EQ(Bytes(bytes.begin() + 20, bytes.begin() + 24), RecordBytes({Param(5, 127)}));
}

// The file has no separator, so its one record counts as checked. A file that cannot be opened
// makes OpenFile return false and leaves PresetFileName empty, whereas the load button keeps the
// name that failed.
TEST_F(FormSuite, FileNamedAtStartIsLoadedOrTheFormStaysAsItStarts) {
  const std::string path = File("start.QVP");
  Write(path, RecordBytes({Param(49, 0), qvp::PRESET_END}));
  EXPECT_TRUE(f().OpenFile(path));
  EXPECT_EQ(f().Text("PresetFileName"), path);
  EXPECT_EQ(f().KnobPosition("EqLowGain"), 0);
  EXPECT_EQ(f().Text("EqLowGainLabel"), "-12 dB");
  EXPECT_TRUE(f().Checked("CheckEqLowGain"));

  auto fresh = MakeFormProbe();
  ::testing::internal::CaptureStderr();
  // File only names the path, so the file does not exist. The reason must go to stderr, which is
  // being captured until the next line ends that.
  EXPECT_FALSE(fresh->OpenFile(File("missing.QVP")));
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("missing.QVP"), std::string::npos) << said;
  EXPECT_EQ(fresh->Text("PresetFileName"), "");
  EXPECT_EQ(fresh->KnobPosition("EqLowGain"), 96);
  EXPECT_EQ(fresh->Text("EqLowGainLabel"), "6 dB");
  // Before the window is up there is nobody to show a box to.
  EXPECT_TRUE(fresh->Messages().empty());
}

constexpr char kCaption[] = "Quavera V3 Preset Editor";

// The mark compares states and does not count edits: ticking a box and clearing it again gives the
// plain caption back, without "Untitled".
TEST_F(FormSuite, TitleNamesTheFileAndMarksUnsavedChanges) {
  f().SetChecked("CheckReverbType", true);
  EXPECT_EQ(f().Text("Form1"), std::string("Untitled* - ") + kCaption);
  f().SetChecked("CheckReverbType", false);
  EXPECT_EQ(f().Text("Form1"), kCaption);  // back as it started

  const std::string saved = File("first.QVP");
  // A change made before saving, so that the save has a mark to clear as well as a name to set.
  f().SetKnobPosition("EqLowGain", 3);
  f().AnswerSave(saved);
  f().Click("ButtonSavePreset");
  EXPECT_EQ(f().Text("Form1"), std::string("first.QVP - ") + kCaption);
  f().SetListIndex("ReverbType", 2);
  EXPECT_EQ(f().Text("Form1"), std::string("first.QVP* - ") + kCaption);
  // A spin edit counts once it is left.
  f().SetListIndex("ReverbType", 4);
  f().Focus("ChorusRate");
  f().SetText("ChorusRate", "99");
  f().Focus("ChorusDepth");
  EXPECT_EQ(f().Text("Form1"), std::string("first.QVP* - ") + kCaption);

  const std::string other = File("second.QVP");
  Write(other, RecordBytes({Param(2, 1), qvp::PRESET_END}));
  f().ReadPreset(other);
  EXPECT_EQ(f().Text("Form1"), std::string("second.QVP - ") + kCaption);
  // Neither a failed load nor a failed save takes the file's place.
  f().ReadPreset(File("missing.QVP"));
  f().WritePreset(File("no such folder/x.QVP"));
  EXPECT_EQ(f().Text("Form1"), std::string("second.QVP - ") + kCaption);
}

// A form without changes closes with no question. With changes, the window closes on No, or on Yes
// once the save went through; a cancelled save dialog keeps it open just as Cancel does.
TEST_F(FormSuite, ClosingWithUnsavedChangesAsks) {
  EXPECT_TRUE(f().Close());
  EXPECT_TRUE(f().Questions().empty());

  const struct {
    const char* name;
    qvp::SaveAnswer answer;
    bool saveConfirmed;
    bool closes;
  } cases[] = {{"cancel", qvp::SaveAnswer::Cancel, true, false},
               {"no", qvp::SaveAnswer::No, true, true},
               {"yes", qvp::SaveAnswer::Yes, true, true},
               {"yes, save cancelled", qvp::SaveAnswer::Yes, false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    form_ = MakeFormProbe();
    const std::string path = File(std::string(c.name) + ".QVP");
    f().SetKnobPosition("EqHighGain", 70);
    f().AnswerQuestions(c.answer);
    // Even the cases that must not save get an answer, so a save made by mistake would write the
    // file and be noticed below.
    f().AnswerSave(c.saveConfirmed ? std::optional(path) : std::nullopt);
    EXPECT_EQ(f().Close(), c.closes);
    ASSERT_EQ(f().Questions().size(), 1u);
    EXPECT_EQ(f().Questions()[0], "Save the changes to this preset?");
    // The form has no file yet, so Yes has to bring up the save dialog to get a name. Cancel and
    // No must not show it.
    EXPECT_EQ(f().DialogCalls(true), c.answer == qvp::SaveAnswer::Yes ? 1 : 0);
    EXPECT_EQ(fs::exists(PathOf(path)), c.answer == qvp::SaveAnswer::Yes && c.saveConfirmed);
  }
}

// The question comes before the open dialog, so Cancel means that no file is even asked for. Yes
// first saves to the kept file and then goes on with the load.
TEST_F(FormSuite, LoadingOverUnsavedChangesAsks) {
  const std::string preset = File("in.QVP");
  Write(preset, RecordBytes({Param(5, 5), qvp::PRESET_END}));
  const struct {
    const char* name;
    qvp::SaveAnswer answer;
    bool loads;
  } cases[] = {{"cancel", qvp::SaveAnswer::Cancel, false},
               {"no", qvp::SaveAnswer::No, true},
               {"yes", qvp::SaveAnswer::Yes, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    form_ = MakeFormProbe();
    const std::string kept = File(std::string("kept ") + c.name + ".QVP");
    f().SetChecked("CheckChorusRate", true);
    f().AnswerQuestions(c.answer);
    f().AnswerSave(kept);
    f().AnswerOpen(preset);
    f().Click("ButtonLoadPreset");
    EXPECT_EQ(f().Questions().size(), 1u);
    // Counts the open dialog alone; the save dialog that Yes leads to is counted separately.
    EXPECT_EQ(f().DialogCalls(false), c.loads ? 1 : 0);
    EXPECT_EQ(f().Text("ReverbLevel"), c.loads ? "5" : "64");
    EXPECT_EQ(fs::exists(PathOf(kept)), c.answer == qvp::SaveAnswer::Yes);
    // A drop asks too.
    f().SetChecked("CheckChorusDepth", true);
    f().AnswerQuestions(qvp::SaveAnswer::Cancel);
    f().Drop(preset);
    // The probe adds up the questions: one from the button and one from the drop.
    EXPECT_EQ(f().Questions().size(), 2u);
    EXPECT_TRUE(f().Checked("CheckChorusDepth"));
  }
  // The question names the window's file.
  f().AnswerQuestions(qvp::SaveAnswer::Cancel);
  f().ReadPreset(preset);
  f().SetChecked("CheckChorusRate", true);
  f().Click("ButtonLoadPreset");
  // With a file in the window the question gives its name without the folder; a form that has none
  // asks about "this preset".
  EXPECT_EQ(f().Questions().back(), "Save the changes to \"in.QVP\"?");
}

// Makes four changes through four kinds of control: check box, list, spin edit and knob. Undo must
// take them back one at a time, newest first, and restore the label along with the knob.
TEST_F(FormSuite, UndoAndRedoStepThroughEveryChange) {
  f().SetChecked("CheckReverbTime", true);
  f().SetListIndex("ChorusType", 5);
  f().Focus("ReverbLevel");
  f().SetText("ReverbLevel", "12");
  // Leaving the spin edit is what records its change, so the 12 becomes a step of its own before
  // the knob moves.
  f().Focus("EqLowGain");
  f().Type("EqLowGain", knobtest::Key::Home);
  ASSERT_EQ(f().Text("EqLowGainLabel"), "-12 dB");

  f().Shortcut('Z');
  EXPECT_EQ(f().KnobPosition("EqLowGain"), 96);
  EXPECT_EQ(f().Text("EqLowGainLabel"), "6 dB");
  f().Shortcut('Z');
  EXPECT_EQ(f().Text("ReverbLevel"), "64");
  f().Shortcut('Z');
  EXPECT_EQ(f().ListIndex("ChorusType"), 2);
  f().Shortcut('Z');
  EXPECT_FALSE(f().Checked("CheckReverbTime"));
  // All the way back is the state the form started with, so the title loses its mark.
  EXPECT_EQ(f().Text("Form1"), kCaption);
  f().Shortcut('Z');  // nothing left: nothing happens
  EXPECT_EQ(f().ListIndex("ChorusType"), 2);

  // Ctrl+Shift+Z and Ctrl+Y both redo. After one of each, the spin edit's step and the knob's step
  // are still waiting to be redone.
  f().Shortcut('Z', true);
  EXPECT_TRUE(f().Checked("CheckReverbTime"));
  f().Shortcut('Y');
  EXPECT_EQ(f().ListIndex("ChorusType"), 5);
  EXPECT_EQ(f().Text("ReverbLevel"), "64");
  // A new change drops what could have been redone.
  f().SetChecked("CheckChorusType", true);
  // Has nothing to redo, so ReverbLevel stays at 64 instead of going to 12.
  f().Shortcut('Y');
  EXPECT_EQ(f().Text("ReverbLevel"), "64");
  // Takes back the new tick alone; ChorusType keeps the 5 that was redone before it.
  f().Shortcut('Z');
  EXPECT_FALSE(f().Checked("CheckChorusType"));
  EXPECT_EQ(f().ListIndex("ChorusType"), 5);
  EXPECT_EQ(f().Text("ReverbLevel"), "64");
  EXPECT_EQ(f().KnobPosition("EqLowGain"), 96);
}

// The two changes made first differ from the start values, so the test can tell a return to the
// state just before the load from a return to the start.
TEST_F(FormSuite, OneUndoTakesBackAWholeLoad) {
  f().SetChecked("CheckReverbTime", true);
  f().SetKnobPosition("EqHighFreq", 20);
  const std::string path = File("whole.QVP");
  Write(path, RecordBytes({qvp::PRESET_HEADER, Param(49, 10), Param(52, 127), qvp::PRESET_SEPARATOR,
                           Param(5, 1), Param(2, 3), qvp::PRESET_END}));
  f().ReadPreset(path);
  ASSERT_EQ(f().Text("EqLowGainLabel"), "-10.12 dB");

  f().Focus("CheckReverbType");
  // One step restores values, checks and labels together, although the load touched four
  // parameters and cleared a tick.
  f().Shortcut('Z');
  EXPECT_TRUE(f().Checked("CheckReverbTime"));
  EXPECT_FALSE(f().Checked("CheckEqLowGain"));
  EXPECT_EQ(f().KnobPosition("EqLowGain"), 96);
  EXPECT_EQ(f().Text("EqLowGainLabel"), "6 dB");
  EXPECT_EQ(f().KnobPosition("EqHighFreq"), 20);
  EXPECT_EQ(f().Text("ReverbLevel"), "64");
  EXPECT_EQ(f().ListIndex("ReverbType"), 4);
  // Not what the file holds any more.
  EXPECT_EQ(f().Text("Form1"), std::string("whole.QVP* - ") + kCaption);

  // Redo brings back the state that was loaded, so the mark goes again. The file name was never
  // part of the undo: the title says whole.QVP throughout.
  f().Shortcut('Y');
  EXPECT_EQ(f().KnobPosition("EqLowGain"), 10);
  EXPECT_EQ(f().KnobPosition("EqHighFreq"), 127);
  EXPECT_EQ(f().Text("ReverbLevel"), "1");
  EXPECT_EQ(f().ListIndex("ReverbType"), 3);
  EXPECT_FALSE(f().Checked("CheckReverbTime"));
  EXPECT_EQ(f().Text("Form1"), std::string("whole.QVP - ") + kCaption);
}

// A control and its check box share the parameter's caption as their name. A knob's value is read
// out as its label's text with the unit, not as the bare position.
TEST_F(FormSuite, ScreenReadersGetNamesAndKnobValuesWithTheirUnits) {
  for (const auto& p : qvp::kPresetCatalogue) {
    SCOPED_TRACE(p.name);
    EXPECT_EQ(f().AccessibleName(p.name), p.caption);
    EXPECT_EQ(f().AccessibleName(std::string("Check") + p.name), p.caption);
  }
  EXPECT_EQ(f().AccessibleName("PresetFileName"), "File name");
  EXPECT_EQ(f().AccessibleName("ButtonSavePreset"), "Save Preset");

  EXPECT_EQ(f().AccessibleValue("EqLowFreq"), "800 Hz");  // as the label shows at start
  f().SetKnobPosition("EqLowGain", 63);
  EXPECT_EQ(f().AccessibleValue("EqLowGain"), "-0.18 dB");
  f().Focus("EqHighFreq");
  f().Type("EqHighFreq", knobtest::Key::Home);
  EXPECT_EQ(f().AccessibleValue("EqHighFreq"), "1 kHz");
  // Undo runs the handler of the knob it moves. EqHighFreq is back at 127, but now with the
  // computed "5.79 kHz" and not the "5.80 kHz" it started with.
  f().Shortcut('Z');
  EXPECT_EQ(f().AccessibleValue("EqHighFreq"), "5.79 kHz");
  // This knob was not moved, so it still has its start text; the undo above did not recompute it
  // to "-0.09 dB".
  EXPECT_EQ(f().AccessibleValue("GeneralOutputLevel"), "0 dB");
}

}  // namespace
}  // namespace formtest
