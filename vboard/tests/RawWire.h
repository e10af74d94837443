// Hand-made frames for talking to a board without the device link: the request
// header is laid out byte by byte here, so a fault in the board's framing shows.
#pragma once

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "vboard/Board.h"

namespace vboard::testing {

using Bytes = std::vector<uint8_t>;

inline constexpr uint16_t kProgInfo = 0x1000;
inline constexpr uint16_t kProgBegin = 0x1001;
inline constexpr uint16_t kProgEnd = 0x1002;
inline constexpr uint16_t kProgWrite = 0x1003;
inline constexpr uint16_t kProgFinish = 0x1004;
inline constexpr uint16_t kDeviceInfo = 0x23E8;
inline constexpr uint16_t kSlotInfo = 0x23E9;
inline constexpr uint16_t kSlotVerify = 0x23EA;

// "BUbu", chunk length, chunk count, command, argument words, reserved, arguments.
inline Bytes Frame(uint16_t command, std::initializer_list<uint16_t> args = {},
                   uint16_t chunkLength = 0, uint16_t chunkCount = 0) {
  Bytes f = {'B',
             'U',
             'b',
             'u',
             uint8_t(chunkLength),
             uint8_t(chunkLength >> 8),
             uint8_t(chunkCount),
             uint8_t(chunkCount >> 8),
             uint8_t(command),
             uint8_t(command >> 8),
             uint8_t(args.size()),
             0,
             0,
             0,
             0,
             0};
  for (uint16_t a : args) {
    f.push_back(uint8_t(a));
    f.push_back(uint8_t(a >> 8));
  }
  return f;
}

inline uint16_t Word(const Bytes& b, size_t at) {
  return uint16_t(b.at(at) | (b.at(at + 1) << 8));
}
inline uint32_t Dword(const Bytes& b, size_t at) {
  return Word(b, at) | (uint32_t(Word(b, at + 2)) << 16);
}

struct Reply {
  bool ok = false;  // a response was read
  Bytes frame;
  uint16_t Magic() const { return Word(frame, 2); }
  uint16_t Status() const { return Word(frame, 6); }
  // Payload of a long-form frame, checked against its length field.
  Bytes LongPayload() const {
    const size_t n = 2u * Word(frame, 8);
    if (frame.size() != 10 + n) {
      return {};
    }
    return Bytes(frame.begin() + 10, frame.end());
  }
};

inline Reply ReadReply(Board& board, size_t capacity = 1 << 20) {
  Reply r;
  r.frame.resize(capacity);
  size_t got = 0;
  r.ok = board.HostRead(r.frame.data(), capacity, &got);
  r.frame.resize(got);
  return r;
}

inline bool Send(Board& board, const Bytes& transfer) {
  return board.HostWrite(transfer.data(), transfer.size());
}

// One request with an optional data phase cut into chunkLength pieces; returns the reply.
inline Reply Call(Board& board, const Bytes& frame, const Bytes& data = {},
                  uint16_t chunkLength = 0) {
  Reply r;
  board.HostFlushIn();
  if (!Send(board, frame)) {
    return r;
  }
  for (size_t at = 0; chunkLength && at < data.size(); at += chunkLength) {
    if (!Send(board, Bytes(data.begin() + at, data.begin() + at + chunkLength))) {
      return r;
    }
  }
  return ReadReply(board);
}

// Text of UTF-16 code units from `at` up to a NUL.
inline std::string Utf16(const Bytes& b, size_t at, size_t maxChars = SIZE_MAX) {
  std::string s;
  for (size_t i = 0; i < maxChars && at + 2 * i + 1 < b.size(); ++i) {
    const uint16_t c = Word(b, at + 2 * i);
    if (c == 0) {
      break;
    }
    s.push_back(char(c));
  }
  return s;
}

}  // namespace vboard::testing

namespace vboard::testing {

// Begin at `start`, `content` zero-filled to whole blocks of 32 chunks, End, Finish.
// Returns the status of each request in order.
inline std::vector<uint16_t> WriteSequence(Board& board, uint32_t start, const Bytes& content) {
  const uint16_t chunk = uint16_t(2 * board.Config().chunkWords);
  const size_t block = 32u * chunk;
  std::vector<uint16_t> statuses;
  statuses.push_back(
      Call(board, Frame(kProgBegin, {uint16_t(start), uint16_t(start >> 16)})).Status());
  for (size_t at = 0; at < content.size(); at += block) {
    Bytes b(block, 0);
    std::copy(content.begin() + at, content.begin() + std::min(content.size(), at + block),
              b.begin());
    statuses.push_back(Call(board, Frame(kProgWrite, {}, chunk, 32), b, chunk).Status());
  }
  statuses.push_back(Call(board, Frame(kProgEnd)).Status());
  statuses.push_back(Call(board, Frame(kProgFinish)).Status());
  return statuses;
}

inline Reply SlotInfo(Board& board, uint32_t start) {
  return Call(board, Frame(kSlotInfo, {uint16_t(start), uint16_t(start >> 16), 0}));
}

inline uint16_t Verify(Board& board, uint32_t start) {
  return Call(board, Frame(kSlotVerify, {uint16_t(start), uint16_t(start >> 16), 0})).Status();
}

}  // namespace vboard::testing
