// The QVP preset file: a flat sequence of 4-byte records, and the editor's two file
// operations over its parameter state. Needs no GUI library.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace qvp {

// Two little-endian 16-bit words on disk.
struct PresetRecord {
  uint16_t param;
  uint16_t value;
};

inline constexpr uint16_t PRESET_PARAM_BASE = 0xF600;
inline constexpr PresetRecord PRESET_HEADER{0xF6B9, 0x0001};
inline constexpr PresetRecord PRESET_SEPARATOR{0xFFFF, 0xEEEE};
inline constexpr PresetRecord PRESET_END{0xFFFF, 0xFFFF};
// Records read from one file at the most, header, separator and end included.
inline constexpr int PRESET_MAX_RECORDS = 100;
inline constexpr uint16_t OUTPUT_LEVEL_BASE = 0x4000;

inline constexpr int kPresetParameterCount = 25;
inline constexpr int kControlMax = 127;  // top of every number and knob range

enum class ParamKind { List, Number, Knob };
// How a control value becomes a value word.
enum class ParamEncoding {
  Plain,        // the list index, number or knob position itself
  OutputLevel,  // OUTPUT_LEVEL_BASE + 128 x position
};

struct PresetParameter {
  int number;           // param word = PRESET_PARAM_BASE + number
  const char* name;     // name of the editor's control
  const char* caption;  // caption of its check box
  ParamKind kind;
  std::span<const char* const> entries;  // list entries; empty for the other kinds
  ParamEncoding encoding;
  int defaultValue;  // list index, number or knob position of a fresh editor
};

// In catalogue order, which is ascending parameter number and the writer's order.
extern const std::array<PresetParameter, kPresetParameterCount> kPresetCatalogue;

// Catalogue index of a parameter number, or -1 when the number is not catalogued.
int CatalogueIndex(int number);

// Value word for a control value; a list without a selection (-1) gives 0xFFFF.
uint16_t EncodeValue(const PresetParameter& parameter, int controlValue);
// Control value for a value word, clamped to the control's range; a list index past
// the entries gives -1 (no selection).
int DecodeValue(const PresetParameter& parameter, uint16_t word);

// The editor's parameter state, addressed by catalogue index. The editor keeps it in
// its controls; the file operations see it only through these accessors.
class PresetState {
 public:
  virtual ~PresetState() = default;
  virtual bool Checked(int index) const = 0;
  virtual void SetChecked(int index, bool checked) = 0;
  // List index (-1 for no selection), number or knob position. Not const: a control
  // may tidy what the user typed while it is read.
  virtual int ControlValue(int index) = 0;
  // Receives a value already decoded and clamped by DecodeValue.
  virtual void SetControlValue(int index, int value) = 0;
  // The parameter number the editor attached to the parameter (its check box's tag).
  virtual int Tag(int index) const = 0;
};

// The run-time library's low-level file calls, replaceable so tests can make them fail.
class PresetIo {
 public:
  virtual ~PresetIo() = default;
  // Both return a descriptor, or -1 when the file cannot be opened.
  virtual int OpenForWrite(const std::string& path) = 0;
  virtual int OpenForRead(const std::string& path) = 0;
  // Bytes transferred, or -1 on an error.
  virtual long Write(int fd, const void* data, unsigned long length) = 0;
  virtual long Read(int fd, void* data, unsigned long length) = 0;
  virtual void Close(int fd) = 0;
  // Why the last call failed, in words: by default the system's reason (errno).
  virtual std::string LastError() const;
};

// Binary mode, an existing file opened for writing is emptied first (so that nothing of a
// longer file stays behind the end record), new files created readable and writable.
// Paths are UTF-8 (wide-character calls on Windows). Only regular files are opened: a
// named pipe, a device or a folder is refused without waiting on it.
PresetIo& SystemPresetIo();

// Header, checked records, separator, unchecked records, end. A failed write does not stop
// the others. False when the file could not be opened or a record not written whole; then
// `error`, if given, says why in words.
bool WritePreset(PresetState& state, const std::string& path, PresetIo& io = SystemPresetIo(),
                 std::string* error = nullptr);
// Reads at most PRESET_MAX_RECORDS records into the state. A file that cannot be opened
// changes nothing; a read error writes "Read Failed." to the standard output. False in
// either case, with the reason in `error` if given. `accepted`, if given, counts the
// records that kept the reading going (header, parameters, ignored numbers, separators):
// 0 after a reading that went through means the file held no preset at all.
bool ReadPreset(PresetState& state, const std::string& path, PresetIo& io = SystemPresetIo(),
                std::string* error = nullptr, int* accepted = nullptr);
// One record for each parameter whose check flag equals `checked`, in catalogue order.
void WriteParameterRecords(PresetState& state, PresetIo& io, int fd, bool checked);
// True if the record was accepted; a rejected record ends the reading.
bool ApplyPresetRecord(PresetState& state, uint16_t param, uint16_t value, bool checked);
void ClearParameterChecks(PresetState& state);

}  // namespace qvp
