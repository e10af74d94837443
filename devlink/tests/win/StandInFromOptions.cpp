// Boards from v7sim's command line. A program that v7sim.exe starts finds the file
// named by V7_STANDIN_OPTIONS (v7sim's options, one argument a line, UTF-8); the hub
// plugs the boards they describe before the program first looks for them, and saves
// their flash files when the process ends.
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "SimOptions.h"
#include "StandInHub.h"

namespace standin {
namespace {

std::optional<v7sim::Options>& Configured() {
  static std::optional<v7sim::Options> options;
  return options;
}

std::optional<std::string> OptionsFile() {
  wchar_t path[4096];
  const DWORD n = GetEnvironmentVariableW(L"V7_STANDIN_OPTIONS", path, 4096);
  if (n == 0 || n >= 4096) {
    return std::nullopt;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "v7sim: cannot read the board options\n");
    return std::nullopt;
  }
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      end = text.size();
    }
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

}  // namespace

void ConfigureFromEnvironment() {
  const std::optional<std::string> text = OptionsFile();
  if (!text) {
    return;
  }
  const v7sim::ParseResult parsed = v7sim::Parse(Lines(*text));
  if (!parsed.options) {
    std::fprintf(stderr, "v7sim: %s\n", parsed.error.c_str());
    return;
  }
  const HubLock lock(HubMutex());
  const v7sim::Options& options = *parsed.options;
  for (int number = 1; number <= options.boards; ++number) {
    const vboard::BoardConfig config = v7sim::BoardFor(options, number);
    StandInBoardShape shape = {};
    shape.vendorId = config.vendorId;
    shape.productId = config.productId;
    shape.deviceRelease = config.deviceRelease;
    shape.manufacturer = config.manufacturer ? config.manufacturer->c_str() : nullptr;
    shape.product = config.product ? config.product->c_str() : nullptr;
    shape.serial = config.serial ? config.serial->c_str() : nullptr;
    shape.interfaceString = 1;
    shape.present = 1;
    shape.deviceDescriptorLength = 18;
    shape.minResponseBytes = config.minResponseBytes;
    Board* board = BoardAt(PlugBoard(&shape, config));
    if (options.flash) {
      const std::string path = v7sim::WithNumber(*options.flash, number);
      if (std::ifstream(path) && !board->board->LoadFlash(path)) {
        std::fprintf(stderr, "v7sim: cannot load the flash file '%s'\n", path.c_str());
      }
    }
  }
  Configured() = options;
  // The boards live as long as the process, even when the program frees the stand-in
  // DLLs that brought the hub in.
  HMODULE self = nullptr;
  GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                     reinterpret_cast<LPCSTR>(&ConfigureFromEnvironment), &self);
}

void SaveConfiguredFlash() {
  const std::optional<v7sim::Options>& options = Configured();
  if (!options || !options->flash) {
    return;
  }
  // At process end the hub's other threads are gone, perhaps holding its lock.
  std::unique_lock<std::recursive_mutex> lock(HubMutex(), std::try_to_lock);
  for (size_t i = 0; i < hub().boards.size(); ++i) {
    const std::string path = v7sim::WithNumber(*options->flash, static_cast<int>(i + 1));
    if (!hub().boards[i]->board->SaveFlash(path)) {
      std::fprintf(stderr, "v7sim: cannot write the flash file '%s'\n", path.c_str());
    }
  }
}

}  // namespace standin

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_DETACH) {
    standin::SaveConfiguredFlash();
  }
  return TRUE;
}
