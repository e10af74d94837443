/*
 * Holds the fixed table that describes the parameters of a preset, and converts between a
 * control's value and the 16-bit word that stands for it. A parameter's number is first turned
 * into its position in the table, and the entry found there tells the two conversions which rule
 * to apply. Encoding does no range check, while decoding forces any word into what the control can
 * show, or gives -1 for a list.
 */
#include "PresetFormat.h"

#include <algorithm>

namespace qvp {
namespace {

// In this and the lists below, an entry's position is the value that gets encoded, so reordering
// or inserting entries changes what existing words mean.
constexpr const char* kReverbOnOff[] = {"Reverb Off", "Reverb On"};
constexpr const char* kReverbType[] = {"Room 1", "Room 2", "Room 3", "Hall 1",
                                       "Hall 2", "Plate",  "Delay",  "Pan-Delay"};
constexpr const char* kLPFilter[] = {"0=No Filter", "1", "2", "3", "4", "5", "6", "7"};
constexpr const char* kReverbSize[] = {"0 = Smallest", "1 = Small", "2 = Medium", "3 = Large",
                                       "4 = Largest (default)"};
constexpr const char* kChorusOnOff[] = {"Chorus Off", "Chorus On"};
constexpr const char* kChorusType[] = {"Chorus 1",  "Chorus 2", "Chorus 3",    "Chorus 4",
                                       "FB-Chorus", "Flanger",  "Short Delay", "FB-Delay"};
constexpr const char* kSwapStereo[] = {"No Stereo Swap (L=L, R=R)", "Stereo Swap (L=R, R=L)"};
constexpr const char* kEqualizerOnOff[] = {"Equalizer Off", "Equalizer On"};

// The default is a zero-based position in entries: 4 for ReverbType selects "Hall 2". The span
// only refers to the entries, so they must outlive the table, as the arrays above do.
constexpr PresetParameter List(int number, const char* name, const char* caption,
                               std::span<const char* const> entries, int defaultIndex) {
  return {number, name, caption, ParamKind::List, entries, ParamEncoding::Plain, defaultIndex};
}
constexpr PresetParameter Number(int number, const char* name, const char* caption,
                                 int defaultValue) {
  return {number, name, caption, ParamKind::Number, {}, ParamEncoding::Plain, defaultValue};
}
constexpr PresetParameter Knob(int number, const char* name, const char* caption,
                               ParamEncoding encoding, int defaultPosition) {
  return {number, name, caption, ParamKind::Knob, {}, encoding, defaultPosition};
}

}  // namespace

// Numbers have gaps, so number and index differ: 5 sits at index 3 and 32 at index 18. The form's
// arrays of check boxes and controls use the index, so the order here must match theirs.
const std::array<PresetParameter, kPresetParameterCount> kPresetCatalogue = {{
    List(1, "ReverbOnOff", "Reverb On/Off", kReverbOnOff, 1),
    List(2, "ReverbType", "Reverb Type", kReverbType, 4),
    List(3, "ReverbLPFilter", "Low Pass Filter", kLPFilter, 0),
    Number(5, "ReverbLevel", "Reverb Level", 64),
    List(6, "ReverbSize", "Reverb Size", kReverbSize, 4),
    Number(7, "ReverbTime", "Reverb Time", 64),
    Number(9, "ReverbEchoFeedback", "Echo Feedback", 35),
    Number(10, "ReverbMix", "Reverb Mix", 127),
    List(16, "ChorusOnOff", "Chorus On/Off", kChorusOnOff, 1),
    List(17, "ChorusType", "Chorus Type", kChorusType, 2),
    List(18, "ChorusLPFilter", "Low Pass Filter", kLPFilter, 0),
    Number(19, "ChorusLevel", "Chorus Level", 64),
    Number(20, "ChorusFeedback", "Chorus Feedback", 9),
    Number(21, "ChorusDelayTime", "Delay Time (ms)", 64),
    Number(22, "ChorusRate", "Rate", 3),
    Number(23, "ChorusDepth", "Depth", 19),
    Number(24, "ChorusReverbSend", "Reverb Send", 0),
    Number(25, "ChorusMix", "Chorus Mix", 127),
    Knob(32, "GeneralOutputLevel", "General Output Amp", ParamEncoding::OutputLevel, 63),
    List(33, "GeneralSwapStereo", "Swap Stereo", kSwapStereo, 0),
    List(48, "EqualizerOnOff", "Equalizer On/Off", kEqualizerOnOff, 1),
    Knob(49, "EqLowGain", "Low Gain", ParamEncoding::Plain, 96),
    Knob(50, "EqHighGain", "High Gain", ParamEncoding::Plain, 96),
    Knob(51, "EqLowFreq", "Low Freq", ParamEncoding::Plain, 127),
    Knob(52, "EqHighFreq", "High Freq", ParamEncoding::Plain, 127),
}};

// Gives -1 for a number that the table lacks, such as 4; test for it before using the result as an
// index.
int CatalogueIndex(int number) {
  const auto it = std::find_if(kPresetCatalogue.begin(), kPresetCatalogue.end(),
                               [number](const PresetParameter& p) { return p.number == number; });
  return it == kPresetCatalogue.end() ? -1 : static_cast<int>(it - kPresetCatalogue.begin());
}

uint16_t EncodeValue(const PresetParameter& parameter, int controlValue) {
  // Computed in 16 bits, as the board reads it; -1 (no selection) becomes 0xFFFF.
  if (parameter.encoding == ParamEncoding::OutputLevel) {
    // Each knob step adds 128, so the default position 63 gives the base plus 8064.
    return static_cast<uint16_t>(OUTPUT_LEVEL_BASE + 128 * controlValue);
  }
  return static_cast<uint16_t>(controlValue);
}

int DecodeValue(const PresetParameter& parameter, uint16_t word) {
  const int value = word;
  switch (parameter.kind) {
    case ParamKind::List:
      // A word past the last entry means no selection, so 0xFFFF from an encoded -1 comes back as
      // -1. Numbers and knobs are clamped instead.
      return value < static_cast<int>(parameter.entries.size()) ? value : -1;
    case ParamKind::Number:
      return std::clamp(value, 0, kControlMax);
    case ParamKind::Knob:
      // Undoes the encoding but drops the remainder: words from base + 8064 to base + 8191 all
      // give 63, and encoding 63 again yields base + 8064.
      if (parameter.encoding == ParamEncoding::OutputLevel) {
        // Signed and truncated toward zero, so words just below the base still give 0.
        return std::clamp((value - OUTPUT_LEVEL_BASE) / 128, 0, kControlMax);
      }
      return std::clamp(value, 0, kControlMax);
  }
  // Reached only when kind holds none of the values handled above.
  return -1;
}

}  // namespace qvp
