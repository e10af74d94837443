// A QVP file of any content, read into a plain parameter state: afterwards every
// value lies within its parameter's range, whatever the file said.
#include <cstdint>

#include "PresetFormat.h"
#include "V7Fuzz.h"

namespace {

class PlainState : public qvp::PresetState {
 public:
  PlainState() {
    for (int i = 0; i < qvp::kPresetParameterCount; ++i) {
      checked_[i] = true;
      values_[i] = qvp::kPresetCatalogue[i].defaultValue;
    }
  }
  bool Checked(int index) const override { return checked_[index]; }
  void SetChecked(int index, bool checked) override { checked_[index] = checked; }
  int ControlValue(int index) override { return values_[index]; }
  void SetControlValue(int index, int value) override { values_[index] = value; }
  int Tag(int index) const override { return qvp::kPresetCatalogue[index].number; }

 private:
  bool checked_[qvp::kPresetParameterCount];
  int values_[qvp::kPresetParameterCount];
};

bool InRange(const qvp::PresetParameter& parameter, int value) {
  if (parameter.kind == qvp::ParamKind::List) {
    return value >= -1 && value < static_cast<int>(parameter.entries.size());
  }
  return value >= 0 && value <= qvp::kControlMax;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const FuzzScratchFile file(".QVP");
  if (!file.Write(data, size)) {
    return 0;
  }
  PlainState state;
  qvp::ReadPreset(state, file.Path());
  for (int i = 0; i < qvp::kPresetParameterCount; ++i) {
    FUZZ_CHECK(InRange(qvp::kPresetCatalogue[i], state.ControlValue(i)));
  }
  // Reading starts by clearing every check; a file without one whole record leaves
  // them clear.
  if (size < 4) {
    for (int i = 0; i < qvp::kPresetParameterCount; ++i) {
      FUZZ_CHECK(!state.Checked(i));
    }
  }
  return 0;
}
