// A virtual V7 board: the board's side of the wire. It receives the host's OUT
// transfers, answers on its IN pipe, and keeps a flash of named ranges. It is
// written from the frame and command tables alone and shares nothing with the
// device link, so a test between the two catches a fault in either.
//
// Not thread-safe: whoever moves bytes between a host and a board serializes access.
//
// The wire: each HostWrite is one OUT transfer. A transfer that starts with "BUbu" and
// holds the 16-byte header plus the arguments it announces is a request frame; if its
// header announces a chunk length and a chunk count, both non-zero, the next that many
// transfers are its data phase, each expected to be chunk-length bytes. Once a request
// is complete the board carries it out and queues one response frame. A transfer that
// is not a request frame when one is expected is answered with kStatusBadFrame (rather
// than ignored, so a host that lost step is told at once instead of waiting forever).
// A request frame whose sizes disagree (transfer length vs. announced arguments, more
// than 128 argument bytes), or a data chunk of the wrong size, is answered with a
// non-zero status after its whole announced data phase has arrived, so that the host
// and the board stay in step. Arguments must have the length their command takes,
// and only CMD_PROG_WRITE takes a data phase.
//
// Response frames: word 0 echoes the command and word 4 holds the low half of the
// exchange number, for whoever reads a trace.
//
// Flash: CMD_PROG_BEGIN erases the range it opens, as flash must be before it is
// written; each CMD_PROG_WRITE block then lands after the previous one. A range thus
// holds the blocks of its last write sequence and erased bytes (0xFF) beyond, and
// CMD_SLOT_VERIFY passes exactly when that sequence reached its CMD_PROG_END and the
// whole range is still that image: a sequence cut short (closed by CMD_PROG_FINISH
// alone, another CMD_PROG_BEGIN, or an unplug) leaves its range unverifiable, as a
// real flash's would be. A range that was never written passes while it is fully
// erased. CMD_PROG_END without an open
// sequence is refused; CMD_PROG_FINISH closes whatever is open and always succeeds.
// Where several ranges start at one address (empty ones), the first non-empty one is
// meant.
//
// CMD_SLOT_INFO reads the slot's headers from what was written; fields beyond the
// written bytes read as zeros, as fields beyond a file's end do for the host. A preset
// is named from the last 128 bytes of its first chunk, so with chunks of fewer than
// 64 words it is unnamed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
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

// Status words the board answers with. The host treats every non-zero word as a
// failure; the distinct values only help a test or a person reading a trace.
inline constexpr uint16_t kStatusOk = 0;
inline constexpr uint16_t kStatusBadFrame = 1;  // not a request frame, sizes disagree, bad chunk
inline constexpr uint16_t kStatusUnknownCommand = 2;  // no such command
inline constexpr uint16_t kStatusBadArguments = 3;    // wrong argument length or value, stray data
inline constexpr uint16_t kStatusBadAddress = 4;      // the address is no range's start
inline constexpr uint16_t kStatusVerifyFailed = 5;    // the slot no longer holds what was written
inline constexpr uint16_t kStatusNoSequence = 6;      // write or end without an open sequence
inline constexpr uint16_t kStatusOutOfRange = 7;      // the block would pass the range's end
inline constexpr uint16_t kStatusBadChunk = 8;        // block's chunk length is not chunkWords * 2

enum class FaultKind {
  // The first IN read of this exchange's response fails and the response is lost; the
  // request itself was carried out.
  FailTransfer,
  Unplug,         // the board is gone from this exchange on: every transfer fails
  ForeignMagic,   // the response carries another word at offset 2
  ShortResponse,  // the response is cut to 6 bytes, shorter than any header
  Status,         // the response carries `status` instead of its own
  BadRangeTable,  // a range table whose size does not match its count (CMD_PROG_INFO only)
  // The OUT transfer that completes this request (its header, or its last data chunk)
  // fails; the request is not carried out and nothing is answered.
  FailRequest,
  // The first IN read of the response succeeds, the read that fetches the rest of a
  // response longer than that read fails; the rest is lost.
  FailContinuation,
  // The request is carried out but never answered: the board goes silent, and a read
  // of its response waits until the host gives up.
  Silent,
};

struct Fault {
  FaultKind kind = FaultKind::FailTransfer;
  // 1-based number of the request frame it applies to: transfers that start with
  // "BUbu" and hold a whole header are counted. An Unplug fails that frame's header
  // transfer already.
  uint32_t exchange = 1;
  uint16_t status = 5;  // for FaultKind::Status
  // For Unplug and FailRequest: 1-based number of a data chunk of that exchange, whose
  // transfer fails instead (Unplug: the board is gone from that chunk on; FailRequest:
  // the request is not carried out, the chunks after it are still taken in). 0 keeps
  // the points described above.
  uint32_t chunk = 0;
};

struct BoardConfig {
  uint16_t vendorId = 0xF055;
  uint16_t productId = 0x0007;
  uint16_t deviceRelease = 0x0100;
  std::optional<std::string> manufacturer = "Virtual";
  std::optional<std::string> product = "V7 Virtual Board";
  std::optional<std::string> serial = "VB0001";

  uint16_t chunkWords = 256;
  // Range-table layout word: 1 sends 24-byte entries with the kind; any other value
  // is sent as it is with 16-byte entries, so a host's refusal of a foreign layout
  // can be tried.
  uint16_t layout = 1;
  std::vector<Range> ranges;

  std::string firmwareName = "V7 Virtual Firmware";
  std::string firmwareVersion = "1.00";  // four characters are sent

  bool shortForm = false;         // answer with the short response form
  uint32_t minResponseBytes = 0;  // pad info answers to at least this many bytes
  std::vector<Fault> faults;
  bool recordTransfers = false;  // keep every OUT transfer for inspection

  // Called with the exchange number and the command once a request frame and its
  // data phase have arrived, before the board carries it out (and before a
  // FailRequest fault fails its last transfer). A test can act at a chosen point of
  // a long exchange sequence, e.g. unplug the board; the request then does not run.
  std::function<void(uint32_t exchange, uint16_t command)> onRequest;

  // Called with the reason when the board could not save its flash file (see
  // Board::KeepFlashIn); the board goes on with its flash as it is.
  std::function<void(const std::string& error)> onFlashSaveFailed;
};

enum class FlashLoad {
  Loaded,
  Missing,  // there is no file at the path: the flash stays as it is
  Refused,  // the file cannot be read, is no regular file, or is damaged; flash unchanged
};

// A board with chunks of 256 words and a layout-1 table: "Firmware" (kind 1) at
// 0x000000-0x100000, "Soundbank" (kind 18) up to 0x800000, then "Preset 1" to
// "Preset 8" (kind 0) of 0x10000 words each.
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
  // One read never runs into the next response. With nothing queued it returns false
  // (a real pipe would wait forever).
  bool HostRead(uint8_t* buffer, size_t capacity, size_t* delivered);
  // Discards whatever the board queued and nobody read.
  void HostFlushIn();
  // True when a response waits on the IN pipe.
  bool HasResponse() const;
  bool IsPlugged() const;
  void Unplug();
  // Plugs an unplugged board back in. It starts afresh as after power-up: nothing
  // queued, no request in progress, no write sequence open; the flash is kept.
  void Plug();

  // What the host sent, one entry per OUT transfer, failed ones included (only with
  // recordTransfers).
  const std::vector<std::vector<uint8_t>>& ReceivedTransfers() const;
  void ClearReceivedTransfers();
  // Number of request frames received so far.
  uint32_t ExchangeCount() const;

  // Flash content of range `index`: (end - start) * 2 bytes, erased bytes 0xFF.
  std::vector<uint8_t> ReadRange(size_t index) const;
  // Changes flash behind the host's back (a test for verification).
  void CorruptRange(size_t index, size_t byteOffset);

  // The flash and what each range's last write sequence wrote, kept across runs.
  // Saving replaces the file atomically (a temporary file in the same folder, flushed
  // to disk, renamed over it), so a crash leaves the old file or the new one.
  bool SaveFlash(const std::string& path) const;
  bool LoadFlash(const std::string& path);  // true only when loaded
  // The same with the reason for a failure in *error (the system's words for a file
  // that cannot be read or written, a message of its own for each kind of damage).
  bool SaveFlash(const std::string& path, std::string* error) const;
  FlashLoad LoadFlash(const std::string& path, std::string* error);
  // From now on the flash is saved to path whenever a write sequence begins and
  // whenever one closes (completed or not), so a board that goes away (a crash, a
  // full disk later) loses at most the sequence in progress. Failures go to
  // BoardConfig::onFlashSaveFailed. An empty path stops it.
  void KeepFlashIn(const std::string& path);
  // The flash as its file holds it, and back (all or nothing, as LoadFlash), so that a
  // board plugged in again comes back with its own.
  std::vector<uint8_t> FlashImage() const;
  bool RestoreFlash(const std::vector<uint8_t>& image, std::string* error);

  ~Board();
  Board(const Board&) = delete;
  Board& operator=(const Board&) = delete;

 private:
  struct State;
  State* state_;
};

}  // namespace vboard
