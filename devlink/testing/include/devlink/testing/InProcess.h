// The device link joined to virtual boards inside the test process: a connection whose
// pipe transfers go straight to a vboard::Board, and a factory whose enumerator walks a
// given list of boards. It only moves bytes; all framing is the device link's own.
//
// The boards are not owned and must outlive every object created here. Like the rest
// of the device link, one connection is for one thread at a time; but as with a real
// bus, connections to different boards and enumerations may run on threads of their
// own: every board access of one factory's objects goes through one lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "core/LumoRpcCore.h"

namespace vboard {
class Board;
}

// A connection to one virtual board. Its identity (ids and strings) is taken from the
// board's configuration when it is created.
class InProcessDevice : public LumoRpcCore::UsbDevice_Core {
 public:
  // `lock` guards the board against the other connections and enumerations that
  // reach it; none gives the connection a lock of its own.
  explicit InProcessDevice(vboard::Board* board, std::shared_ptr<std::mutex> lock = nullptr);

  vboard::Board* GetBoard() const { return board_; }

 protected:
  void PipeFlushIn() override;
  bool PipeWrite(const uint8_t* data, uint32_t length) override;
  bool PipeRead(uint8_t* buffer, uint32_t capacity, uint32_t* delivered) override;

 private:
  vboard::Board* board_;
  std::shared_ptr<std::mutex> lock_;
};

// A factory over a fixed list of boards, in list order. Its enumerator works like the
// platform ones: it stands on the first board that opens and passes both filters
// (0xFFFF accepts any id), opening each candidate once to read its ids; a board that
// is unplugged cannot be opened and is skipped. GetTime reads a steady clock.
class InProcessRpc : public LumoRpcCore {
 public:
  explicit InProcessRpc(std::vector<vboard::Board*> boards);

  Enumerator* CreateEnumerator(uint16_t vendorId, uint16_t productId) override;
  double GetTime() override;

  // Opens the board at `index` of the list as the enumerator does; null when the
  // index is outside the list or the board is unplugged.
  InProcessDevice* OpenBoard(size_t index) const;

 private:
  std::vector<vboard::Board*> boards_;
  std::shared_ptr<std::mutex> lock_ = std::make_shared<std::mutex>();
};
