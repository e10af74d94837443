// Where the window tests' boards come from: virtual boards behind the system's USB
// layer (an emulated bus on Linux, the stand-in WinUSB and SetupAPI on Windows), reached
// by the manager through the real device link.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "vboard/Board.h"

class BoardRack {
 public:
  BoardRack();
  ~BoardRack();
  BoardRack(const BoardRack&) = delete;
  BoardRack& operator=(const BoardRack&) = delete;

  // The board's id: 0, 1, ... in the order of plugging.
  int plug(vboard::BoardConfig config);
  void unplug(int id);
  std::vector<uint8_t> range(int id, size_t index);
  void corrupt(int id, size_t index, size_t offset);
  uint32_t exchanges(int id);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};
