#include <cstdio>

#include "PresetFormat.h"

namespace qvp {
namespace {

constexpr unsigned long kRecordSize = 4;

void WriteRecord(PresetIo& io, int fd, uint16_t param, uint16_t value) {
  const unsigned char bytes[kRecordSize] = {
      static_cast<unsigned char>(param & 0xFF), static_cast<unsigned char>(param >> 8),
      static_cast<unsigned char>(value & 0xFF), static_cast<unsigned char>(value >> 8)};
  // A failed write is not reported; the remaining records are still attempted.
  (void)io.Write(fd, bytes, kRecordSize);
}

void WriteRecord(PresetIo& io, int fd, const PresetRecord& record) {
  WriteRecord(io, fd, record.param, record.value);
}

bool IsSeparator(uint16_t param, uint16_t value) {
  return param == PRESET_SEPARATOR.param && value == PRESET_SEPARATOR.value;
}

}  // namespace

void ClearParameterChecks(PresetState& state) {
  for (int i = 0; i < kPresetParameterCount; ++i) {
    state.SetChecked(i, false);
  }
}

void WriteParameterRecords(PresetState& state, PresetIo& io, int fd, bool checked) {
  for (int i = 0; i < kPresetParameterCount; ++i) {
    if (state.Checked(i) != checked) {
      continue;
    }
    const auto param = static_cast<uint16_t>(PRESET_PARAM_BASE + state.Tag(i));
    WriteRecord(io, fd, param, EncodeValue(kPresetCatalogue[i], state.ControlValue(i)));
  }
}

void WritePreset(PresetState& state, const std::string& path, PresetIo& io) {
  const int fd = io.OpenForWrite(path);
  if (fd < 0) {
    return;
  }
  WriteRecord(io, fd, PRESET_HEADER);
  WriteParameterRecords(state, io, fd, true);
  WriteRecord(io, fd, PRESET_SEPARATOR);
  WriteParameterRecords(state, io, fd, false);
  WriteRecord(io, fd, PRESET_END);
  io.Close(fd);
}

bool ApplyPresetRecord(PresetState& state, uint16_t param, uint16_t value, bool checked) {
  if ((param >> 8) != (PRESET_PARAM_BASE >> 8)) {
    return false;
  }
  const int number = param & 0xFF;
  if (number == 4 || number == 64 || number == 65 || number == (PRESET_HEADER.param & 0xFF)) {
    return true;  // known to the board, not edited here
  }
  const int index = CatalogueIndex(number);
  if (index < 0) {
    return false;
  }
  state.SetChecked(index, checked);
  state.SetControlValue(index, DecodeValue(kPresetCatalogue[index], value));
  return true;
}

void ReadPreset(PresetState& state, const std::string& path, PresetIo& io) {
  const int fd = io.OpenForRead(path);
  if (fd < 0) {
    return;
  }
  ClearParameterChecks(state);
  bool checked = true;
  bool goOn = true;
  for (int count = 0; count < PRESET_MAX_RECORDS && goOn; ++count) {
    unsigned char bytes[kRecordSize];
    const long got = io.Read(fd, bytes, kRecordSize);
    if (got < 0) {
      std::fputs("Read Failed.\n", stdout);
      std::fflush(stdout);
      break;
    }
    goOn = false;
    if (got != static_cast<long>(kRecordSize)) {
      break;  // end of file, or a trailing partial record
    }
    const auto param = static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
    const auto value = static_cast<uint16_t>(bytes[2] | bytes[3] << 8);
    if (ApplyPresetRecord(state, param, value, checked)) {
      goOn = true;
    } else if (IsSeparator(param, value)) {
      checked = false;
      goOn = true;
    }
  }
  io.Close(fd);
}

}  // namespace qvp
