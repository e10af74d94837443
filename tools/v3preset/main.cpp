// v3preset: QVP preset files from the command line, on the editor's own format code.
#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

#include "Preset.h"
#include "v7/CommandLine.h"
#include "v7/Version.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <unistd.h>
#endif

namespace {

bool StdoutIsTerminal() {
#ifdef _WIN32
  return _isatty(_fileno(stdout)) != 0;
#else
  return isatty(STDOUT_FILENO) != 0;
#endif
}

// The footer in main describes these numbers to users, so the two must change together. A text
// that cannot be opened ends with kExitFile, one that opens but does not parse with kExitText.
constexpr int kExitOk = 0;
constexpr int kExitDiffer = 1;
constexpr int kExitUsage = 2;
constexpr int kExitFile = 3;
constexpr int kExitText = 4;

using qvp::kPresetCatalogue;

// Goes to standard error, so that JSON, text or QVP bytes on standard output stay unmixed.
void Warn(const std::string& file, const std::vector<std::string>& warnings) {
  for (const std::string& w : warnings) {
    std::fprintf(stderr, "v3preset: warning: %s: %s\n", file.c_str(), w.c_str());
  }
}

// Prints the reason itself, so callers only have to turn an empty result into kExitFile. Warnings
// do not count as failure.
std::optional<v3preset::Preset> LoadOrSay(const std::string& path) {
  v3preset::Loaded loaded = v3preset::Load(path);
  if (!loaded.preset) {
    std::fprintf(stderr, "v3preset: %s: %s\n", path.c_str(), loaded.error.c_str());
    return std::nullopt;
  }
  Warn(path, loaded.warnings);
  return loaded.preset;
}

nlohmann::json Parameter(size_t i, bool checked, int value) {
  const qvp::PresetParameter& p = kPresetCatalogue[i];
  // The list of pairs becomes a JSON object. A list without a selection, held as -1, gives a null
  // value with the text "(none)", so readers of the JSON never meet the -1.
  return {{"number", p.number},
          {"name", p.name},
          {"caption", p.caption},
          {"checked", checked},
          {"value", value < 0 ? nlohmann::json(nullptr) : nlohmann::json(value)},
          {"text", v3preset::Meaning(static_cast<int>(i), value)}};
}

// A knob's position with what it means; a list's entry; a number.
std::string Shown(size_t i, int value) {
  const std::string meaning = v3preset::Meaning(static_cast<int>(i), value);
  if (kPresetCatalogue[i].kind == qvp::ParamKind::Knob) {
    // The label alone would hide the number that the text form and the JSON use, so both are
    // shown.
    return meaning + " (position " + std::to_string(value) + ")";
  }
  return meaning;
}

// Writes to path, or to standard output for "-".
bool Output(const std::string& path, const std::string& bytes) {
  if (path == "-") {
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
    return std::fflush(stdout) == 0;
  }
  // Binary mode keeps the bytes of a QVP file and the line feeds of a text as they are; an
  // existing file is emptied on opening.
  std::ofstream f(v3preset::PathOf(path), std::ios::binary | std::ios::trunc);
  if (f) {
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closed before the stream is tested, because buffered bytes may reach the disk only now and a
    // full disk would otherwise go unnoticed. A failed open skips this block and is caught by the
    // same test below.
    f.close();
  }
  if (!f) {
    std::fprintf(stderr, "v3preset: %s: %s\n", path.c_str(), std::strerror(errno));
    return false;
  }
  return true;
}

int Show(const std::string& path, bool json) {
  const auto preset = LoadOrSay(path);
  if (!preset) {
    return kExitFile;
  }
  if (json) {
    nlohmann::json params = nlohmann::json::array();
    for (size_t i = 0; i < kPresetCatalogue.size(); ++i) {
      params.push_back(Parameter(i, preset->checked[i], preset->value[i]));
    }
    // Compact output on one line. The path comes from the command line and may not be valid UTF-8,
    // on which dump would throw by default; replace puts a substitution character there instead.
    std::printf("%s\n", nlohmann::json{{"file", path}, {"parameters", params}}
                            .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)
                            .c_str());
    return kExitOk;
  }
  // Counts the check flags, not values that differ from their defaults: a parameter can be set to
  // its default.
  int set = 0;
  for (bool c : preset->checked) {
    set += c ? 1 : 0;
  }
  std::printf("%s: %d of %d parameters set\n", path.c_str(), set, qvp::kPresetParameterCount);
  for (size_t i = 0; i < kPresetCatalogue.size(); ++i) {
    std::printf("[%c] %-18s  %-18s  %s\n", preset->checked[i] ? 'x' : ' ', kPresetCatalogue[i].name,
                kPresetCatalogue[i].caption, Shown(i, preset->value[i]).c_str());
  }
  return kExitOk;
}

int Diff(const std::string& pathA, const std::string& pathB, bool json) {
  // Both files are loaded before either is tested, so that two bad paths are both reported in one
  // run.
  const auto a = LoadOrSay(pathA);
  const auto b = LoadOrSay(pathB);
  if (!a || !b) {
    return kExitFile;
  }
  const std::vector<v3preset::Difference> differences = v3preset::Compare(*a, *b);
  if (json) {
    nlohmann::json list = nlohmann::json::array();
    for (const v3preset::Difference& d : differences) {
      const auto i = static_cast<size_t>(d.index);
      // Both sides carry the complete parameter object, even when only the flag or only the value
      // differs.
      list.push_back({{"name", kPresetCatalogue[i].name},
                      {"a", Parameter(i, d.checkedA, d.valueA)},
                      {"b", Parameter(i, d.checkedB, d.valueB)}});
    }
    std::printf("%s\n", nlohmann::json{{"a", pathA}, {"b", pathB}, {"differences", list}}
                            .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)
                            .c_str());
  } else {
    for (const v3preset::Difference& d : differences) {
      const auto i = static_cast<size_t>(d.index);
      std::printf("%s: [%c] %s -> [%c] %s\n", kPresetCatalogue[i].name, d.checkedA ? 'x' : ' ',
                  Shown(i, d.valueA).c_str(), d.checkedB ? 'x' : ' ', Shown(i, d.valueB).c_str());
    }
  }
  // The status is the same with and without --json, so a script can rely on it and ignore the
  // output. Equal presets print nothing in the plain form and an empty list in JSON.
  return differences.empty() ? kExitOk : kExitDiffer;
}

// Loads before any output is opened, so a preset that cannot be read leaves an existing output
// file alone.
int ToText(const std::string& path, const std::string& out) {
  v3preset::Loaded loaded = v3preset::Load(path);
  if (!loaded.preset) {
    std::fprintf(stderr, "v3preset: %s: %s\n", path.c_str(), loaded.error.c_str());
    return kExitFile;
  }
  Warn(path, loaded.warnings);
  return Output(out, v3preset::ToText(*loaded.preset)) ? kExitOk : kExitFile;
}

int FromText(const std::string& path, const std::string& out) {
  std::string text;
  if (path == "-") {
    // Stream buffer iterators take every character as it is, blanks and line ends included, where
    // formatted input would skip them.
    text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  } else {
    std::ifstream in(v3preset::PathOf(path), std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "v3preset: %s: %s\n", path.c_str(), std::strerror(errno));
      return kExitFile;
    }
    std::ostringstream all;
    // An empty file simply leaves the text empty; the parser then reports each parameter as
    // missing, and the status is kExitText, not kExitFile.
    all << in.rdbuf();
    text = all.str();
  }
  const v3preset::Parsed parsed = v3preset::FromText(text, path == "-" ? "(standard input)" : path);
  if (!parsed.preset) {
    // All errors found are printed, not just the first, so a text can be corrected in one pass.
    for (const std::string& e : parsed.errors) {
      std::fprintf(stderr, "v3preset: %s\n", e.c_str());
    }
    return kExitText;
  }
  // Tested after parsing, so errors in the text are shown first even when no output was named.
  // Redirecting or piping standard output passes this test.
  if (out == "-" && StdoutIsTerminal()) {
    std::fprintf(stderr, "v3preset: a QVP file is binary: name it with -o FILE\n");
    return kExitUsage;
  }
  const std::vector<uint8_t> bytes = v3preset::Encode(*parsed.preset);
  // The bytes travel in a std::string only as a container; its length is kept, so zero bytes do
  // not cut the output short.
  return Output(out, std::string(bytes.begin(), bytes.end())) ? kExitOk : kExitFile;
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
  // Texts keep their line feeds and QVP bytes stay as they are.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stdin), _O_BINARY);
#endif
  CLI::App app{"Shows, compares and converts QVP preset files as the preset editor reads them.",
               "v3preset"};
  // "/work/a.qvp" is a path, not an option, on every system.
  app.allow_windows_style_options(false);
  app.set_help_flag("-h,--help", "show this text and exit");
  app.set_version_flag("--version", std::string("v3preset " V7_VERSION),
                       "show the version and exit");
  app.get_formatter()->column_width(24);
  bool json = false;
  app.add_flag("--json", json, "show and diff print one JSON object");
  // Exactly one subcommand must be given, which is what lets the chain at the end of main treat
  // from-text as the remaining case.
  app.require_subcommand(1);
  // Lets an option of the main command follow the subcommand, so "show --json FILE" works like
  // "--json show FILE".
  app.fallthrough();
  app.footer(
      "A preset's text has one parameter a line, \"[x] NAME = VALUE\" for a parameter the\n"
      "preset sets, \"[ ] NAME = VALUE\" for one it only carries; to-text writes it and\n"
      "from-text reads it back to the same file. Errors name the file, the line and the\n"
      "reason. from-text reads standard input for TEXT -; -o - (the default) writes to\n"
      "standard output.\n"
      "\n"
      "Exit status: 0 done (diff: the presets are the same); 1 diff: they differ;\n"
      "2 a wrong command line; 3 a file could not be read or written, or is not a\n"
      "preset; 4 a text has errors.");

  // Shared by the subcommands, as only one of them runs. The options write into these variables
  // during parsing, so they must live until then; out keeps "-" unless -o is given.
  std::string file, fileB, out = "-";
  CLI::App* show = app.add_subcommand("show", "every parameter: set or not, its value and meaning");
  show->add_option("FILE", file, "a QVP preset file")->required()->type_name("");
  CLI::App* diff = app.add_subcommand("diff", "the parameters in which two presets differ");
  diff->add_option("A", file, "a QVP preset file")->required()->type_name("");
  diff->add_option("B", fileB, "another")->required()->type_name("");
  CLI::App* toText = app.add_subcommand("to-text", "a preset as text");
  toText->add_option("FILE", file, "a QVP preset file")->required()->type_name("");
  toText->add_option("-o,--output", out, "where the text goes (default: standard output)")
      ->type_name("FILE");
  CLI::App* fromText = app.add_subcommand("from-text", "the QVP file of a preset's text");
  fromText->add_option("TEXT", file, "the text, - for standard input")->required()->type_name("");
  fromText->add_option("-o,--output", out, "the QVP file to write (default: standard output)")
      ->type_name("FILE");
  for (CLI::App* sub : {show, diff, toText, fromText}) {
    sub->set_help_flag("-h,--help", "show this text and exit");
  }

  // A status comes back when the run is to end here, and is passed on as the exit status; without
  // one, the variables above are filled in and a subcommand was chosen.
  if (const auto status =
          v7::ParseCommandLine(app, argc, argv, "v3preset", V7_VERSION, kExitOk, kExitUsage)) {
    return *status;
  }
  // A subcommand converts to true when it was the one given on the command line.
  if (*show) {
    return Show(file, json);
  }
  if (*diff) {
    return Diff(file, fileB, json);
  }
  if (*toText) {
    return ToText(file, out);
  }
  return FromText(file, out);
}
