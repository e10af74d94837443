// Boards on the in-process link, opened the way the window's refresh opens them, and
// what each board was asked.
#pragma once

#include <memory>
#include <vector>

#include "app.h"
#include "devlink/testing/InProcess.h"
#include "slot_table.h"
#include "vboard/Board.h"

struct BoardRig {
  // One entry per request a board carried out: its command.
  struct Log {
    std::vector<uint16_t> commands;
    size_t Count(uint16_t command) const {
      size_t n = 0;
      for (uint16_t c : commands) {
        n += c == command;
      }
      return n;
    }
  };

  explicit BoardRig(std::vector<vboard::BoardConfig> configs) {
    std::vector<vboard::Board*> raw;
    // Sized once before the loop, because each callback keeps a pointer into logs that a later
    // growth would invalidate.
    logs.resize(configs.size());
    for (size_t i = 0; i < configs.size(); ++i) {
      vboard::BoardConfig& c = configs[i];
      // Copied before onRequest is replaced, so a callback set by the test still runs, after the
      // logging.
      auto chained = c.onRequest;
      Log* log = &logs[i];
      c.onRequest = [log, chained](uint32_t exchange, uint16_t command) {
        log->commands.push_back(command);
        if (chained) {
          chained(exchange, command);
        }
      };
      boards.push_back(std::make_unique<vboard::Board>(std::move(c)));
      raw.push_back(boards.back().get());
    }
    refresh_devices(&app, new InProcessRpc(raw));
    // Requests made while the boards were opened are dropped, so a test counts from zero.
    for (Log& log : logs) {
      log.commands.clear();
    }
  }
  explicit BoardRig(vboard::BoardConfig config)
      : BoardRig(std::vector<vboard::BoardConfig>{std::move(config)}) {}
  // Runs before the members are destroyed: the app lets go of its devices while the boards and
  // logs they use still exist.
  ~BoardRig() { refresh_devices(&app, nullptr); }
  // A copy's callbacks would still write to the first rig's logs.
  BoardRig(const BoardRig&) = delete;
  BoardRig& operator=(const BoardRig&) = delete;

  vboard::Board& board(size_t i = 0) { return *boards[i]; }

  App app{};
  std::vector<std::unique_ptr<vboard::Board>> boards;
  std::vector<Log> logs;
};
