// Boards that answer from a recording: the JSON lines that `v7ctl --record` writes
// (a "device" line per board, then an "exchange" line per request). Each board
// expects the recorded requests in their order, answers each with the recorded answer
// (as a long-form response frame), and reports the first request that differs, after
// which all its transfers fail.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "vboard/Board.h"
#include "vboard/UsbBus.h"

namespace v7sim {

struct RecordedExchange {
  uint32_t number = 0;           // as recorded, from 1
  std::vector<uint8_t> request;  // the request frame: header and arguments
  std::vector<uint8_t> data;     // the data phase, all chunks in a row
  bool result = true;            // false: the exchange failed on the host's side
  uint16_t status = 0;
  std::vector<uint8_t> answer;  // the payload
};

struct RecordedBoard {
  int number = 0;                // the board's number in the recording, from 1
  vboard::BoardConfig identity;  // ids and strings for the USB descriptors
  std::vector<RecordedExchange> exchanges;
};

// Reads a recording; false with a message naming the file and the line.
bool ReadRecording(const std::string& path, std::vector<RecordedBoard>* boards, std::string* error);

// What a replayed board found; shared between its peer on the bus's thread and the
// caller.
class ReplayReport {
 public:
  void Differs(const std::string& message);
  void Played(size_t exchanges);
  // The first difference, or "" when there was none.
  std::string Difference() const;
  size_t PlayedCount() const;

 private:
  mutable std::mutex mu_;
  std::string difference_;
  size_t played_ = 0;
};

// The peer that plays `board` on the bus.
std::unique_ptr<vboard::UsbPeer> MakeReplayPeer(RecordedBoard board,
                                                std::shared_ptr<ReplayReport> report);

}  // namespace v7sim
