// v7manager: finds the attached V7 boards and manages the content of their slots.
#include <CLI/CLI.hpp>

#include "MainLoop.h"
#include "src/manager.h"
#include "v7/ParentConsole.h"
#include "v7/Version.h"

int main(int argc, char** argv) {
#ifdef _WIN32
  // A window program: --help and --version reach the console it was started from.
  v7::AttachParentConsole();
#endif
  // The window takes no arguments; --help and --version answer without a display.
  CLI::App cli{
      "Finds the V7 boards attached over USB, shows their flash slots, and uploads,\n"
      "verifies and removes the slots' content.",
      "v7manager"};
  cli.set_version_flag("--version", "v7manager " V7_VERSION);
  cli.footer("The window takes no other arguments.");
  CLI11_PARSE(cli, argc, argv);
  return main_loop<App>(argc, argv, app_create, app_destroy);
}
