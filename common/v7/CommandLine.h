// The end of a command-line tool's parse, alike in every tool: help and the version on
// standard output, a wrong command line on standard error with where to look.
#pragma once

#include <CLI/CLI.hpp>

#include <cstdio>
#include <optional>

namespace v7 {

// Parses argv into app. Returns the exit status when the program ends here (ok after help
// or the version, usage for a wrong command line); nothing when the command line was taken.
inline std::optional<int> ParseCommandLine(CLI::App& app, int argc, char** argv,
                                           const char* program, const char* version, int ok,
                                           int usage) {
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    std::fputs(app.help().c_str(), stdout);
    return ok;
  } catch (const CLI::CallForVersion&) {
    std::printf("%s %s\n", program, version);
    return ok;
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0) {
      return app.exit(e);  // any other request that ends in success
    }
    std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", program, e.what(), program);
    return usage;
  }
  return std::nullopt;
}

}  // namespace v7
