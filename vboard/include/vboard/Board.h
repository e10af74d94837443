// A virtual V7 board: the board's side of the wire. It receives the host's OUT
// transfers, answers on its IN pipe, and keeps a flash of named ranges. It is
// written from the frame and command tables alone and shares nothing with the
// device link, so a test between the two catches a fault in either.
//
// Not thread-safe: whoever moves bytes between a host and a board serializes access.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vboard {

// A flash range. Addresses count 16-bit words and are multiples of 65536, since the
// range table carries their upper 16 bits only.
struct Range {
  uint32_t start = 0;
  uint32_t end = 0;
  uint16_t kind = 0;  // 0 preset, 1 firmware, 18 soundbank; sent only in layout 1
  std::string name;   // at most 12 bytes go into the table
};

enum class FaultKind {
  FailTransfer,   // the transfer that carries this exchange's response fails
  Unplug,         // the board is gone from this exchange on: every transfer fails
  ForeignMagic,   // the response carries another word at offset 2
  ShortResponse,  // the response is cut to 6 bytes, shorter than any header
  Status,         // the response carries `status` instead of its own
  BadRangeTable,  // a range table whose size does not match its count
};

struct Fault {
  FaultKind kind = FaultKind::FailTransfer;
  uint32_t exchange = 1;  // 1-based number of the request frame it applies to
  uint16_t status = 5;    // for FaultKind::Status
};

struct BoardConfig {
  uint16_t vendorId = 0xF055;
  uint16_t productId = 0x0007;
  uint16_t deviceRelease = 0x0100;
  std::optional<std::string> manufacturer = "Virtual";
  std::optional<std::string> product = "V7 Virtual Board";
  std::optional<std::string> serial = "VB0001";

  uint16_t chunkWords = 256;
  uint16_t layout = 1;  // range-table layout, 0 or 1
  std::vector<Range> ranges;

  std::string firmwareName = "V7 Virtual Firmware";
  std::string firmwareVersion = "1.00";  // four characters are sent

  bool shortForm = false;          // answer with the short response form
  uint32_t minResponseBytes = 0;   // pad info answers to at least this many bytes
  std::vector<Fault> faults;
  bool recordTransfers = false;    // keep every OUT transfer for inspection
};

// A board with a firmware range, a soundbank range and presets.
BoardConfig DefaultConfig();

class Board {
 public:
  explicit Board(BoardConfig config);

  const BoardConfig& Config() const;

  // Host side of the wire. Each call is one bulk transfer. False means the transfer
  // failed (a fault, or an unplugged board).
  bool HostWrite(const uint8_t* data, size_t length);
  // Delivers at most capacity bytes of the queued response; a response longer than
  // the capacity stays queued for the next read, as packets of a bulk transfer do.
  bool HostRead(uint8_t* buffer, size_t capacity, size_t* delivered);
  // Discards whatever the board queued and nobody read.
  void HostFlushIn();
  // True when a response waits on the IN pipe.
  bool HasResponse() const;
  bool IsPlugged() const;
  void Unplug();

  // What the host sent, one entry per OUT transfer (only with recordTransfers).
  const std::vector<std::vector<uint8_t>>& ReceivedTransfers() const;
  void ClearReceivedTransfers();
  // Number of request frames received so far.
  uint32_t ExchangeCount() const;

  // Flash content of range `index`: (end - start) * 2 bytes, erased bytes 0xFF.
  std::vector<uint8_t> ReadRange(size_t index) const;
  // Changes flash behind the host's back (a test for verification).
  void CorruptRange(size_t index, size_t byteOffset);

  // The flash and what each range's last write sequence wrote, kept across runs.
  bool SaveFlash(const std::string& path) const;
  bool LoadFlash(const std::string& path);

  ~Board();
  Board(const Board&) = delete;
  Board& operator=(const Board&) = delete;

 private:
  struct State;
  State* state_;
};

}  // namespace vboard
