// The board link of the fault matrix: one virtual board behind the system's USB layer
// (the emulated bus on Linux, the stand-in WinUSB and SetupAPI on Windows), reached by
// the manager's core through the real device link.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "devlink/LumoRpc.h"
#include "vboard/Board.h"

class FaultLink {
 public:
  explicit FaultLink(vboard::BoardConfig config);
  ~FaultLink();
  FaultLink(const FaultLink&) = delete;
  FaultLink& operator=(const FaultLink&) = delete;

  // A new device-link factory that sees the board.
  LumoRpc* factory();
  // Shortens the transfer time limit of a connection, so that a board gone silent is
  // given up on quickly. Harmless on a connection of another kind.
  void quick_timeouts(LumoRpc::UsbDevice* device);
  std::vector<uint8_t> range(size_t index);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};
