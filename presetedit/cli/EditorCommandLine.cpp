/*
 * Turns the arguments into a result without printing, then prints that result in a separate step,
 * so a caller tests exitStatus in between and starts the editor only when it is unset.
 */
#include "EditorCommandLine.h"

#include <CLI/CLI.hpp>
#include <cstdio>

#include "v7/Version.h"

namespace qvp {

EditorCommandLine ParseEditorCommandLine(const std::vector<std::string>& args) {
  EditorCommandLine result;
  CLI::App app{"Edits the reverb, chorus, output and equalizer settings of a QVP preset.",
               "v3presetedit"};
  std::string file;
  app.add_option("FILE", file, "QVP preset file to load at start, as \"Load Preset\" does");
  app.set_version_flag("--version", std::string("v3presetedit ") + V7_VERSION);
  // CLI11 takes the arguments last first, without the program's name.
  std::vector<std::string> reversed(args.rbegin(), args.rend());
  // Reversed, the program's name is last: {"v3presetedit", "a.qvp"} ends as {"a.qvp"}. The test
  // matters because pop_back on an empty vector is undefined.
  if (!reversed.empty()) {
    reversed.pop_back();
  }
  std::ostringstream out;
  std::ostringstream err;
  try {
    app.parse(reversed);
  } catch (const CLI::ParseError& e) {
    // CLI11 also throws for --help and --version; exit then returns 0 and fills out rather than
    // err.
    result.exitStatus = app.exit(e, out, err);
    result.output = out.str();
    result.error = err.str();
    return result;
  }
  if (!file.empty()) {
    result.file = file;
  }
  return result;
}

int AnswerCommandLine(const EditorCommandLine& line) {
  std::fputs(line.output.c_str(), stdout);
  std::fputs(line.error.c_str(), stderr);
  std::fflush(stdout);
  std::fflush(stderr);
  return line.exitStatus.value_or(0);
}

}  // namespace qvp
