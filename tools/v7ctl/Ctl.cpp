/*
 * Runs the v7ctl command line. Run parses the arguments into Options, opens the boards into a
 * Session and passes both to one command function, whose result becomes the exit code; inspect and
 * udev-rule need no board and finish earlier. An upload, verification or removal gives each chosen
 * board a Job with its own thread and its own copy of the App. Work fills in the Job's outcome and
 * sets done last, while the main thread shows progress, passes on Ctrl-C, joins the threads and
 * turns each outcome into a message. Text and JSON lines go through one Out.
 */
#include "Ctl.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>
#include <thread>

#include "Tap.h"
#include "app.h"
#include "choice.h"
#include "file_service.h"
#include "inspection.h"
#include "slot_table.h"
#include "status.h"
#include "transfer.h"
#include "v7/Version.h"

namespace v7ctl {

using json = nlohmann::json;

namespace {

// OpenBoards compares the end of each skip reason with this text. If the wording of the reasons
// changed, a denied board would give exit code 3 instead of 4, and the hint below would not be
// shown.
constexpr const char* kPermissionSuffix = "permission denied";
constexpr const char* kPermissionHint =
    "Access to the board's USB device was denied. The udev rule that the packages install "
    "lets the user at the machine open V7 boards. Built from source, install it and the "
    "probe it runs with\n"
    "  v7ctl udev-rule | sudo tee /etc/udev/rules.d/70-v7-boards.rules\n"
    "  sudo install -m 755 BUILD/packaging/udev/v7-board-probe /usr/lib/udev/\n"
    "  sudo udevadm control --reload-rules && sudo udevadm trigger\n"
    "(BUILD is the build folder), then plug the board in again.";

// The footer of --help. It is written by hand, so a change to the exit codes returned below has to
// be repeated here.
constexpr const char* kExitCodes =
    "Exit codes:\n"
    "  0  success\n"
    "  1  the USB layer could not be initialised, or another failure\n"
    "  2  bad command line\n"
    "  3  no board, no such board, or several boards and no choice\n"
    "  4  a board was seen but access to it was denied\n"
    "  5  the file cannot be read, or is of no known kind\n"
    "  6  no such slot, or the slot does not take this action or file\n"
    "  7  the board stopped answering, or the upload broke off\n"
    "  8  the slot failed verification (its content was removed)\n"
    "  9  interrupted by Ctrl-C\n"
    "With --all, the exit code is that of the first board (in board order) that failed.\n"
    "Numbers are decimal (a leading 0 too), or hexadecimal with 0x.";

// For text output, where a missing string is shown as nothing.
std::string Str(const char* s) {
  return s != nullptr ? s : "";
}

// For JSON output: a missing string becomes null, so that a script can tell it from an empty one.
json Text(const char* s) {
  return s != nullptr ? json(s) : json();
}

// Board texts may hold bytes that are not UTF-8; they are replaced, never thrown at.
std::string Dump(const json& j) {
  // The indent of -1 keeps each object on one line, which makes the output JSON lines. The false
  // leaves valid UTF-8 as it is instead of escaping it.
  return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Filled by the parser in Run. Board and slot numbers stay text until ParseNumber reads them, so
// that its rules apply (010 is 10) and messages can quote what was typed.
struct Options {
  std::string command;
  std::string boardText;
  std::optional<std::string> serial;
  bool all = false;
  bool json = false;
  std::string record;
  std::string file;
  std::string slotText;
  // 0 until Run has read slotText. CommandAction refuses 0 before it computes the row as slot - 1.
  uint32_t slot = 0;  // 1-based
  bool verify = false;
  std::vector<std::string> args;
};

// What goes to the two streams: text for people, or JSON lines on standard output.
class Out {
 public:
  Out(const Env& env, bool json) : env_(env), json_(json) {}

  bool Json() const { return json_; }
  void Line(const std::string& text) {
    std::lock_guard<std::mutex> lock(mu_);
    *env_.out << text << '\n';
    // Flushed after each line, so that a script reading from a pipe gets an event when it happens
    // and not when a buffer fills.
    env_.out->flush();
  }
  void Event(const json& j) {
    std::lock_guard<std::mutex> lock(mu_);
    *env_.out << Dump(j) << '\n';
    env_.out->flush();
  }
  // Reports a failure and returns its exit code.
  int Error(int code, const std::string& message) {
    std::lock_guard<std::mutex> lock(mu_);
    // With --json the failure is told twice: as an event on standard output and as text on
    // standard error.
    if (json_) {
      *env_.out << Dump({{"event", "error"}, {"exit", code}, {"message", message}}) << '\n';
      env_.out->flush();
    }
    *env_.err << "v7ctl: " << message << '\n';
    env_.err->flush();
    return code;
  }
  void Note(const std::string& message) {
    std::lock_guard<std::mutex> lock(mu_);
    *env_.err << message << '\n';
    env_.err->flush();
  }
  // Hands out the stream without the lock. It is used for the progress bars, which the main thread
  // draws; the workers in Work write no output.
  std::ostream& Err() { return *env_.err; }

 private:
  // A reference, so the Env must outlive this object.
  const Env& env_;
  bool json_;
  std::mutex mu_;
};

// ---- Boards --------------------------------------------------------------------------

struct Session {
  App app{};
  std::unique_ptr<Recorder> recorder;
  // Two lists of equal length: entry i of the second says whether reason i was a denied access.
  std::vector<std::string> skipped;
  std::vector<bool> skippedForPermission;

  // Runs before the members are destroyed, so the recorder, to which the taps hold a plain
  // pointer, still exists while the devices are let go.
  ~Session() { refresh_devices(&app, nullptr); }
};

json BoardJson(const App& app, uint8_t b) {
  LumoRpc::UsbDevice* d = app.devices[b];
  // Indexes count from 0 inside the program, while the number shown is the one that --board takes,
  // from 1.
  return {{"number", b + 1},
          {"count", app.board_count},
          {"product", Text(d->GetProduct())},
          {"serial", Text(d->GetSerialNumber())},
          {"bus", d->GetBusNumber()},
          {"port", Text(d->GetPortPath())}};
}

// "1/2: V7 Virtual Board (serial VB0001)", as the manager's list names it.
std::string BoardLabel(const App& app, uint8_t b) {
  char entry[48];
  LumoRpc::UsbDevice* d = app.devices[b];
  board_entry_text(b, app.board_count, d->GetProduct(), entry);
  std::string label = entry;
  if (d->GetSerialNumber() != nullptr) {
    label += std::string(" (serial ") + d->GetSerialNumber() + ")";
  }
  return label;
}

// Each entry starts with a line break, so the list can be put straight behind a message that ends
// in a colon.
std::string BoardList(const App& app) {
  std::string text;
  for (uint8_t b = 0; b < app.board_count; ++b) {
    text += "\n  " + BoardLabel(app, b);
  }
  return text;
}

bool AnySkippedForPermission(const Session& s) {
  return std::find(s.skippedForPermission.begin(), s.skippedForPermission.end(), true) !=
         s.skippedForPermission.end();
}

// Opens every board, through taps (and the recorder when there is one).
int OpenBoards(const Options& o, const Env& env, Out& out, Session& s) {
  // The recording is opened before the USB layer, so an unwritable file is reported before any
  // board is touched. Its first line holds the version and the arguments of the session.
  if (!o.record.empty()) {
    s.recorder = std::make_unique<Recorder>(o.record);
    if (!s.recorder->IsOpen()) {
      return out.Error(kFile, "--record " + o.record + ": cannot write the file");
    }
    s.recorder->Write(
        Dump({{"type", "session"}, {"tool", "v7ctl"}, {"version", V7_VERSION}, {"args", o.args}}));
  }
  LumoRpc* link = env.openLink ? env.openLink() : nullptr;
  if (link == nullptr) {
    return out.Error(kFailure, "the USB layer could not be initialised");
  }
  // Without a tap, nothing else takes over the link, so it is released here. With one,
  // refresh_devices gets the tap in place of the link, and every board is reached through it.
  auto* tap = new (std::nothrow) TapRpc(link, s.recorder.get());
  if (tap == nullptr) {
    link->Release();
    return out.Error(kFailure, "out of memory");
  }
  refresh_devices(&s.app, tap);
  // The number of skipped boards is not known beforehand; the first null reason ends the list.
  for (uint32_t i = 0;; ++i) {
    const char* reason = SkipReason(s.app.enumerator, i);
    if (reason == nullptr) {
      break;
    }
    const std::string r = reason;
    s.skipped.push_back(r);
    // The length is checked first, since for a shorter reason the subtraction would wrap and
    // compare would throw. "1-2: permission denied" has 22 characters and the suffix 17, so the
    // comparison starts at character 5.
    s.skippedForPermission.push_back(r.size() >= std::strlen(kPermissionSuffix) &&
                                     r.compare(r.size() - std::strlen(kPermissionSuffix),
                                               std::string::npos, kPermissionSuffix) == 0);
  }
  return kOk;
}

void ReportSkipped(const Session& s, Out& out) {
  for (size_t i = 0; i < s.skipped.size(); ++i) {
    if (out.Json()) {
      out.Event({{"event", "skipped"},
                 {"reason", s.skipped[i]},
                 {"permission", static_cast<bool>(s.skippedForPermission[i])}});
    } else {
      out.Line("Not opened: " + s.skipped[i]);
    }
  }
  // The hint comes once, after all reasons, and on standard error, so that it does not mix with
  // JSON lines.
  if (AnySkippedForPermission(s)) {
    out.Note(kPermissionHint);
  }
}

// The boards the options choose; empty with *code set when there is none to take.
std::vector<uint8_t> ChooseBoards(const Options& o, Session& s, Out& out, int* code) {
  // The indexes returned count from 0 and rise, which makes the "board order" that decides the
  // exit code of --all.
  const App& app = s.app;
  std::vector<uint8_t> chosen;
  *code = kOk;
  // The reasons for skipped boards become part of the message. One denied access is enough to make
  // the exit code 4 instead of 3.
  if (app.board_count == 0) {
    std::string why;
    for (const std::string& r : s.skipped) {
      why += "\n  not opened: " + r;
    }
    if (AnySkippedForPermission(s)) {
      *code = out.Error(kPermission, "no V7 board could be opened" + why);
      out.Note(kPermissionHint);
    } else {
      *code = out.Error(kNoBoard, "no V7 board found" + why);
    }
    return chosen;
  }
  if (!o.boardText.empty()) {
    // Run has checked only that this is a number. Whether the board exists is known only now, so
    // --board 0 ends here with exit code 3 and not 2.
    const auto n = ParseNumber(o.boardText, 1, app.board_count);
    if (!n) {
      *code =
          out.Error(kNoBoard, "--board " + o.boardText + ": no such board; " +
                                  std::to_string(app.board_count) + " attached:" + BoardList(app));
      return chosen;
    }
    chosen.push_back(static_cast<uint8_t>(*n - 1));
  } else if (o.serial) {
    for (uint8_t b = 0; b < app.board_count; ++b) {
      if (Str(app.devices[b]->GetSerialNumber()) == *o.serial) {
        chosen.push_back(b);
      }
    }
    if (chosen.empty()) {
      *code =
          out.Error(kNoBoard, "--serial " + *o.serial + ": no board has this serial number; " +
                                  std::to_string(app.board_count) + " attached:" + BoardList(app));
    } else if (chosen.size() > 1) {
      // A serial number shared by several boards does not settle which one is meant, so none is
      // taken, not even the first.
      chosen.clear();
      *code = out.Error(kNoBoard, "--serial " + *o.serial +
                                      ": several boards have this serial number; choose one "
                                      "with --board N:" +
                                      BoardList(app));
    }
  } else if (o.all || app.board_count == 1) {
    // Reached with --all, or without a choice when just one board is attached. Several boards
    // without a choice are an error, so that a command does not act on a board nobody named.
    for (uint8_t b = 0; b < app.board_count; ++b) {
      chosen.push_back(b);
    }
  } else {
    *code = out.Error(kNoBoard, std::to_string(app.board_count) +
                                    " boards are attached; choose one with --board N, "
                                    "--serial S, or all with --all:" +
                                    BoardList(app));
  }
  return chosen;
}

// ---- Slot table ----------------------------------------------------------------------

json SlotJson(const App& app, uint32_t row) {
  // continued_from is a slot number counted from 1, or 0 for a slot that does not continue another
  // one; row counts from 0.
  const _slot_t& s = app.slots[row];
  return {{"number", row + 1},
          {"name", s.name},
          {"type", Text(slot_type_text(s.type))},
          {"type_code", s.type},
          {"max_size", s.size_text},
          {"size", s.size},
          {"content", s.content},
          {"version", s.version},
          {"continued_from", s.continued_from},
          {"start", s.start},
          {"end", s.end},
          {"content_length", s.content_length}};
}

// Widths count characters and not bytes, so names with accents keep the columns straight. Text
// that is too wide is returned whole, not cut.
std::string Pad(const std::string& text, size_t width, cell_align align) {
  const size_t w = TextWidth(text);
  if (w >= width) {
    return text;
  }
  const size_t room = width - w;
  switch (align) {
    case cell_align::right:
      return std::string(room, ' ') + text;
    case cell_align::center:
      // An odd space goes to the right: "V7" in a width of 5 leaves 3 spaces, 1 before and 2
      // after.
      return std::string(room / 2, ' ') + text + std::string(room - room / 2, ' ');
    default:
      return text + std::string(room, ' ');
  }
}

// The table as the manager's window shows it: its six columns, aligned as there.
std::vector<std::string> SlotTableLines(const App& app) {
  static const char* const heads[6] = {"#", "Name", "Type", "Max size", "Content", "Version"};
  const uint32_t rows = slot_row_count(&app);
  // Row 0 holds the headings, so row r of the board is stored at r + 1.
  std::vector<std::vector<std::string>> cells(rows + 1);
  std::vector<cell_align> aligns(6, cell_align::left);
  size_t widths[6] = {};
  for (uint32_t c = 0; c < 6; ++c) {
    cells[0].push_back(heads[c]);
    widths[c] = TextWidth(heads[c]);
  }
  for (uint32_t r = 0; r < rows; ++r) {
    for (uint32_t c = 0; c < 6; ++c) {
      const cell_t cell = slot_cell_data_for(&app, c, r);
      cells[r + 1].push_back(Str(cell.text));
      // The alignment comes with each cell, and the last row's is kept for the whole column,
      // heading included. A table without rows keeps its headings at the left.
      aligns[c] = cell.align;
      widths[c] = std::max(widths[c], TextWidth(cells[r + 1].back()));
    }
  }
  std::vector<std::string> lines;
  for (uint32_t r = 0; r <= rows; ++r) {
    std::string line;
    for (uint32_t c = 0; c < 6; ++c) {
      line += (c == 0 ? "" : "  ") + Pad(cells[r][c], widths[c], aligns[c]);
    }
    // Padding of the last column would leave spaces at the end of the line; they are taken off.
    while (!line.empty() && line.back() == ' ') {
      line.pop_back();
    }
    lines.push_back(line);
  }
  return lines;
}

// Unlike the other commands, it takes every board when none is chosen, so several boards without a
// choice are no error here. ChooseBoards is asked only when --board or --serial was given.
int CommandList(const Options& o, Session& s, Out& out) {
  std::vector<uint8_t> chosen;
  int code = kOk;
  if (!o.boardText.empty() || o.serial) {
    chosen = ChooseBoards(o, s, out, &code);
    if (code != kOk) {
      return code;
    }
  } else {
    for (uint8_t b = 0; b < s.app.board_count; ++b) {
      chosen.push_back(b);
    }
  }
  std::vector<std::vector<std::string>> rows = {
      {"#", "Product", "Serial", "Bus", "Port", "Firmware", "Version", "Slots"}};
  for (uint8_t b : chosen) {
    LumoRpc::UsbDevice* d = s.app.devices[b];
    char name[64];
    char version[8];
    // When this is false, name and version must not be read; below they are replaced by null or by
    // empty cells.
    const bool info = read_device_info(d, name, version);
    LumoRpc::LumoProgrammer* p = s.app.programmers[b];
    // As many rows as the table shows; -1 for a board without a range table.
    const int64_t slots = p != nullptr ? std::min(p->GetRangeCount(), MAX_SLOTS) : -1;
    if (out.Json()) {
      json j = BoardJson(s.app, b);
      j["event"] = "board";
      j["firmware"] = info ? json{{"name", name}, {"version", version}} : json();
      j["slots"] = slots >= 0 ? json(slots) : json();
      out.Event(j);
    } else {
      // A bus number of 0 leaves the cell blank, while the JSON form gives the number as it is.
      rows.push_back({std::to_string(b + 1), d->GetProduct() ? d->GetProduct() : "(null)",
                      Str(d->GetSerialNumber()),
                      d->GetBusNumber() != 0 ? std::to_string(d->GetBusNumber()) : "",
                      Str(d->GetPortPath()), info ? name : "", info ? version : "",
                      slots >= 0 ? std::to_string(slots) : "no table"});
    }
  }
  if (!out.Json()) {
    if (chosen.empty()) {
      out.Line("No V7 board found.");
    } else {
      // The widths are taken over all rows first, so lines can be written only once every board
      // has been read.
      std::vector<size_t> widths(rows[0].size(), 0);
      for (const auto& row : rows) {
        for (size_t c = 0; c < row.size(); ++c) {
          widths[c] = std::max(widths[c], TextWidth(row[c]));
        }
      }
      for (const auto& row : rows) {
        std::string line;
        for (size_t c = 0; c < row.size(); ++c) {
          line += (c == 0 ? "" : "  ") +
                  Pad(row[c], widths[c], c == 0 || c == 7 ? cell_align::right : cell_align::left);
        }
        while (!line.empty() && line.back() == ' ') {
          line.pop_back();
        }
        out.Line(line);
      }
    }
  }
  ReportSkipped(s, out);
  // Skipped boards decide the exit code even when others were listed: 4 if one was denied,
  // otherwise 3 for any skipped board or when no board is open at all.
  if (AnySkippedForPermission(s)) {
    return kPermission;
  }
  return s.skipped.empty() && s.app.board_count > 0 ? kOk : kNoBoard;
}

int CommandSlots(const Options& o, Session& s, Out& out) {
  int code = kOk;
  // When no board can be chosen the list is empty, so the loop does not run and the code set here
  // is returned.
  const std::vector<uint8_t> chosen = ChooseBoards(o, s, out, &code);
  for (uint8_t b : chosen) {
    char name[64];
    char version[8];
    const bool info = read_device_info(s.app.devices[b], name, version);
    // Replaces the one slot table in the session's App, so a board's table has to be written out
    // before the next board is read.
    fill_slots_for(&s.app, b);
    // Asked after the table was read, since the board may have stopped answering while it was.
    const bool table = s.app.programmers[b] != nullptr && s.app.devices[b]->IsConnected();
    if (out.Json()) {
      json rows = json::array();
      for (uint32_t r = 0; r < slot_row_count(&s.app); ++r) {
        rows.push_back(SlotJson(s.app, r));
      }
      out.Event({{"event", "slots"},
                 {"board", BoardJson(s.app, b)},
                 {"firmware", info ? json{{"name", name}, {"version", version}} : json()},
                 {"slots", rows}});
    } else {
      if (b != chosen.front()) {
        out.Line("");
      }
      out.Line("Board " + BoardLabel(s.app, b));
      out.Line(std::string("Firmware: ") + (info ? std::string(name) + " " + version : ""));
      for (const std::string& line : SlotTableLines(s.app)) {
        out.Line(line);
      }
    }
    // A board without a table does not end the loop. The first one is reported and sets the exit
    // code, and the boards after it are still shown.
    if (!table && code == kOk) {
      code = out.Error(kTransfer, "board " + BoardLabel(s.app, b) + " gave no slot table");
    }
  }
  return code;
}

// ---- Files ---------------------------------------------------------------------------

std::string FileProblem(uint32_t code) {
  // Outcome also passes upload results here. Codes without a text of their own get the general
  // one, and Outcome prints the number beside it.
  switch (code) {
    case FILE_NO_PATH:
      return "no such folder";
    case FILE_NO_FILE:
      return "no such file";
    case FILE_NAME_TOO_LONG:
      return "name too long";
    case FILE_NO_ACCESS:
      return "access denied, or not a file";
    case FILE_LOCKED:
      return "in use by another program";
    default:
      return "cannot be read";
  }
}

// Inspects the file as the manager does; false (with the error reported) when it
// cannot be opened.
bool Inspect(const std::string& path, inspection_t* f, Out& out, int* code) {
  inspect_path(path.c_str(), f);
  if (f->opened) {
    return true;
  }
  // The inspection says only that the file could not be opened, so it is opened once more for the
  // reason. FILE_OTHER stands ready in case that second attempt sets none.
  uint32_t why = FILE_OTHER;
  file_t* probe = file_open_read(path.c_str(), &why);
  file_close(&probe);
  *code = out.Error(kFile, path + ": " + FileProblem(why));
  return false;
}

json FileJson(const std::string& path, const inspection_t& f) {
  return {{"path", path},        {"type", f.type_text},      {"type_code", f.type},
          {"size", f.size},      {"size_text", f.size_text}, {"name", f.name},
          {"version", f.version}};
}

int CommandInspect(const Options& o, Out& out) {
  inspection_t f{};
  int code = kOk;
  if (!Inspect(o.file, &f, out, &code)) {
    return code;
  }
  if (out.Json()) {
    json j = FileJson(o.file, f);
    j["event"] = "file";
    out.Event(j);
  } else {
    out.Line(std::string("Type:    ") + f.type_text);
    out.Line(std::string("Size:    ") + f.size_text + " (" + std::to_string(f.size) + " bytes)");
    out.Line(std::string("Name:    ") + f.name);
    out.Line(std::string("Version: ") + f.version);
  }
  // Shown as the manager shows it, and told apart by the exit code for a script.
  return f.type == TYPE_NONE ? kFile : kOk;
}

// ---- Upload, verify, remove ----------------------------------------------------------

enum class Action { upload, verify, remove };

// These words are also the event names of the JSON output, so scripts depend on them.
const char* ActionName(Action a) {
  switch (a) {
    case Action::upload:
      return "upload";
    case Action::verify:
      return "verify";
    default:
      return "remove";
  }
}

// "slot 4 (Preset 1)"
std::string SlotLabel(const App& app, uint32_t row) {
  return "slot " + std::to_string(row + 1) + " (" + app.slots[row].name + ")";
}

// Opens a board of the session again after its connection latched. The session's App
// owns every device-link object; the factory serves one thread at a time, so the
// workers of --all take turns.
class Reopener {
 public:
  explicit Reopener(App* session) : session_(session) {}
  // Opens `board` again into the session's entry and gives the job's App the new
  // objects; true when the board answered to its identity again.
  bool Reopen(App* job, uint8_t board) {
    std::lock_guard<std::mutex> lock(mu_);
    const bool reached = reopen_board(session_, board);
    // Copied whether or not the board was reached: the session may have replaced its objects
    // either way, and the job must not go on using the old pointers.
    job->devices[board] = session_->devices[board];
    job->programmers[board] = session_->programmers[board];
    job->reopened_from[board] = session_->reopened_from[board];
    return reached;
  }

 private:
  App* session_;
  std::mutex mu_;
};

// One board's part of an action. Each job has a copy of the session's App that shares
// its device-link objects but keeps its own slot table, so that the workers of --all
// each touch only their own board. While the workers run, the main thread reads only
// what the job holds: a worker may open its board again, which replaces the
// session's objects of that board.
struct Job {
  uint8_t board = 0;
  uint8_t slot = 0;        // 0-based
  std::string label;       // "slot 4 (Preset 1)", as the table showed it before the action
  std::string boardLabel;  // the board as BoardLabel names it, taken before the action
  json boardJson;
  App app{};
  uint64_t totalBytes = 0;  // what the upload writes, in whole blocks
  _upload_t upload{};
  std::thread thread;
  // The main thread polls this. The plain outcome fields below are read only after the thread has
  // been joined.
  std::atomic<bool> done{false};
  // Flash data written by the upload so far, kept by the worker after every exchange.
  std::atomic<uint64_t> written{0};
  // What the upload had written when it ended, before any removal: the progress shown
  // after the end. Unset (all ones) while it runs.
  std::atomic<uint64_t> uploaded{UINT64_MAX};
  bool tapped = false;  // the connection counts what it writes

  // Outcome, written by the worker before done.
  uint32_t result = 0;
  // True when a verification was run, not when it passed; verifyResult has a meaning only then,
  // and 0 there means passed.
  bool verified = false;
  uint32_t verifyResult = 0;
  bool removed = false;
  bool reached = true;  // false: the connection latched and the board was not found again
  bool connected = true;
  // No real percentage equals -1, so the first tick reports an event even at 0 percent.
  int lastPercent = -1;
};

// The manager's file service holds a file exclusively while it uploads it, so the
// workers of --all each upload their own copy, under the same name (a preset carries
// its file name into the board) in a folder of its own.
class FileCopies {
 public:
  ~FileCopies() {
    // The form with an error code is used so that a folder that cannot be removed does not throw
    // out of a destructor.
    std::error_code ignored;
    for (const auto& dir : dirs_) {
      std::filesystem::remove_all(dir, ignored);
    }
  }
  // The path of a new copy of `path`; empty when it cannot be made.
  std::string Make(const std::string& path) {
    std::error_code error;
    const auto base = std::filesystem::temp_directory_path(error);
    if (error) {
      return "";
    }
    static std::atomic<uint32_t> serial{0};
    std::random_device random;
    const auto dir =
        base / ("v7ctl-" + std::to_string(random()) + "-" + std::to_string(serial.fetch_add(1)));
    // Also false when the folder already exists, so a copy is not put into a folder that something
    // else made.
    if (!std::filesystem::create_directory(dir, error)) {
      return "";
    }
    // Noted before the copying, so the folder is removed even when the copy fails.
    dirs_.push_back(dir);
    const auto copy = dir / std::filesystem::path(path).filename();
    if (!std::filesystem::copy_file(path, copy, error)) {
      return "";
    }
    return copy.string();
  }

 private:
  std::vector<std::filesystem::path> dirs_;
};

// The Upload rule and the action row, checked with the manager's own rule on the
// remembered choice; "" when allowed, otherwise why not.
std::string Refusal(Action action, const App& app, uint32_t row, const std::string& path,
                    const inspection_t& f) {
  const _slot_t& s = app.slots[row];
  uint8_t type = TYPE_NONE;
  uint64_t size = 0;
  // These calls belong together: slot_choice fetches the slot's type and size, choice_update
  // stores them with the file's, and the two enabled functions take no arguments and answer from
  // that stored choice. Since the choice is shared, this runs on the main thread before any worker
  // starts.
  slot_choice(&app, row, &type, &size);
  // Verify and remove have no file, so the rule is given no type and a size of 0.
  const uint8_t fileType = action == Action::upload ? f.type : TYPE_NONE;
  const uint64_t fileSize = action == Action::upload ? f.size : 0;
  choice_update(&type, &size, &fileType, &fileSize);
  const bool allowed =
      action == Action::upload ? choice_upload_enabled() : choice_actions_enabled();
  if (allowed) {
    return "";
  }
  // The rule has already refused. What follows only finds the words for it, and the first reason
  // that fits is the one given.
  const std::string slot = SlotLabel(app, row);
  if (s.continued_from != 0) {
    return slot + " holds the rest of the content of slot " + std::to_string(s.continued_from) +
           "; act on slot " + std::to_string(s.continued_from);
  }
  if (s.size == 0) {
    return slot + " is read-only (ROM)";
  }
  if (s.type == TYPE_NONE) {
    return slot + " has no content type";
  }
  if (f.type != s.type) {
    return path + " is " + file_kind_text(f.type) + "; " + slot + " takes " +
           slot_kind_text(s.type);
  }
  return path + " (" + std::to_string(f.size) + " bytes) does not fit " + slot + " (" +
         std::to_string(s.size) + " bytes)";
}

// What a task's result asks of its slot, as the manager does it: a latched connection
// is opened again first, so that a half-written or failed slot can still be cleared.
// True when the slot was cleared.
bool clear_slot(Job* job, Reopener& reopener, after_task after) {
  // False here means that nothing was cleared because nothing needed it; Outcome mentions clearing
  // only for results where it matters.
  if (after == after_task::keep) {
    return false;
  }
  if (after == after_task::reopen_then_clear && !reopener.Reopen(&job->app, job->board)) {
    // Lets Outcome tell a board that is gone from a slot that could not be cleared, and advise
    // running remove later.
    job->reached = false;
    return false;
  }
  // After a reopening, job->app already holds the new objects, because Reopen copied them there.
  return remove_slot_content(&job->app, job->board, job->slot) == REMOVE_OK;
}

// Runs on the job's own thread and writes only to the job; the session is touched through the
// Reopener alone.
void Work(Action action, bool verifyAfter, Job* job, Reopener& reopener) {
  App* app = &job->app;
  if (action == Action::upload) {
    job->result = upload_work(&job->upload);
    // Before anything may open the board again and replace its connection.
    if (auto* tap = dynamic_cast<TapDevice*>(app->devices[job->board])) {
      tap->SetAfterCall(nullptr);
    }
    job->uploaded = job->written.load();
    // An upload that was stopped or broke off leaves no half-written content.
    if (after_upload(job->result) != after_task::keep) {
      job->removed = clear_slot(job, reopener, after_upload(job->result));
    } else if (job->result == 0 && verifyAfter && !job->upload.stop) {
      // Skipped when a stop was asked for after the last block was written: the finished content
      // then stays in the slot, unverified.
      _verify_t v{app, job->board, job->slot};
      job->verified = true;
      job->verifyResult = verify_work(&v);
      job->removed = clear_slot(job, reopener, after_verify(job->verifyResult));
    }
  } else if (action == Action::verify) {
    _verify_t v{app, job->board, job->slot};
    job->verified = true;
    job->verifyResult = verify_work(&v);
    // A slot that fails verification is cleared.
    job->removed = clear_slot(job, reopener, after_verify(job->verifyResult));
  } else {
    job->removed = remove_slot_content(app, job->board, job->slot) == REMOVE_OK;
  }
  LumoRpc::UsbDevice* device = app->devices[job->board];
  job->connected = device != nullptr && device->IsConnected();
  // Reads the table again after the action, so that Outcome and the JSON event can say what the
  // slot holds now.
  fill_slots_for(app, job->board);
  // Has to stay the last step. Once every job shows done, the main thread stops polling and goes
  // on to the results.
  job->done.store(true);
}

// The share of the upload written so far, from 0 to 1: 1024 of 4096 bytes give 0.25. Without a tap
// or a total it can only tell unfinished (0) from finished (1).
double Fraction(const Job& j) {
  const uint64_t uploaded = j.uploaded.load();
  if (!j.tapped || j.totalBytes == 0) {
    return j.done.load() ? 1.0 : 0.0;
  }
  const uint64_t bytes = uploaded != UINT64_MAX ? uploaded : j.written.load();
  // The limit of 1 also protects ProgressLine, where a larger share would make the count of dashes
  // negative.
  return std::min(1.0, static_cast<double>(bytes) / j.totalBytes);
}

std::string ProgressLine(const Job& j) {
  constexpr int kBar = 30;
  const double f = Fraction(j);
  // Both casts cut and do not round, so a full bar means that everything was written: 0.999 gives
  // 29 of 30 marks and 99%.
  const int filled = static_cast<int>(f * kBar);
  char percent[8];
  std::snprintf(percent, sizeof percent, "%3d%%", static_cast<int>(f * 100));
  return j.boardLabel + " " + j.label + " [" + std::string(filled, '#') +
         std::string(kBar - filled, '-') + "] " + percent;
}

// One progress line per board, redrawn in place.
void DrawProgress(std::ostream& err, const std::deque<Job>& jobs, bool first) {
  // Moves the cursor up by one line per board, onto the lines of the previous drawing. The first
  // time there are none, and moving up would overwrite other output.
  if (!first) {
    err << "\x1b[" << jobs.size() << "A";
  }
  for (const Job& j : jobs) {
    // The rest of the old line is erased first, so that a shorter new one leaves nothing behind.
    err << "\r\x1b[K" << ProgressLine(j) << '\n';
  }
  err.flush();
}

// Writes an event only when a board's whole percentage has changed, so ticks without progress stay
// silent.
void ProgressEvents(Out& out, std::deque<Job>& jobs) {
  for (Job& j : jobs) {
    const int percent = static_cast<int>(Fraction(j) * 100);
    if (percent != j.lastPercent) {
      j.lastPercent = percent;
      out.Event({{"event", "progress"},
                 {"board", j.board + 1},
                 {"slot", j.slot + 1},
                 {"fraction", Fraction(j)}});
    }
  }
}

// The exit code of a finished job and what to say about it.
int Outcome(Action action, const Job& j, const std::string& path, bool interrupted,
            std::string* message) {
  const std::string& slot = j.label;
  // The table as Work read it again after the action, unlike j.label, which still names the slot
  // as it was before.
  const _slot_t& now = j.app.slots[j.slot];
  const std::string holds = now.content[0] != '\0'
                                ? " now holds \"" + std::string(now.content) + "\"" +
                                      (now.version[0] ? std::string(" ") + now.version : "")
                                : " is now empty";
  // Added to the messages of failures that can leave part of the content in the slot. Messages
  // that say nothing was written do without it.
  const std::string cleared =
      j.removed   ? "; its content was removed"
      : j.reached ? "; it could not be cleared and may hold part of it"
                  : "; the board could not be reached again, so the slot may hold part of it "
                    "(run v7ctl remove once the board is back)";
  if (action == Action::upload) {
    // The same result stands for Ctrl-C and for an upload stopped otherwise; only the interrupted
    // flag tells exit code 9 from 7.
    if (j.result == UPLOAD_STOPPED) {
      *message = (interrupted ? "upload into " + slot + " stopped by Ctrl-C"
                              : "upload into " + slot + " broke off") +
                 cleared;
      return interrupted ? kInterrupted : kTransfer;
    }
    if (j.result == UPLOAD_NOT_CONNECTED) {
      *message = "the board no longer answers; nothing was written";
      return kTransfer;
    }
    if (j.result == UPLOAD_BAD_SLOT) {
      *message = "the board has no " + slot;
      return kSlot;
    }
    if (j.result == UPLOAD_BOARD_REFUSED || j.result == UPLOAD_LINK_FAILED) {
      *message = "upload into " + slot + " broke off: " +
                 (j.result == UPLOAD_LINK_FAILED ? "the connection to the board failed"
                                                 : "the board refused the data") +
                 cleared;
      return kTransfer;
    }
    if (j.result == UPLOAD_TOO_LARGE) {
      *message = path + " no longer fits " + slot + "; nothing was written";
      return kSlot;
    }
    if (j.result == UPLOAD_BAD_CHUNK) {
      *message =
          "the board's chunk size cannot carry " + path + " into " + slot + "; nothing was written";
      return kSlot;
    }
    if (j.result == UPLOAD_READ_FAILED) {
      *message = "reading " + path + " failed during the upload (" +
                 FileProblem(j.upload.file_code) + ", code " + std::to_string(j.upload.file_code) +
                 ")" + cleared;
      return kFile;
    }
    // What is left is treated as a file code, so this test must stay behind all the UPLOAD_
    // results above.
    if (j.result != 0) {
      *message = "reading " + path + " failed (" + FileProblem(j.result) + ", code " +
                 std::to_string(j.result) + "); nothing was written";
      return kFile;
    }
    // An upload that reported no error still counts as failed when the board is gone at the end.
    if (!j.connected) {
      *message = "the board stopped answering during the upload into " + slot;
      return kTransfer;
    }
  }
  if (j.verified && j.verifyResult != 0) {
    // A lost connection says nothing about the content, so it gives exit code 7 and not 8,
    // whatever status the verification returned.
    if (j.verifyResult == VERIFY_NOT_CONNECTED || j.verifyResult == VERIFY_CALL_FAILED ||
        !j.connected) {
      *message = "the board stopped answering during the verification of " + slot +
                 (j.verifyResult == VERIFY_CALL_FAILED ? cleared : "");
      return kTransfer;
    }
    if (j.verifyResult == VERIFY_BAD_SLOT) {
      *message = "the board has no " + slot;
      return kSlot;
    }
    *message =
        slot + " failed verification (status " + std::to_string(j.verifyResult) + ")" + cleared;
    return kVerify;
  }
  // Work stores no error code for a removal, so a slot that was not cleared and a lost connection
  // share this message.
  if (action == Action::remove && (!j.removed || !j.connected)) {
    *message = "the board stopped answering while " + slot + " was cleared";
    return kTransfer;
  }
  if (action == Action::upload) {
    *message =
        "uploaded " + path + " into " + slot + (j.verified ? ", verified;" : ";") + " it" + holds;
  } else if (action == Action::verify) {
    *message = slot + " passed verification";
  } else {
    *message = slot + " cleared; it" + holds;
  }
  return kOk;
}

// Goes through fixed stages: check the file, choose the boards, read and check the slot tables,
// start the workers, poll, join, report. There must be no return between starting and joining,
// since destroying a thread that is still joinable ends the program.
int CommandAction(Action action, const Options& o, const Env& env, Session& s, Out& out) {
  inspection_t f{};
  int code = kOk;
  if (action == Action::upload) {
    if (!Inspect(o.file, &f, out, &code)) {
      return code;
    }
    // The content is counted in words of two bytes, so a file of a single byte holds no data
    // either.
    if (f.size / 2 == 0) {
      return out.Error(kFile, o.file + " holds no data");
    }
    if (f.type == TYPE_NONE) {
      return out.Error(kFile, o.file + " is not a firmware image, soundbank or QVP preset");
    }
  }
  const std::vector<uint8_t> chosen = ChooseBoards(o, s, out, &code);
  if (code != kOk) {
    return code;
  }
  // Every board's slot is checked before any board is written. The slot tables are
  // read in parallel, each board by a thread of its own, into each job's App.
  std::deque<Job> jobs;
  for (uint8_t b : chosen) {
    // A deque does not move its elements when it grows at the end. The threads, the tap's hook and
    // j.upload.app keep pointers into these jobs, so the addresses must hold.
    Job& j = jobs.emplace_back();
    j.board = b;
    j.app = s.app;
  }
  {
    std::vector<std::thread> readers;
    for (Job& j : jobs) {
      readers.emplace_back([job = &j] { fill_slots_for(&job->app, job->board); });
    }
    for (std::thread& t : readers) {
      // The checks below read these tables, so every reader has to be finished first.
      t.join();
    }
  }
  for (Job& j : jobs) {
    const uint8_t b = j.board;
    const App& table = j.app;
    if (s.app.programmers[b] == nullptr || !s.app.devices[b]->IsConnected()) {
      return out.Error(kTransfer, "board " + BoardLabel(s.app, b) + " gave no slot table");
    }
    // Run accepts 1 to 255; only here is the number compared with the rows this board really has,
    // which gives exit code 6 instead of 2.
    if (o.slot == 0 || o.slot > slot_row_count(&table)) {
      return out.Error(kSlot, "--slot " + o.slotText + ": board " + BoardLabel(s.app, b) +
                                  " has slots 1 to " + std::to_string(slot_row_count(&table)));
    }
    const std::string refusal = Refusal(action, table, o.slot - 1, o.file, f);
    if (!refusal.empty()) {
      return out.Error(kSlot,
                       (chosen.size() > 1 ? "board " + BoardLabel(s.app, b) + ": " : "") + refusal);
    }
    // Fits into a byte, because Run has limited the slot number to 255.
    j.slot = static_cast<uint8_t>(o.slot - 1);
    j.label = SlotLabel(table, j.slot);
    j.boardLabel = BoardLabel(s.app, b);
    j.boardJson = BoardJson(s.app, b);
    const uint64_t w = s.app.programmers[b]->GetChunkWords();
    const uint64_t blockWords = w * BLOCK_CHUNKS;
    // A chunk size of 0 would divide by zero. The total then stays 0, and Fraction jumps from 0 to
    // 1 at the end.
    if (blockWords != 0) {
      // Rounds up to whole blocks. If a block had 1024 words, a file of 5000 bytes, or 2500 words,
      // would take (2500 + 1023) / 1024 = 3 blocks, which is 6144 bytes.
      j.totalBytes = (f.size / 2 + blockWords - 1) / blockWords * blockWords * 2;
    }
    // Points at the job's own App and not the session's, so the upload works with the objects and
    // the table that Reopen and Work keep up to date.
    j.upload.app = &j.app;
    j.upload.board_index = j.board;
    j.upload.slot_index = j.slot;
    j.upload.path = o.file;
    j.upload.running = true;
    j.upload.stop = false;
    j.upload.fraction = 0.0f;
  }

  // Lives until this function returns, after the threads are joined, so no copy is removed while a
  // worker still reads it. A single board uploads the original file.
  FileCopies copies;
  if (action == Action::upload && jobs.size() > 1) {
    for (Job& j : jobs) {
      j.upload.path = copies.Make(o.file);
      if (j.upload.path.empty()) {
        return out.Error(kFile, o.file + ": cannot make a copy for each board");
      }
    }
  }

  std::mutex mu;
  std::condition_variable cv;
  Reopener reopener(&s.app);
  const bool interruptedBefore = env.interrupted != nullptr && env.interrupted->load();
  for (Job& j : jobs) {
    if (interruptedBefore) {
      // Set before the thread starts, so that an upload interrupted this early finds the request
      // from the beginning.
      j.upload.stop = true;
    }
    // The worker's connection tells the job its progress and lets Ctrl-C reach the
    // upload, from the worker's thread; the upload takes the hook off when it ends.
    if (auto* tap = dynamic_cast<TapDevice*>(j.app.devices[j.board]);
        tap != nullptr && action == Action::upload) {
      j.tapped = true;
      // Attached before the thread starts, so that the upload's first exchange is counted too. The
      // hook keeps plain pointers to the tap and the job, which is why Work takes it off before
      // the board can be reopened.
      tap->SetAfterCall([flag = env.interrupted, tap, job = &j] {
        job->written = tap->WrittenBytes();
        if (flag != nullptr && flag->load()) {
          job->upload.stop = true;
        }
      });
    }
    // The thread uses mu, cv, reopener and o by reference; they stay valid because it is joined
    // before this function returns. The job is passed as a pointer of its own.
    j.thread = std::thread([&, job = &j] {
      Work(action, o.verify, job, reopener);
      // Taking the lock between done and the call keeps the signal from falling between the main
      // thread's check and its sleep, where it would be missed until the next tick.
      std::lock_guard<std::mutex> lock(mu);
      cv.notify_all();
    });
  }
  // The bars use cursor codes, so they are drawn only on a terminal and not among JSON lines.
  const bool bars = env.terminal && !out.Json() && action == Action::upload;
  bool interrupted = interruptedBefore;
  bool first = true;
  for (;;) {
    // Read before the drawing: when it is true, the drawing that follows shows the final figures,
    // and only then does the loop end.
    const bool all =
        std::all_of(jobs.begin(), jobs.end(), [](const Job& j) { return j.done.load(); });
    // Passes Ctrl-C on once. This also reaches uploads whose device is no TapDevice and so has no
    // hook to notice it.
    if (!interrupted && env.interrupted != nullptr && env.interrupted->load()) {
      interrupted = true;
      for (Job& j : jobs) {
        j.upload.stop = true;
      }
    }
    if (action == Action::upload) {
      if (bars) {
        DrawProgress(out.Err(), jobs, first);
        first = false;
      } else if (out.Json()) {
        ProgressEvents(out, jobs);
      }
    }
    if (all) {
      break;
    }
    // Until the next tick, or the moment the last worker ends.
    std::unique_lock<std::mutex> lock(mu);
    cv.wait_for(lock, env.tick, [&] {
      return std::all_of(jobs.begin(), jobs.end(), [](const Job& j) { return j.done.load(); });
    });
  }
  for (Job& j : jobs) {
    j.thread.join();
  }

  code = kOk;
  for (Job& j : jobs) {
    std::string message;
    const int result = Outcome(action, j, o.file, interrupted, &message);
    // Names the board only when there are several, so a single board gets the shorter message.
    const std::string prefix = jobs.size() > 1 ? j.boardLabel + ": " : "";
    if (out.Json()) {
      json e = {{"event", ActionName(action)},
                {"board", j.boardJson},
                {"slot", j.slot + 1},
                {"exit", result},
                {"message", message},
                {"removed", j.removed},
                {"slot_now", SlotJson(j.app, j.slot)}};
      if (action == Action::upload) {
        e["result"] = j.result;
        e["file"] = FileJson(o.file, f);
      }
      if (j.verified) {
        e["verify_status"] = j.verifyResult;
      }
      out.Event(e);
    } else if (result == kOk) {
      out.Line(prefix + message);
    }
    // Failures go to standard error in either form.
    if (result != kOk) {
      out.Note("v7ctl: " + prefix + message);
    }
    // Keeps the first failure in board order, not the one that happened first.
    if (code == kOk) {
      code = result;
    }
  }
  // Ctrl-C may come too late to stop anything. Every job then succeeded, but the command still
  // ends with exit code 9.
  if (interrupted && code == kOk) {
    code = kInterrupted;
  }
  return code;
}

}  // namespace

std::optional<uint64_t> ParseNumber(const std::string& text, uint64_t low, uint64_t high) {
  // The largest 64-bit number has 20 decimal digits, and 18 characters in hexadecimal with 0x.
  // Longer texts are refused even if they only have more leading zeros.
  if (text.empty() || text.size() > 20) {
    return std::nullopt;
  }
  // "0x" alone is too short to count as hexadecimal, so its x is refused as a decimal digit. A
  // leading 0 has no meaning of its own: 010 is 10.
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  uint64_t value = 0;
  for (size_t i = hex ? 2 : 0; i < text.size(); ++i) {
    const char c = text[i];
    uint64_t digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<uint64_t>(c - '0');
    } else if (hex && c >= 'a' && c <= 'f') {
      digit = static_cast<uint64_t>(c - 'a' + 10);
    } else if (hex && c >= 'A' && c <= 'F') {
      digit = static_cast<uint64_t>(c - 'A' + 10);
    } else {
      // Signs, spaces and points end up here too, so "-1" and "1 " are no numbers.
      return std::nullopt;
    }
    const uint64_t base = hex ? 16 : 10;
    // Tests for overflow before it can happen. For 18446744073709551616 the value is
    // 1844674407370955161 when the last digit, 6, is read; the limit (UINT64_MAX - 6) / 10 is one
    // less, so the text is refused.
    if (value > (UINT64_MAX - digit) / base) {
      return std::nullopt;
    }
    value = value * base + digit;
  }
  if (value < low || value > high) {
    return std::nullopt;
  }
  return value;
}

// Counts the characters of UTF-8 text by leaving out continuation bytes, which have the form
// 10xxxxxx: an "ä" of two bytes counts as 1. Characters that a terminal draws two columns wide
// count as 1 as well.
size_t TextWidth(const std::string& text) {
  size_t n = 0;
  for (unsigned char c : text) {
    n += (c & 0xC0) != 0x80;
  }
  return n;
}

// Returns the exit code. Everything that can be checked without a board is checked before
// OpenBoards, so a wrong command line does not touch the hardware.
int Run(const std::vector<std::string>& args, const Env& env) {
  Options o;
  o.args = args;
  CLI::App cli{
      "Works on V7 boards from the command line: lists them, shows their slot tables, "
      "and uploads, verifies and removes slot contents as the V7 Manager does.",
      "v7ctl"};
  cli.set_version_flag("--version", std::string("v7ctl ") + V7_VERSION);
  // "/work/a.qvp" is a path, not an option, on every system.
  cli.allow_windows_style_options(false);
  // Exactly one subcommand must be given; taking the front of the list after parsing relies on it.
  cli.require_subcommand(1);
  // Lets the general options stand behind the subcommand too, as in "v7ctl slots --board 2".
  cli.fallthrough();
  cli.footer(kExitCodes);
  auto* board = cli.add_option("--board", o.boardText,
                               "the board with this number (as list shows it, from 1)")
                    ->type_name("N");
  auto* serial =
      cli.add_option("--serial", o.serial, "the board with this serial number")->type_name("S");
  auto* all = cli.add_flag("--all", o.all, "every attached board, in parallel");
  // The three ways of choosing boards shut each other out, so the order in which ChooseBoards
  // tests them does not matter.
  board->excludes(serial)->excludes(all);
  serial->excludes(all);
  cli.add_flag("--json", o.json, "JSON lines on standard output: results and progress events");
  cli.add_option("--record", o.record, "write every exchange with the boards to FILE as JSON lines")
      ->type_name("FILE");

  cli.add_subcommand("list", "list the attached boards");
  cli.add_subcommand("slots", "show the slot table of the board");
  auto* inspect = cli.add_subcommand("inspect", "show what the manager sees in a file");
  inspect->add_option("FILE", o.file, "firmware image, soundbank or QVP preset")->required();
  auto* upload = cli.add_subcommand("upload", "upload a file into a slot");
  upload->add_option("FILE", o.file, "firmware image, soundbank or QVP preset")->required();
  upload->add_option("--slot", o.slotText, "slot number, as slots shows it (from 1)")
      ->type_name("N")
      ->required();
  upload->add_flag("--verify", o.verify, "verify the slot after the upload");
  for (auto [name, help] : {std::pair{"verify", "ask the board to verify a slot's content"},
                            std::pair{"remove", "remove a slot's content"}}) {
    cli.add_subcommand(name, help)
        ->add_option("--slot", o.slotText, "slot number, as slots shows it (from 1)")
        ->type_name("N")
        ->required();
  }
  cli.add_subcommand("udev-rule", "print the udev rule that grants access to the boards");

  // The parser wants a C argument list with the program name first, which args does not hold. The
  // pointers lead into argStore and program, so these must not change until parsing is done.
  std::vector<std::string> argStore = args;
  std::vector<char*> argv;
  std::string program = "v7ctl";
  argv.push_back(program.data());
  for (std::string& a : argStore) {
    argv.push_back(a.data());
  }
  // Help and version requests arrive as exceptions derived from ParseError, so they are caught
  // before it; in the other order they would end as usage errors.
  try {
    cli.parse(static_cast<int>(argv.size()), argv.data());
  } catch (const CLI::CallForHelp&) {
    *env.out << cli.help();
    return kOk;
  } catch (const CLI::CallForAllHelp&) {
    *env.out << cli.help("", CLI::AppFormatMode::All);
    return kOk;
  } catch (const CLI::CallForVersion&) {
    *env.out << "v7ctl " << V7_VERSION << '\n';
    return kOk;
  } catch (const CLI::ParseError& e) {
    *env.err << "v7ctl: " << e.what() << "\nRun v7ctl --help for more information.\n";
    return kUsage;
  }
  // A subcommand's --help comes as CallForHelp from parse above; what is left is one
  // subcommand.
  o.command = cli.get_subcommands().front()->get_name();
  // Can be made only now that --json is known. Errors of the parser itself were therefore written
  // above as plain text.
  Out out(env, o.json);
  // Checks the form only, with exit code 2. Whether there is such a board is decided by
  // ChooseBoards.
  if (!o.boardText.empty() && !ParseNumber(o.boardText, 0, UINT32_MAX)) {
    return out.Error(kUsage,
                     "--board " + o.boardText + ": not a number (decimal, or hexadecimal with 0x)");
  }
  if (!o.slotText.empty()) {
    const auto n = ParseNumber(o.slotText, 1, 255);
    if (!n) {
      return out.Error(kUsage, "--slot " + o.slotText + ": not a slot number (1 to 255)");
    }
    o.slot = static_cast<uint32_t>(*n);
  }

  if (o.command == "udev-rule") {
    if (env.udevRule.empty()) {
      return out.Error(kFailure, "this build carries no udev rule");
    }
    // The text form is written without a prefix or an added line end, so that it can be piped into
    // the rules file as the permission hint shows.
    if (out.Json()) {
      out.Event({{"event", "udev-rule"}, {"rule", env.udevRule}});
    } else {
      *env.out << env.udevRule;
    }
    return kOk;
  }
  if (o.command == "inspect") {
    return CommandInspect(o, out);
  }

  Session s;
  int code = OpenBoards(o, env, out, s);
  if (code != kOk) {
    return code;
  }
  if (o.command == "list") {
    code = CommandList(o, s, out);
  } else if (o.command == "slots") {
    code = CommandSlots(o, s, out);
  } else if (o.command == "upload") {
    code = CommandAction(Action::upload, o, env, s, out);
  } else if (o.command == "verify") {
    code = CommandAction(Action::verify, o, env, s, out);
  } else {
    code = CommandAction(Action::remove, o, env, s, out);
  }
  // A failed recording is only noted: the exit code stays that of the command, whose work on the
  // board is already done.
  if (s.recorder && !s.recorder->Ok()) {
    out.Note("v7ctl: writing the recording " + o.record + " failed");
  }
  return code;
}

}  // namespace v7ctl
