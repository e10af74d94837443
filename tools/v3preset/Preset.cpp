#include "Preset.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>

#include "KnobValues.h"

namespace v3preset {
namespace {

using qvp::kPresetCatalogue;
using qvp::ParamKind;

// The editor's state, held in two arrays instead of controls.
class State final : public qvp::PresetState {
 public:
  // Works on its own copy, so the caller's preset stays as it was and the result has to be fetched
  // with Get.
  explicit State(Preset preset) : preset_(preset) {}
  bool Checked(int index) const override { return preset_.checked[At(index)]; }
  void SetChecked(int index, bool checked) override { preset_.checked[At(index)] = checked; }
  int ControlValue(int index) override { return preset_.value[At(index)]; }
  void SetControlValue(int index, int value) override { preset_.value[At(index)] = value; }
  int Tag(int index) const override { return kPresetCatalogue[At(index)].number; }
  const Preset& Get() const { return preset_; }

 private:
  // No range check here: the index must be a valid catalogue index, since -1 would turn into a
  // huge array position.
  static size_t At(int index) { return static_cast<size_t>(index); }
  Preset preset_;
};

// The system's file calls, keeping every byte read so that the records the editor's
// reader went through can be looked at afterwards.
class ReadLog final : public qvp::PresetIo {
 public:
  int OpenForWrite(const std::string& path) override { return system_.OpenForWrite(path); }
  int OpenForRead(const std::string& path) override { return system_.OpenForRead(path); }
  long Write(int fd, const void* data, unsigned long length) override {
    return system_.Write(fd, data, length);
  }
  long Read(int fd, void* data, unsigned long length) override {
    const long n = system_.Read(fd, data, length);
    // Zero (end of file) and negative (failure) counts add nothing and go back to the reader
    // unchanged; a negative n would make an invalid range for the insert.
    if (n > 0) {
      const auto* bytes = static_cast<const uint8_t*>(data);
      read_.insert(read_.end(), bytes, bytes + n);
    }
    return n;
  }
  void Close(int fd) override { system_.Close(fd); }
  std::string LastError() const override { return system_.LastError(); }
  const std::vector<uint8_t>& BytesRead() const { return read_; }

 private:
  qvp::PresetIo& system_ = qvp::SystemPresetIo();
  std::vector<uint8_t> read_;
};

// Collects what the editor writes, in memory.
class WriteLog final : public qvp::PresetIo {
 public:
  // Nothing is opened and the path is ignored; the result only has to look like a successful open
  // to the writer.
  int OpenForWrite(const std::string&) override { return 1; }
  int OpenForRead(const std::string&) override { return -1; }
  long Write(int, const void* data, unsigned long length) override {
    const auto* bytes = static_cast<const uint8_t*>(data);
    written_.insert(written_.end(), bytes, bytes + length);
    // Reports the full length as taken, so the writer never sees a short write.
    return static_cast<long>(length);
  }
  long Read(int, void*, unsigned long) override { return -1; }
  void Close(int) override {}
  std::vector<uint8_t> written_;
};

std::string Hex(uint16_t word) {
  // "0x", four digits and the terminator take 7 of the 8 characters; a 16-bit word cannot need
  // more.
  char text[8];
  std::snprintf(text, sizeof text, "0x%04X", word);
  return text;
}

// Strips carriage returns as well, so lines ending in CR LF parse like those ending in LF. Blanks
// inside stay: for " a b\r" first is 1 and the last kept position is 3, which gives the 3
// characters "a b".
std::string Trim(const std::string& s) {
  const size_t first = s.find_first_not_of(" \t\r");
  if (first == std::string::npos) {
    return "";
  }
  return s.substr(first, s.find_last_not_of(" \t\r") - first + 1);
}

bool IsEnd(uint16_t param, uint16_t word) {
  return param == qvp::PRESET_END.param && word == qvp::PRESET_END.value;
}

bool IsSeparator(uint16_t param, uint16_t word) {
  return param == qvp::PRESET_SEPARATOR.param && word == qvp::PRESET_SEPARATOR.value;
}

// What the editor did with the records its reader went through, for the warnings. The
// number of the record the reader refused and stopped at, or 0.
size_t Review(const std::vector<uint8_t>& bytes, uint64_t fileSize, std::vector<std::string>* out) {
  // A record is 4 bytes and a trailing fragment is dropped by the division: 10 bytes count as 2
  // records.
  const size_t records = bytes.size() / 4;
  auto record = [&](size_t r) {
    const uint8_t* b = bytes.data() + 4 * r;
    // Both halves are stored low byte first: the bytes 20 F6 make the param 0xF620.
    return std::pair<uint16_t, uint16_t>(static_cast<uint16_t>(b[0] | b[1] << 8),
                                         static_cast<uint16_t>(b[2] | b[3] << 8));
  };
  auto where = [](size_t r) {
    // Records are numbered from 1 but offsets from 0, so r = 2 reads "record 3 (offset 8)".
    return "record " + std::to_string(r + 1) + " (offset " + std::to_string(4 * r) + ")";
  };
  std::map<int, size_t> seen;  // catalogue index -> record number
  for (size_t r = 0; r < records; ++r) {
    const auto [param, word] = record(r);
    // A high byte of 0xF6 marks a parameter, and the low byte is its number: 0xF620 is number 32.
    // Other records, such as the separator and the end, are passed over here.
    const int index = (param >> 8) == 0xF6 ? qvp::CatalogueIndex(param & 0xFF) : -1;
    if (index < 0) {
      continue;
    }
    const qvp::PresetParameter& p = kPresetCatalogue[static_cast<size_t>(index)];
    const int value = qvp::DecodeValue(p, word);
    // Decoding and encoding again must give the same word; if not, the editor holds something else
    // than the file says and would save a different word.
    if (qvp::EncodeValue(p, value) != word) {
      out->push_back(where(r) + ": " + p.name + " " + Hex(word) + " becomes " +
                     (value < 0 ? std::string("no selection") : std::to_string(value)) +
                     " in the editor");
    }
    if (const auto [at, fresh] = seen.emplace(index, r + 1); !fresh) {
      out->push_back(where(r) + ": " + p.name + " again (first in record " +
                     std::to_string(at->second) + "); the last one counts");
      at->second = r + 1;
    }
  }
  // Must come before the last record is fetched, because records - 1 would wrap around at zero.
  if (records == 0) {
    return 0;
  }
  // The log ends where the reader stopped, so only the last record can be the one it refused.
  const auto [param, word] = record(records - 1);
  if (records == static_cast<size_t>(qvp::PRESET_MAX_RECORDS)) {
    // A file size of 0, which Load passes when the size is unknown, never exceeds the bytes read
    // and so gives no warning.
    if (fileSize > bytes.size() && !IsEnd(param, word)) {
      out->push_back("has more than " + std::to_string(qvp::PRESET_MAX_RECORDS) +
                     " records; the editor reads only the first " +
                     std::to_string(qvp::PRESET_MAX_RECORDS));
    }
    return 0;
  }
  // A throwaway state: the record is applied once more only to learn whether the editor accepts
  // it, without touching the loaded preset.
  State probe(Preset::Fresh());
  if (IsEnd(param, word) || IsSeparator(param, word) ||
      qvp::ApplyPresetRecord(probe, param, word, true)) {
    return 0;  // the end record, or the end of the file after it
  }
  out->push_back(where(records - 1) + " " + Hex(param) + " " + Hex(word) +
                 " is no record the editor knows: it stops reading there, and the "
                 "parameters after it keep their defaults");
  // The number counts from 1, so Load can tell a refused first record (1) from no refusal (0).
  return records;
}

std::string KnobLabel(int number, int position) {
  long double amount = 0;
  const char* unit = "";
  switch (number) {
    case 32:
      amount = qvp::OutputLevelDecibels(position), unit = " dB";
      break;
    case 49:
    case 50:
      amount = qvp::EqGainDecibels(position), unit = " dB";
      break;
    case 51:
      amount = qvp::EqLowFreqHertz(position), unit = " Hz";
      break;
    case 52:
      amount = qvp::EqHighFreqKilohertz(position), unit = " kHz";
      break;
    default:
      // Knobs without a unit of their own show the bare position.
      return std::to_string(position);
  }
  // A fixed separator, so that the text reads the same under every locale.
  const auto text = qvp::FormatPlainDecimal(static_cast<double>(amount), ".");
  // An empty label when the amount cannot be formatted, rather than a unit standing alone.
  return text ? *text + unit : std::string();
}

// The whole text must be the number: "12x" stops before the end and " 12", "+12" or a value too
// large for int are refused as well. "-5" does parse, so the caller has to check the range.
std::optional<int> Whole(const std::string& text) {
  int v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return v;
}

}  // namespace

Preset Preset::Fresh() {
  Preset p;
  for (size_t i = 0; i < kPresetCatalogue.size(); ++i) {
    // Only the values need filling in; the check flags are already false from their initialiser.
    p.value[i] = kPresetCatalogue[i].defaultValue;
  }
  return p;
}

Loaded Load(const std::string& path) {
  State state(Preset::Fresh());
  ReadLog io;
  Loaded out;
  std::string error;
  if (!qvp::ReadPreset(state, path, io, &error)) {
    out.error = error;
    return out;
  }
  const std::vector<uint8_t>& bytes = io.BytesRead();
  std::error_code ec;
  // The error_code form reports a failure in ec instead of throwing; the size is then not used.
  const uint64_t size = std::filesystem::file_size(PathOf(path), ec);
  if (bytes.empty()) {
    out.warnings.push_back("is empty: every parameter keeps its default and is not set");
  }
  // Kept apart until the first record is known to be accepted, so that a refused file carries its
  // error without these warnings.
  std::vector<std::string> warnings;
  if (Review(bytes, ec ? 0 : size, &warnings) == 1) {
    out.error = "is not a QVP preset (the editor refuses its first record)";
    return out;
  }
  out.warnings.insert(out.warnings.end(), warnings.begin(), warnings.end());
  out.preset = state.Get();
  return out;
}

// The path handed to the writer has no effect, as WriteLog ignores it.
std::vector<uint8_t> Encode(const Preset& preset) {
  State state(preset);
  WriteLog io;
  qvp::WritePreset(state, "", io);
  return io.written_;
}

std::string Meaning(int index, int value) {
  const qvp::PresetParameter& p = kPresetCatalogue[static_cast<size_t>(index)];
  switch (p.kind) {
    case ParamKind::List:
      // Covers -1 and an index past the last entry alike: both read "(none)".
      return value >= 0 && value < static_cast<int>(p.entries.size())
                 ? p.entries[static_cast<size_t>(value)]
                 : "(none)";
    case ParamKind::Number:
      return std::to_string(value);
    case ParamKind::Knob:
      return KnobLabel(p.number, value);
  }
  return "";
}

std::string ToText(const Preset& preset) {
  std::string out =
      "# QVP preset. One parameter a line: [x] when the preset sets it, [ ] when it only\n"
      "# carries it along. A list's value is its entry as the editor shows it ((none) for\n"
      "# no selection); numbers and knob positions run from 0 to 127. Text after # is a\n"
      "# comment; for a knob it says what the position means.\n";
  char line[160];
  for (size_t i = 0; i < kPresetCatalogue.size(); ++i) {
    const qvp::PresetParameter& p = kPresetCatalogue[i];
    const int v = preset.value[i];
    // Knobs are written as the bare position, since the label is rounded text that FromText could
    // not read back; it follows only as a comment.
    const std::string shown =
        p.kind == ParamKind::List ? Meaning(static_cast<int>(i), v) : std::to_string(v);
    std::snprintf(line, sizeof line, "[%c] %-18s = %s", preset.checked[i] ? 'x' : ' ', p.name,
                  shown.c_str());
    out += line;
    if (p.kind == ParamKind::Knob) {
      out += "  # " + Meaning(static_cast<int>(i), v);
    }
    out += "\n";
  }
  return out;
}

Parsed FromText(const std::string& text, const std::string& name) {
  Preset preset = Preset::Fresh();
  // Holds the line where each parameter was given, which serves both the message about a repeat
  // and the search for missing ones at the end.
  std::array<int, qvp::kPresetParameterCount> lineOf{};  // 0: not given yet
  Parsed out;
  std::istringstream in(text);
  std::string raw;
  for (int n = 1; std::getline(in, raw); ++n) {
    auto fail = [&](const std::string& why) {
      out.errors.push_back(name + ":" + std::to_string(n) + ": " + why);
    };
    // Without a '#', find gives npos and substr keeps the whole line. The cut comes before the
    // trim, so a line holding only a comment ends up empty and is skipped.
    const std::string line = Trim(raw.substr(0, raw.find('#')));
    if (line.empty()) {
      continue;
    }
    const size_t eq = line.find('=');
    // The length is tested first, so the indexing that follows stays inside the line. As the first
    // three characters are then fixed, '=' cannot come before position 3 and eq - 3 cannot go
    // below zero.
    if (line.size() < 4 || line[0] != '[' || line[2] != ']' || (line[1] != 'x' && line[1] != ' ') ||
        eq == std::string::npos) {
      fail("expected \"[x] NAME = VALUE\" or \"[ ] NAME = VALUE\"");
      continue;
    }
    // In "[x] A = 5" the '=' is at 6: three characters from 3 trim to "A", and the rest from 7
    // trims to "5".
    const std::string param = Trim(line.substr(3, eq - 3));
    const std::string value = Trim(line.substr(eq + 1));
    const auto it = std::find_if(kPresetCatalogue.begin(), kPresetCatalogue.end(),
                                 [&](const qvp::PresetParameter& p) { return param == p.name; });
    if (it == kPresetCatalogue.end()) {
      fail("unknown parameter '" + param + "'");
      continue;
    }
    const auto i = static_cast<size_t>(it - kPresetCatalogue.begin());
    if (lineOf[i] != 0) {
      fail(param + " is given again (first on line " + std::to_string(lineOf[i]) + ")");
      continue;
    }
    // Noted before the value is checked, so a line with a bad value is reported once and not again
    // as missing.
    lineOf[i] = n;
    std::optional<int> v;
    if (it->kind == ParamKind::List) {
      if (value == "(none)") {
        v = -1;
      }
      for (size_t e = 0; e < it->entries.size(); ++e) {
        // The entry must match exactly, including upper and lower case.
        if (value == it->entries[e]) {
          v = static_cast<int>(e);
        }
      }
      if (!v) {
        std::string entries;
        for (const char* e : it->entries) {
          entries += (entries.empty() ? "" : ", ") + std::string(e);
        }
        fail(param + ": '" + value + "' is not an entry of its list (" + entries + ", (none))");
        continue;
      }
    } else {
      v = Whole(value);
      // v is tested before it is dereferenced; the order of the conditions matters.
      if (!v || *v < 0 || *v > qvp::kControlMax) {
        fail(param + ": '" + value + "' is not a whole number from 0 to 127");
        continue;
      }
    }
    preset.checked[i] = line[1] == 'x';
    preset.value[i] = *v;
  }
  // Runs after all lines are read, because parameters may come in any order.
  for (size_t i = 0; i < kPresetCatalogue.size(); ++i) {
    if (lineOf[i] == 0) {
      out.errors.push_back(name + ": " + kPresetCatalogue[i].name + " is missing");
    }
  }
  // One error is enough to withhold the preset, so a half-read text never reaches Encode.
  if (out.errors.empty()) {
    out.preset = preset;
  }
  return out;
}

std::filesystem::path PathOf(const std::string& utf8) {
  // Going through u8string states the encoding; a plain std::string would be taken in the system's
  // code page on Windows.
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::vector<Difference> Compare(const Preset& a, const Preset& b) {
  std::vector<Difference> out;
  for (size_t i = 0; i < kPresetCatalogue.size(); ++i) {
    // A flag alone makes a difference: the same value set in one preset and only carried in the
    // other is listed.
    if (a.checked[i] != b.checked[i] || a.value[i] != b.value[i]) {
      out.push_back({static_cast<int>(i), a.checked[i], b.checked[i], a.value[i], b.value[i]});
    }
  }
  return out;
}

}  // namespace v3preset
