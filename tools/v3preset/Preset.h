// A QVP preset as the editor holds it (each parameter's check flag and control value),
// read from and written to QVP files with the editor's own format code, shown with the
// editor's list entries and value labels, and kept as text a person can edit.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "PresetFormat.h"

namespace v3preset {

struct Preset {
  std::array<bool, qvp::kPresetParameterCount> checked{};
  // List index (-1: no selection), number or knob position, by catalogue index.
  std::array<int, qvp::kPresetParameterCount> value{};

  // A fresh editor: the catalogue's defaults, nothing checked.
  static Preset Fresh();
  bool operator==(const Preset&) const = default;
};

struct Loaded {
  std::optional<Preset> preset;       // empty when the file could not be read
  std::string error;                  // why, when preset is empty
  std::vector<std::string> warnings;  // what the editor would silently skip or stop at
};

// Reads the file as the editor's "Load Preset" does, into a fresh editor's state. A
// file whose very first record the editor refuses is not a preset and is refused.
Loaded Load(const std::string& path);

// The bytes the editor's "Save Preset" writes for this preset (112 of them).
std::vector<uint8_t> Encode(const Preset& preset);

// What a control value means, as the editor shows it: a list entry ("(none)" for no
// selection), a number, or a knob's value label ("-0.18 dB", "794.75 Hz").
std::string Meaning(int index, int value);

// One parameter a line, in catalogue order; see the header comment it writes.
std::string ToText(const Preset& preset);

struct Parsed {
  std::optional<Preset> preset;
  std::vector<std::string> errors;  // "NAME:LINE: reason", every one found
};
// Reads a text as ToText writes it (any order, comments and blank lines allowed; each
// parameter exactly once). `name` is what the errors call the text.
Parsed FromText(const std::string& text, const std::string& name);

// A UTF-8 path as the file system takes it (wide characters on Windows).
std::filesystem::path PathOf(const std::string& utf8);

struct Difference {
  int index;  // catalogue index
  bool checkedA, checkedB;
  int valueA, valueB;
};
std::vector<Difference> Compare(const Preset& a, const Preset& b);

}  // namespace v3preset
