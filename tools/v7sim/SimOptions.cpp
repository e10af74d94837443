/*
 * Turns the command line of v7sim into checked Options, and Options into the configuration of a
 * numbered board. Parse rearranges the arguments, lets CLI11 fill a Given with raw text and has
 * Convert check and store the values; Answer then decides whether the program ends at once or goes
 * on. Usage sets up its parser through the same Describe, so the help text matches what is parsed.
 * BoardFor lays the options over the defaults of vboard, and the check for repeated serials
 * compares its results.
 */
#include "SimOptions.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <limits>

#include "v7/Version.h"

namespace v7sim {
namespace {

// A whole number in decimal (leading zeros are still decimal) or 0x-hex, within
// [low, high]; no sign, no spaces.
std::optional<unsigned long> Number(const std::string& text, unsigned long low,
                                    unsigned long high) {
  // More than two characters are required, so a bare "0x" is read as decimal, stops at the x and
  // is refused. "0x10" gives 16 and "010" gives 10.
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const char* first = text.data() + (hex ? 2 : 0);
  const char* last = text.data() + text.size();
  unsigned long v = 0;
  const auto [end, ec] = std::from_chars(first, last, v, hex ? 16 : 10);
  // Empty text has first equal to last, overflow sets ec, and trailing characters leave end short
  // of last. from_chars itself takes no leading space or plus sign, and no minus for an unsigned
  // type.
  if (first == last || ec != std::errc() || end != last || v < low || v > high) {
    return std::nullopt;
  }
  return v;
}

std::string Quoted(const std::string& option, const std::string& value) {
  return option + " '" + value + "'";
}

// Gives at most `parts` pieces, and the last keeps any further separators: "0:0x10000:1:a:b" in 4
// parts ends with "a:b", so a range name may contain colons. Empty text gives one empty piece.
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

// UTF-16 units the text becomes in a USB string descriptor: one per character, two
// for a character beyond U+FFFF.
size_t Utf16Units(const std::string& utf8) {
  size_t units = 0;
  for (size_t i = 0; i < utf8.size();) {
    const auto c = static_cast<uint8_t>(utf8[i]);
    // The lead byte tells how many bytes follow it. A two-byte letter counts as one unit, a
    // four-byte character as two because UTF-16 needs a surrogate pair. A stray continuation byte
    // counts as one.
    const size_t extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
    units += c >= 0xF0 ? 2 : 1;
    // Clamped, so that a character cut off at the end of the text does not carry the index past
    // it.
    i = std::min(utf8.size(), i + 1 + extra);
  }
  return units;
}

std::optional<vboard::Range> ParseRange(const std::string& text, std::string* error) {
  const std::string what = Quoted("--range", text);
  const std::vector<std::string> p = Split(text, ':', 4);
  // Fewer than three colons leave fewer pieces. The indexing below relies on there being exactly
  // four.
  if (p.size() != 4) {
    *error = what + ": wants START:END:KIND:NAME";
    return std::nullopt;
  }
  constexpr unsigned long kWordSpace = 0xFFFF0000ul;  // the table carries upper 16 bits
  const auto start = Number(p[0], 0, kWordSpace);
  const auto end = Number(p[1], 0, kWordSpace);
  const auto kind = Number(p[2], 0, 0xFFFF);
  if (!start || !end || !kind) {
    *error = what + ": START and END are word addresses, KIND a number up to 65535";
    return std::nullopt;
  }
  // END may equal START. 0x18000 is refused, as it leaves a remainder of 0x8000 that the upper 16
  // bits cannot carry.
  if (*start % 0x10000 != 0 || *end % 0x10000 != 0 || *end < *start) {
    *error = what + ": START and END must be multiples of 0x10000 with END >= START";
    return std::nullopt;
  }
  // The table holds 12 bytes of name and hosts read them as UTF-8, so a letter
  // outside ASCII takes two or more of them.
  if (p[3].size() > kMaxRangeNameBytes) {
    *error = what + ": NAME takes " + std::to_string(p[3].size()) +
             " bytes, the range table holds 12 (a letter outside ASCII takes 2 or more)";
    return std::nullopt;
  }
  // The bounds given to Number above make these casts lossless.
  return vboard::Range{static_cast<uint32_t>(*start), static_cast<uint32_t>(*end),
                       static_cast<uint16_t>(*kind), p[3]};
}

std::optional<vboard::Fault> ParseFault(const std::string& text, std::string* error) {
  const std::string what = Quoted("--fault", text);
  // Splits at the last @: "status=5@12" has it at index 8, which gives the kind "status=5" and
  // exchange 12. Without an @ the exchange stays empty and the text is refused.
  const size_t at = text.rfind('@');
  const auto exchange = at == std::string::npos
                            ? std::nullopt
                            : Number(text.substr(at + 1), 1, std::numeric_limits<uint32_t>::max());
  if (!exchange) {
    *error = what + ": wants KIND@EXCHANGE (EXCHANGE counts request frames from 1)";
    return std::nullopt;
  }
  std::string kind = text.substr(0, at);
  vboard::Fault fault;
  // Fits, because Number was limited to the range of uint32_t.
  fault.exchange = static_cast<uint32_t>(*exchange);
  // A prefix test; 7 is the length of "status=". With nothing after the equals sign, Number gets
  // empty text and refuses it.
  if (kind.rfind("status=", 0) == 0) {
    const auto status = Number(kind.substr(7), 0, 0xFFFF);
    if (!status) {
      *error = what + ": status=N wants N up to 65535";
      return std::nullopt;
    }
    fault.kind = vboard::FaultKind::Status;
    fault.status = static_cast<uint16_t>(*status);
    return fault;
  }
  // A bare "status" is found here too, and leaves fault.status at its default.
  static const std::pair<const char*, vboard::FaultKind> kKinds[] = {
      {"fail-transfer", vboard::FaultKind::FailTransfer},
      {"unplug", vboard::FaultKind::Unplug},
      {"foreign-magic", vboard::FaultKind::ForeignMagic},
      {"short-response", vboard::FaultKind::ShortResponse},
      {"status", vboard::FaultKind::Status},
      {"bad-range-table", vboard::FaultKind::BadRangeTable},
      {"fail-request", vboard::FaultKind::FailRequest},
      {"fail-continuation", vboard::FaultKind::FailContinuation},
  };
  for (const auto& [name, k] : kKinds) {
    if (kind == name) {
      fault.kind = k;
      return fault;
    }
  }
  *error = what + ": unknown kind '" + kind + "'";
  return std::nullopt;
}

// The options as the command line gives them; they are checked and converted after
// parsing, so that every message names the option and the value it got.
struct Given {
  // Empty text can mean an option left out or one given an empty value; Convert asks app.count to
  // tell them apart.
  std::string boards, layout, chunkWords, product, serial, flash, link, replay;
  std::vector<std::string> ranges, faults;
  bool shortForm = false;
  std::vector<std::string> command;
};

// CLI11 takes the argument after an option as its value even when it is "--".
std::string NotEndOfOptions(const std::string& value) {
  // For a CLI11 check an empty result means accepted, and other text is the error message.
  return value == "--" ? "a value is missing ('--' ends the options)" : "";
}

// Binds the options to the fields of g by reference, so g must live as long as app is used for
// parsing.
void Describe(CLI::App& app, Given& g) {
  app.description(
      "Runs a program with virtual V7 boards attached on an emulated USB bus, and\n"
      "exits with the program's status.");
  // The same options on Windows: a path such as /tmp/x is a value there too, not "/x".
  app.allow_windows_style_options(false);
  app.set_help_flag("-h,--help", "show this text and exit");
  app.set_version_flag("--version", VersionText(), "show the version and exit");
  app.get_formatter()->column_width(26);
  auto value = [&](const char* name, std::string& into, const char* type, const char* text) {
    // Given twice, the last one counts, as with most tools.
    app.add_option(name, into, text)
        ->type_name(type)
        ->check(NotEndOfOptions)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  };
  // Without the take-last policy of the single values, repeated options are collected in order.
  auto values = [&](const char* name, std::vector<std::string>& into, const char* type,
                    const char* text) {
    app.add_option(name, into, text)->type_name(type)->check(NotEndOfOptions);
  };
  value("--boards", g.boards, "N", "number of boards, 0 to 32 (default 1)");
  value("--layout", g.layout, "0|1", "range-table layout (default 1)");
  values("--range", g.ranges, "S:E:KIND:NAME",
         "a flash range: word addresses S and E (multiples\n"
         "of 0x10000), content kind, name of up to 12\n"
         "bytes (UTF-8); repeat for several (default:\n"
         "firmware, soundbank and 8 presets)");
  value("--chunk-words", g.chunkWords, "N", "words per data chunk, 1 to 32767 (default 256)");
  value("--product", g.product, "TEXT", "product string, up to 126 characters");
  value("--serial", g.serial, "TEXT",
        "serial number, up to 126 characters; %d is\n"
        "replaced by the board number (default VB0001,\n"
        "VB0002, ...)");
  app.add_flag("--short-form", g.shortForm, "answer with the short response form");
  value("--flash", g.flash, "FILE",
        "keep each board's flash in FILE: loaded at start\n"
        "(a missing file is a new board), saved at once\n"
        "and whenever a write sequence begins or ends;\n"
        "%d is replaced by the board number and is\n"
        "required with several boards");
  values("--fault", g.faults, "KIND@N",
         "inject a fault into every board at request\n"
         "frame N (counted from 1): fail-transfer (the\n"
         "answer is lost), fail-request (the request is\n"
         "lost), fail-continuation (the rest of a long\n"
         "answer is lost), unplug, foreign-magic,\n"
         "short-response, status=VALUE (any status\n"
         "word), bad-range-table; repeatable");
  value("--link", g.link, "fast|full|high",
        "bulk transfers as fast as the bus can (default),\n"
        "or at the pace of a full-speed (12 Mbit/s) or\n"
        "high-speed (480 Mbit/s) USB link of each board's\n"
        "own");
  value("--replay", g.replay, "FILE",
        "instead of virtual boards, boards that answer\n"
        "from a recording of v7ctl --record; the first\n"
        "request that differs from it is reported");
  app.add_option("program", g.command, "the program to run (after --) and its arguments")
      ->type_name("");
  // Once the first positional is seen, what follows is positional too, so options meant for the
  // program are not taken as options of v7sim.
  app.positionals_at_end();
  app.footer(
      "Numbers are decimal, or hexadecimal with 0x. While the program runs, signal\n"
      "SIGUSR2 to v7sim unplugs the last board still plugged, and SIGUSR1 plugs an\n"
      "unplugged board back in, with its own serial and flash, or else one more\n"
      "board (e.g. kill -USR1 <pid>).\n"
      "\n"
      "Exit status: the program's own, or 128+N when signal N ended it; 1 when a\n"
      "board or its flash file could not be set up or saved, or when the program\n"
      "exited 0 but a replayed board saw a request that differs from the recording\n"
      "or fewer requests than it holds; 2 for a wrong command line; 127 when the\n"
      "program could not be started.");
}

// Checks and converts what the command line gave; false with a message.
bool Convert(const CLI::App& app, const Given& g, Options& o, std::string* error) {
  // Writes *error on failure, so callers only have to return false.
  auto number = [&](const char* option, const std::string& text, unsigned long low,
                    unsigned long high) -> std::optional<unsigned long> {
    const auto n = Number(text, low, high);
    if (!n) {
      *error = Quoted(option, text) + ": wants a number from " + std::to_string(low) + " to " +
               std::to_string(high);
    }
    return n;
  };
  // Options that were not given are left untouched in o, so its own defaults hold; for the
  // optional fields BoardFor then keeps the vboard default.
  if (app.count("--boards")) {
    const auto n = number("--boards", g.boards, 0, kMaxBoards);
    if (!n) {
      return false;
    }
    o.boards = static_cast<int>(*n);
  }
  if (app.count("--layout")) {
    const auto n = number("--layout", g.layout, 0, 1);
    if (!n) {
      return false;
    }
    o.layout = static_cast<uint16_t>(*n);
  }
  // The limit follows from two bytes per word: 32767 words make 65534 bytes, which fits in 16
  // bits, while 32768 would make 65536.
  if (app.count("--chunk-words")) {
    // The chunk length in bytes travels in a 16-bit header field.
    const auto n = number("--chunk-words", g.chunkWords, 1, 0x7FFF);
    if (!n) {
      return false;
    }
    o.chunkWords = static_cast<uint16_t>(*n);
  }
  // Needs no count check: an empty list stays empty, and BoardFor then keeps the default ranges.
  for (const std::string& text : g.ranges) {
    auto r = ParseRange(text, error);
    if (!r) {
      return false;
    }
    o.ranges.push_back(*r);
  }
  for (const std::string& text : g.faults) {
    auto f = ParseFault(text, error);
    if (!f) {
      return false;
    }
    o.faults.push_back(*f);
  }
  if (app.count("--product")) {
    // Measured in UTF-16 units, not bytes: 126 two-byte letters are 252 bytes and still pass.
    if (Utf16Units(g.product) > kMaxUsbStringUnits) {
      *error = Quoted("--product", g.product) + ": has more than 126 characters";
      return false;
    }
    o.product = g.product;
  }
  // Measured with the number 32 filled in, but stored as the pattern, since the number differs
  // from board to board.
  if (app.count("--serial")) {
    // The longest board number is two digits.
    if (Utf16Units(WithNumber(g.serial, kMaxBoards)) > kMaxUsbStringUnits) {
      *error = Quoted("--serial", g.serial) + ": has more than 126 characters";
      return false;
    }
    o.serial = g.serial;
  }
  if (app.count("--flash")) {
    // Reached by "--flash=", which EmptyValuesApart passes on as an empty value.
    if (g.flash.empty()) {
      *error = "--flash wants a file name";
      return false;
    }
    o.flash = g.flash;
  }
  if (app.count("--link")) {
    static const std::pair<const char*, vboard::UsbLinkSpeed> kLinks[] = {
        {"fast", vboard::UsbLinkSpeed::Unlimited},
        {"full", vboard::UsbLinkSpeed::Full},
        {"high", vboard::UsbLinkSpeed::High},
    };
    // Compares whole words with their case, so "Full" is refused. The result points into kLinks,
    // or to its end when nothing matched.
    const auto* found = std::find_if(std::begin(kLinks), std::end(kLinks),
                                     [&](const auto& each) { return g.link == each.first; });
    if (found == std::end(kLinks)) {
      *error = Quoted("--link", g.link) + ": wants fast, full or high";
      return false;
    }
    o.link = found->second;
  }
  if (app.count("--replay")) {
    if (g.replay.empty()) {
      *error = "--replay wants a file name";
      return false;
    }
    // The recording says what the boards are.
    for (const char* other : {"--boards", "--layout", "--range", "--chunk-words", "--product",
                              "--serial", "--short-form", "--flash", "--fault"}) {
      // Being given is enough to be refused, even with a value equal to the default. --link is not
      // in the list, so it can be combined with a recording.
      if (app.count(other)) {
        *error = std::string("--replay: the boards come from the recording; ") + other +
                 " does not apply";
        return false;
      }
    }
    o.replay = g.replay;
  }
  o.shortForm = g.shortForm;
  o.command = g.command;
  // Comes after the option checks, so a wrong value is reported before a missing program.
  if (o.command.empty()) {
    *error = "no program given: v7sim [options] -- program [args...]";
    return false;
  }
  // Looks at the final board count, not at whether --boards was given. Boards added later, while
  // the program runs, meet the same test in Rack::Plug.
  if (o.flash && o.boards > 1 && o.flash->find("%d") == std::string::npos) {
    *error = Quoted("--flash", *o.flash) + ": needs %d in the file name with several boards";
    return false;
  }
  return true;
}

// CLI11 reads "--opt=" as "--opt" followed by the next argument; an empty value is
// meant, which it takes as a separate empty argument.
std::vector<std::string> EmptyValuesApart(const std::vector<std::string>& args) {
  std::vector<std::string> out;
  bool options = true;
  for (const std::string& a : args) {
    // Turns false at the first "--" and stays so; the program's arguments after it pass through
    // unchanged.
    options = options && a != "--";
    // The equals sign must be the last character and the first of its kind: "--serial=" becomes
    // "--serial" and an empty argument, while "--serial=a=" is left whole. The size test leaves
    // out "--=", which has no name.
    if (options && a.size() > 3 && a.rfind("--", 0) == 0 && a.back() == '=' &&
        a.find('=') == a.size() - 1) {
      out.push_back(a.substr(0, a.size() - 1));
      out.emplace_back();
    } else {
      out.push_back(a);
    }
  }
  return out;
}

}  // namespace

std::string VersionText() {
  return "v7sim " V7_VERSION;
}

// A value is the exit status to end with; an empty result means the caller should go on and run
// the program. Errors go to stderr, requested help and version text to stdout, and warnings appear
// just when the run continues.
std::optional<int> Answer(const ParseResult& parsed, const char* helpNote) {
  if (!parsed.options) {
    std::fprintf(stderr, "v7sim: %s\nTry 'v7sim --help'.\n", parsed.error.c_str());
    return kExitUsage;
  }
  if (parsed.options->help) {
    std::fputs(Usage().c_str(), stdout);
    std::fputs(helpNote, stdout);
    return 0;
  }
  if (parsed.options->version) {
    std::printf("%s\n", VersionText().c_str());
    return 0;
  }
  for (const std::string& warning : parsed.warnings) {
    std::fprintf(stderr, "v7sim: warning: %s\n", warning.c_str());
  }
  return std::nullopt;
}

std::string Usage() {
  CLI::App app{"", "v7sim"};
  // Needed as the target of the bindings Describe makes; nothing is parsed into it here.
  Given g;
  Describe(app, g);
  return app.help();
}

ParseResult Parse(const std::vector<std::string>& args) {
  CLI::App app{"", "v7sim"};
  Given g;
  Describe(app, g);
  Options o;
  // Must happen before the reversal, while an option still stands ahead of the empty value put
  // after it.
  std::vector<std::string> reversed = EmptyValuesApart(args);
  std::reverse(reversed.begin(), reversed.end());  // CLI11 takes them last first
  // Help, version and leftover arguments are reported through classes derived from ParseError, so
  // their handlers must stand before the general one. Help and version return before Convert,
  // which would otherwise complain that no program was given.
  try {
    app.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    o.help = true;
    return ParseResult{o, "", {}};
  } catch (const CLI::CallForVersion&) {
    o.version = true;
    return ParseResult{o, "", {}};
  } catch (const CLI::ExtrasError&) {
    for (const std::string& extra : app.remaining()) {
      // Names the first leftover that is not the separator itself.
      if (extra != "--") {
        return ParseResult{std::nullopt, "unknown option '" + extra + "'", {}};
      }
    }
    return ParseResult{std::nullopt, "unexpected arguments", {}};
  } catch (const CLI::ParseError& e) {
    return ParseResult{std::nullopt, e.what(), {}};
  }
  std::string error;
  // app is still needed after parsing, because Convert asks it which options were given.
  if (!Convert(app, g, o, &error)) {
    return ParseResult{std::nullopt, error, {}};
  }
  ParseResult result{o, "", {}};
  // Starts at 2, since board 1 has no earlier board to clash with.
  for (int n = 2; n <= o.boards; ++n) {
    if (std::string w = DuplicateSerial(o, n); !w.empty()) {
      result.warnings.push_back(w);
      break;  // one pattern gives them all the same serial: once is enough
    }
  }
  return result;
}

// Compares board `number` with those before it and names the lowest match, or gives "" if there is
// none. With the serial "X", board 2 clashes with board 1; with "X%d" they are X1 and X2 and pass.
// A board without a serial is compared as if it were empty.
std::string DuplicateSerial(const Options& options, int number) {
  const std::string serial = BoardFor(options, number).serial.value_or("");
  for (int n = 1; n < number; ++n) {
    if (BoardFor(options, n).serial.value_or("") == serial) {
      return "boards " + std::to_string(n) + " and " + std::to_string(number) +
             " have the same serial '" + serial +
             "'; a program that picks a board by serial cannot tell them apart (put %d "
             "into --serial)";
    }
  }
  return "";
}

std::string WithNumber(const std::string& pattern, int number) {
  std::string out;
  const std::string n = std::to_string(number);
  for (size_t i = 0; i < pattern.size(); ++i) {
    // Replaces each %d and copies other percent signs: "b%d.bin" with 3 gives "b3.bin". There is
    // no escape, so "%%d" gives "%3". The pattern is not used as a printf format, so other
    // sequences in a file name are harmless.
    if (pattern[i] == '%' && i + 1 < pattern.size() && pattern[i + 1] == 'd') {
      out += n;
      ++i;
    } else {
      out += pattern[i];
    }
  }
  return out;
}

// Depends on nothing but its arguments, so a board plugged in again under its number gets the same
// serial and settings as before.
vboard::BoardConfig BoardFor(const Options& options, int number) {
  vboard::BoardConfig c = vboard::DefaultConfig();
  // Ranges from the command line replace the default table as a whole; they are not added to it.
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
    // Pads to four digits: board 7 becomes VB0007. The buffer holds the prefix, any int and the
    // terminating zero.
    std::snprintf(serial, sizeof serial, "VB%04d", number);
    c.serial = serial;
  }
  c.shortForm = options.shortForm;
  // The same list goes to each board, and exchange numbers in it are not adjusted for the board
  // number.
  c.faults = options.faults;
  return c;
}

}  // namespace v7sim
