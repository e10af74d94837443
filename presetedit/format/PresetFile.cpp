/*
 * Saves the editor's parameters as 4-byte records and loads them back. A save writes two groups of
 * parameters around a separator record, so a parameter's place in the file carries its check flag;
 * a load turns that place back into the flag and hands each record to ApplyPresetRecord. File
 * access goes through PresetIo and editor access through PresetState. During a save, a log carries
 * the first failure past the remaining writes to WritePreset's result.
 */
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "PresetFormat.h"

namespace qvp {
namespace {

constexpr unsigned long kRecordSize = 4;

// The first failure of a write sequence; later records are still attempted.
struct WriteLog {
  bool failed = false;
  std::string error;
};

void WriteRecord(PresetIo& io, int fd, uint16_t param, uint16_t value, WriteLog* log) {
  const unsigned char bytes[kRecordSize] = {
      static_cast<unsigned char>(param & 0xFF), static_cast<unsigned char>(param >> 8),
      static_cast<unsigned char>(value & 0xFF), static_cast<unsigned char>(value >> 8)};
  const long n = io.Write(fd, bytes, kRecordSize);
  // LastError is read at once, before a later write can replace the reason. A count of 0 to 3 is
  // logged as a partial record; without a log the result is dropped.
  if (log && !log->failed && n != static_cast<long>(kRecordSize)) {
    log->failed = true;
    log->error = n < 0 ? "write failed: " + io.LastError()
                       : "write failed: only part of a record was written";
  }
}

void WriteRecord(PresetIo& io, int fd, const PresetRecord& record, WriteLog* log) {
  WriteRecord(io, fd, record.param, record.value, log);
}

void Report(std::string* error, std::string text) {
  if (error) {
    *error = std::move(text);
  }
}

void WriteParameterRecords(PresetState& state, PresetIo& io, int fd, bool checked, WriteLog* log) {
  for (int i = 0; i < kPresetParameterCount; ++i) {
    if (state.Checked(i) != checked) {
      continue;
    }
    // The parameter word comes from the form's tag but the value is encoded with catalogue entry
    // i, so both must mean the same parameter. Tag 5 gives 0xF605.
    const auto param = static_cast<uint16_t>(PRESET_PARAM_BASE + state.Tag(i));
    WriteRecord(io, fd, param, EncodeValue(kPresetCatalogue[i], state.ControlValue(i)), log);
  }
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

std::string PresetIo::LastError() const {
  return std::strerror(errno);
}

void WriteParameterRecords(PresetState& state, PresetIo& io, int fd, bool checked) {
  WriteParameterRecords(state, io, fd, checked, nullptr);
}

bool WritePreset(PresetState& state, const std::string& path, PresetIo& io, std::string* error) {
  const int fd = io.OpenForWrite(path);
  if (fd < 0) {
    Report(error, io.LastError());
    return false;
  }
  WriteLog log;
  WriteRecord(io, fd, PRESET_HEADER, &log);
  WriteParameterRecords(state, io, fd, true, &log);
  WriteRecord(io, fd, PRESET_SEPARATOR, &log);
  WriteParameterRecords(state, io, fd, false, &log);
  WriteRecord(io, fd, PRESET_END, &log);
  io.Close(fd);
  if (log.failed) {
    Report(error, log.error);
  }
  return !log.failed;
}

bool ApplyPresetRecord(PresetState& state, uint16_t param, uint16_t value, bool checked) {
  // Compares the high byte alone, 0xF6. Separator and end both start with 0xFF and come back
  // false, which leaves ReadPreset to tell them apart.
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

bool ReadPreset(PresetState& state, const std::string& path, PresetIo& io, std::string* error,
                int* accepted) {
  int kept = 0;
  const int fd = io.OpenForRead(path);
  if (fd < 0) {
    Report(error, io.LastError());
    return false;
  }
  bool ok = true;
  // Comes after the open, so a file that cannot be opened leaves the checks alone. Control values
  // are not reset: a parameter absent from the file keeps the one it had.
  ClearParameterChecks(state);
  bool checked = true;
  bool goOn = true;
  for (int count = 0; count < PRESET_MAX_RECORDS && goOn; ++count) {
    unsigned char bytes[kRecordSize];
    const long got = io.Read(fd, bytes, kRecordSize);
    if (got < 0) {
      Report(error, "read failed: " + io.LastError());
      std::fputs("Read Failed.\n", stdout);
      std::fflush(stdout);
      ok = false;
      break;
    }
    // Reading stops unless this record proves acceptable. The end record fails both tests below
    // and ends the loop uncounted, so header, 25 catalogued parameters, separator and end give 27.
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
    kept += goOn ? 1 : 0;
  }
  io.Close(fd);
  if (accepted) {
    *accepted = kept;
  }
  return ok;
}

}  // namespace qvp
