// The editor's command line, the same on every system: an optional preset file to open,
// --help and --version. Needs no GUI library.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace qvp {

struct EditorCommandLine {
  // Set when the program is to end at once with this exit status, having written `output`
  // (help, version: standard output) or `error` (a usage error: standard error).
  std::optional<int> exitStatus;
  std::string output;
  std::string error;
  // The preset file to load at start, UTF-8.
  std::optional<std::string> file;
};

// args[0] is the program's name; every argument is UTF-8.
EditorCommandLine ParseEditorCommandLine(const std::vector<std::string>& args);

// Writes the output and the error of a command line that ends the program; its exit status.
int AnswerCommandLine(const EditorCommandLine& line);

}  // namespace qvp
