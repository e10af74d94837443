#include "SimOptions.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>

namespace v7sim {
namespace {

// A whole number in decimal or 0x-hex, within [low, high].
std::optional<unsigned long> Number(const std::string& text, unsigned long low,
                                    unsigned long high) {
  if (text.empty() || text[0] == '-' || text[0] == '+' || text[0] == ' ') {
    return std::nullopt;
  }
  errno = 0;
  char* end = nullptr;
  const unsigned long v = std::strtoul(text.c_str(), &end, 0);
  if (errno != 0 || *end != '\0' || v < low || v > high) {
    return std::nullopt;
  }
  return v;
}

std::vector<std::string> Split(const std::string& text, char sep, size_t parts) {
  std::vector<std::string> out;
  size_t start = 0;
  while (out.size() + 1 < parts) {
    const size_t at = text.find(sep, start);
    if (at == std::string::npos) {
      break;
    }
    out.push_back(text.substr(start, at - start));
    start = at + 1;
  }
  out.push_back(text.substr(start));
  return out;
}

std::optional<vboard::Range> ParseRange(const std::string& text, std::string* error) {
  const std::vector<std::string> p = Split(text, ':', 4);
  if (p.size() != 4) {
    *error = "--range wants START:END:KIND:NAME, got '" + text + "'";
    return std::nullopt;
  }
  constexpr unsigned long kWordSpace = 0xFFFF0000ul;  // the table carries upper 16 bits
  const auto start = Number(p[0], 0, kWordSpace);
  const auto end = Number(p[1], 0, kWordSpace);
  const auto kind = Number(p[2], 0, 0xFFFF);
  if (!start || !end || !kind) {
    *error = "--range '" + text + "': START and END are word addresses, KIND a number up to 65535";
    return std::nullopt;
  }
  if (*start % 0x10000 != 0 || *end % 0x10000 != 0 || *end < *start) {
    *error = "--range '" + text + "': START and END must be multiples of 0x10000 with END >= START";
    return std::nullopt;
  }
  if (p[3].size() > 12) {
    *error = "--range '" + text + "': NAME has at most 12 characters";
    return std::nullopt;
  }
  return vboard::Range{static_cast<uint32_t>(*start), static_cast<uint32_t>(*end),
                       static_cast<uint16_t>(*kind), p[3]};
}

std::optional<vboard::Fault> ParseFault(const std::string& text, std::string* error) {
  const size_t at = text.rfind('@');
  const auto exchange = at == std::string::npos
                            ? std::nullopt
                            : Number(text.substr(at + 1), 1, std::numeric_limits<uint32_t>::max());
  if (!exchange) {
    *error =
        "--fault wants KIND@EXCHANGE (EXCHANGE counts request frames from 1), got '" + text + "'";
    return std::nullopt;
  }
  std::string kind = text.substr(0, at);
  vboard::Fault fault;
  fault.exchange = static_cast<uint32_t>(*exchange);
  if (kind.rfind("status=", 0) == 0) {
    const auto status = Number(kind.substr(7), 0, 0xFFFF);
    if (!status) {
      *error = "--fault '" + text + "': status=N wants N up to 65535";
      return std::nullopt;
    }
    fault.kind = vboard::FaultKind::Status;
    fault.status = static_cast<uint16_t>(*status);
    return fault;
  }
  static const std::pair<const char*, vboard::FaultKind> kKinds[] = {
      {"fail-transfer", vboard::FaultKind::FailTransfer},
      {"unplug", vboard::FaultKind::Unplug},
      {"foreign-magic", vboard::FaultKind::ForeignMagic},
      {"short-response", vboard::FaultKind::ShortResponse},
      {"status", vboard::FaultKind::Status},
      {"bad-range-table", vboard::FaultKind::BadRangeTable},
  };
  for (const auto& [name, k] : kKinds) {
    if (kind == name) {
      fault.kind = k;
      return fault;
    }
  }
  *error = "--fault '" + text + "': unknown kind '" + kind + "'";
  return std::nullopt;
}

}  // namespace

std::string Usage() {
  return "Usage: v7sim [options] -- program [args...]\n"
         "Runs a program with virtual V7 boards attached on an emulated USB bus, and\n"
         "exits with the program's status.\n"
         "\n"
         "  --boards N              number of boards, 0 to 32 (default 1)\n"
         "  --layout 0|1            range-table layout (default 1)\n"
         "  --range S:E:KIND:NAME   a flash range: word addresses S and E (multiples of\n"
         "                          0x10000), content kind, name of up to 12 characters;\n"
         "                          repeat for several (default: firmware, soundbank and\n"
         "                          8 presets)\n"
         "  --chunk-words N         words per data chunk, 1 to 32767 (default 256)\n"
         "  --product S             product string\n"
         "  --serial S              serial number; %d is replaced by the board number\n"
         "                          (default VB0001, VB0002, ...)\n"
         "  --short-form            answer with the short response form\n"
         "  --flash FILE            keep each board's flash in FILE (loaded at start,\n"
         "                          saved at exit); %d is replaced by the board number and\n"
         "                          is required with several boards\n"
         "  --fault KIND@N          inject a fault into every board at request frame N:\n"
         "                          fail-transfer, unplug, foreign-magic, short-response,\n"
         "                          status=VALUE, bad-range-table; repeatable\n"
         "  --help                  show this text\n"
         "\n"
         "While the program runs, signal SIGUSR1 to v7sim plugs one more board and\n"
         "SIGUSR2 unplugs the last board still plugged (e.g. kill -USR1 <pid>).\n";
}

ParseResult Parse(const std::vector<std::string>& args) {
  Options o;
  std::string error;
  auto fail = [&](std::string message) { return ParseResult{std::nullopt, std::move(message)}; };
  size_t i = 0;
  for (; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--") {
      ++i;
      break;
    }
    if (a == "--help" || a == "-h") {
      o.help = true;
      return ParseResult{o, ""};
    }
    if (a == "--short-form") {
      o.shortForm = true;
      continue;
    }
    static const char* kWithValue[] = {"--boards",  "--layout", "--range", "--chunk-words",
                                       "--product", "--serial", "--flash", "--fault"};
    bool known = false;
    for (const char* name : kWithValue) {
      known = known || a == name;
    }
    if (!known) {
      return fail("unknown option '" + a + "'");
    }
    if (i + 1 >= args.size()) {
      return fail(a + " needs a value");
    }
    const std::string& v = args[++i];
    if (a == "--boards") {
      const auto n = Number(v, 0, kMaxBoards);
      if (!n) {
        return fail("--boards wants a number from 0 to 32, got '" + v + "'");
      }
      o.boards = static_cast<int>(*n);
    } else if (a == "--layout") {
      const auto n = Number(v, 0, 1);
      if (!n) {
        return fail("--layout wants 0 or 1, got '" + v + "'");
      }
      o.layout = static_cast<uint16_t>(*n);
    } else if (a == "--range") {
      auto r = ParseRange(v, &error);
      if (!r) {
        return fail(error);
      }
      o.ranges.push_back(*r);
    } else if (a == "--chunk-words") {
      // The chunk length in bytes travels in a 16-bit header field.
      const auto n = Number(v, 1, 0x7FFF);
      if (!n) {
        return fail("--chunk-words wants a number from 1 to 32767, got '" + v + "'");
      }
      o.chunkWords = static_cast<uint16_t>(*n);
    } else if (a == "--product") {
      o.product = v;
    } else if (a == "--serial") {
      o.serial = v;
    } else if (a == "--flash") {
      if (v.empty()) {
        return fail("--flash wants a file name");
      }
      o.flash = v;
    } else {
      auto f = ParseFault(v, &error);
      if (!f) {
        return fail(error);
      }
      o.faults.push_back(*f);
    }
  }
  o.command.assign(args.begin() + static_cast<long>(std::min(i, args.size())), args.end());
  if (o.command.empty()) {
    return fail("no program given: v7sim [options] -- program [args...]");
  }
  if (o.flash && o.boards > 1 && o.flash->find("%d") == std::string::npos) {
    return fail("--flash needs %d in the file name with several boards");
  }
  return ParseResult{o, ""};
}

std::string WithNumber(const std::string& pattern, int number) {
  std::string out;
  const std::string n = std::to_string(number);
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '%' && i + 1 < pattern.size() && pattern[i + 1] == 'd') {
      out += n;
      ++i;
    } else {
      out += pattern[i];
    }
  }
  return out;
}

vboard::BoardConfig BoardFor(const Options& options, int number) {
  vboard::BoardConfig c = vboard::DefaultConfig();
  if (!options.ranges.empty()) {
    c.ranges = options.ranges;
  }
  if (options.layout) {
    c.layout = *options.layout;
  }
  if (options.chunkWords) {
    c.chunkWords = *options.chunkWords;
  }
  if (options.product) {
    c.product = *options.product;
  }
  if (options.serial) {
    c.serial = WithNumber(*options.serial, number);
  } else {
    char serial[16];
    std::snprintf(serial, sizeof serial, "VB%04d", number);
    c.serial = serial;
  }
  c.shortForm = options.shortForm;
  c.faults = options.faults;
  return c;
}

bool PlugBoard(vboard::UsbBus& bus, const Options& options, int number, std::string* error) {
  if (number > kMaxBoards) {
    *error = "at most 32 boards";
    return false;
  }
  if (options.flash && number > 1 && options.flash->find("%d") == std::string::npos) {
    *error = "--flash needs %d in the file name for a second board";
    return false;
  }
  const int id = bus.Plug(BoardFor(options, number));
  if (!options.flash) {
    return true;
  }
  const std::string path = WithNumber(*options.flash, number);
  if (!std::ifstream(path)) {
    return true;  // a new file: the board starts erased
  }
  bool loaded = false;
  bus.WithBoard(id, [&](vboard::Board& b) { loaded = b.LoadFlash(path); });
  if (!loaded) {
    *error = "cannot load the flash file '" + path + "' (it does not fit the board's ranges)";
  }
  return loaded;
}

bool PlugBoards(vboard::UsbBus& bus, const Options& options, std::string* error) {
  for (int n = 1; n <= options.boards; ++n) {
    if (!PlugBoard(bus, options, n, error)) {
      return false;
    }
  }
  return true;
}

bool SaveBoards(vboard::UsbBus& bus, const Options& options, std::string* error) {
  if (!options.flash) {
    return true;
  }
  for (int n = 1; n <= bus.Count(); ++n) {
    const std::string path = WithNumber(*options.flash, n);
    bool saved = false;
    bus.WithBoard(n - 1, [&](vboard::Board& b) { saved = b.SaveFlash(path); });
    if (!saved) {
      *error = "cannot write the flash file '" + path + "'";
      return false;
    }
  }
  return true;
}

}  // namespace v7sim
