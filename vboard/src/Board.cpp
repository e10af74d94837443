/*
 * Plays the device end of a request and answer protocol in memory, so that a host can be run
 * against it without hardware. Each host transfer either opens a request or, while a data phase is
 * pending, counts as its next chunk; when the last chunk is in, the command is executed and its
 * answer joins a queue that host reads drain from the front. Flash is written in sequences: begin
 * erases and opens a range, write blocks append to it, and end or finish closes it. Configured
 * faults, looked up by exchange number, can break this path at several points.
 */
#include "vboard/Board.h"

#include <algorithm>
#include <deque>
#include <utility>

#include "FileIo.h"
#include "Flash.h"
#include "LittleEndian.h"
#include "SlotContent.h"

namespace vboard {
namespace {

using detail::Get16;
using detail::Get32;
using detail::Put16;
using detail::Put32;

// Request frame header.
constexpr uint8_t kRequestMagic[4] = {'B', 'U', 'b', 'u'};
// Little words follow the magic: chunk length at byte 4, chunk count at 6, command at 8 and the
// argument count in words at 10. Bytes 12 to 15 are not looked at.
constexpr size_t kHeaderBytes = 16;
constexpr size_t kMaxArgumentBytes = 128;
// Response frames.
constexpr uint16_t kLongMagic = 0x7453;
constexpr uint16_t kShortMagic = 0x7473;
constexpr uint16_t kForeignMagic = 0x5858;
// Command, magic, exchange and status take 8 bytes; the long form adds the payload's word count.
// In the short form the payload's size shows only in the size of the frame.
constexpr size_t kLongHeaderBytes = 10;
constexpr size_t kShortHeaderBytes = 8;
// Ends just before the status word, so the frame is shorter than either header.
constexpr size_t kCutResponseBytes = 6;
constexpr size_t kMaxPayloadWords = 0xFFFF;  // the long form's length field

constexpr uint16_t kCmdProgInfo = 0x1000;
constexpr uint16_t kCmdProgBegin = 0x1001;
constexpr uint16_t kCmdProgEnd = 0x1002;
constexpr uint16_t kCmdProgWrite = 0x1003;
constexpr uint16_t kCmdProgFinish = 0x1004;
constexpr uint16_t kCmdDeviceInfo = 0x23E8;
constexpr uint16_t kCmdSlotInfo = 0x23E9;
constexpr uint16_t kCmdSlotVerify = 0x23EA;

constexpr size_t kTableHeaderBytes = 8;
// Start, end and kind take 6 bytes, then come 6 zero bytes and the 12-byte name. Layout 0 has just
// start, end and name: 4 + 12 = 16.
constexpr size_t kEntryBytesLayout1 = 24;
constexpr size_t kEntryBytesLayout0 = 16;
constexpr size_t kTableNameBytes = 12;
constexpr size_t kDeviceVersionChars = 4;
constexpr size_t kSlotVersionChars = 6;
constexpr size_t kInfoNameAt = 16;

// The faults that apply to one exchange, merged; the defaults mean an undisturbed exchange.
struct Faults {
  bool failRead = false;
  bool failRequest = false;
  bool failContinuation = false;
  bool unplug = false;
  bool foreignMagic = false;
  bool shortResponse = false;
  bool badRangeTable = false;
  bool silent = false;
  uint32_t failChunk = 0;  // 1-based; 0 for none
  uint32_t unplugChunk = 0;
  // Empty leaves the real status in place.
  std::optional<uint16_t> status;
};

// Several faults may name the same exchange. Flags add up, while for a chunk number or a status
// the last entry in the list wins.
Faults FaultsAt(const std::vector<Fault>& faults, uint32_t exchange) {
  Faults f;
  for (const Fault& fault : faults) {
    if (fault.exchange != exchange) {
      continue;
    }
    switch (fault.kind) {
      case FaultKind::FailTransfer:
        f.failRead = true;
        break;
      case FaultKind::Unplug:
        // Chunk 0 unplugs at the request's header; a higher number waits for that chunk of the
        // data phase.
        if (fault.chunk == 0) {
          f.unplug = true;
        } else {
          f.unplugChunk = fault.chunk;
        }
        break;
      case FaultKind::ForeignMagic:
        f.foreignMagic = true;
        break;
      case FaultKind::ShortResponse:
        f.shortResponse = true;
        break;
      case FaultKind::Status:
        f.status = fault.status;
        break;
      case FaultKind::BadRangeTable:
        f.badRangeTable = true;
        break;
      case FaultKind::FailRequest:
        // Chunk 0 fails the transfer that completes the request, which is the header itself when
        // there is no data phase.
        if (fault.chunk == 0) {
          f.failRequest = true;
        } else {
          f.failChunk = fault.chunk;
        }
        break;
      case FaultKind::FailContinuation:
        f.failContinuation = true;
        break;
      case FaultKind::Silent:
        f.silent = true;
        break;
    }
  }
  return f;
}

// A request frame being received: its header, then its data phase.
struct Request {
  uint32_t exchange = 0;
  uint16_t command = 0;
  // Stays empty when the header is refused for its length or argument count.
  std::vector<uint8_t> args;
  uint16_t chunkLength = 0;
  uint16_t chunkCount = 0;
  uint16_t chunksSeen = 0;
  // Non-zero once the frame is known to be refused; the data phase is still consumed.
  uint16_t refusal = kStatusOk;
  bool keepData = false;  // only an acceptable block is collected
  std::vector<uint8_t> data;
  Faults faults;
};

struct Answer {
  uint16_t status = kStatusOk;
  std::vector<uint8_t> payload;
};

// A response frame on the IN pipe.
struct Queued {
  std::vector<uint8_t> bytes;
  // Bytes already handed to the host; the frame leaves the queue once this reaches its size.
  size_t sent = 0;
  // Counts attempts, including a failing one, to tell the first read of a frame from the later
  // ones.
  uint32_t reads = 0;
  bool failFirstRead = false;
  bool failLaterRead = false;
};

// Names and versions go out as UTF-16 with each byte as one code unit.
void PutUtf16(std::vector<uint8_t>& out, const std::string& text) {
  for (char c : text) {
    Put16(out, static_cast<uint8_t>(c));
  }
}

// Exactly `chars` UTF-16 characters, cut or padded with NULs.
void PutFixedUtf16(std::vector<uint8_t>& out, const std::string& text, size_t chars) {
  PutUtf16(out, text.substr(0, chars));
  // "1.2" in a field of 4 gets one NUL; a text of 4 or more characters fills the field and leaves
  // no terminator.
  for (size_t i = std::min(text.size(), chars); i < chars; ++i) {
    Put16(out, 0);
  }
}

}  // namespace

// The ranges lie end to end, with exclusive ends: 1 MiB, 7 MiB, then eight of 64 KiB, the last one
// from 0x870000 to 0x880000. The bounds are multiples of 0x10000 because the range table carries
// just their upper 16 bits.
BoardConfig DefaultConfig() {
  BoardConfig config;
  config.ranges.push_back({0x000000, 0x100000, 1, "Firmware"});
  config.ranges.push_back({0x100000, 0x800000, 18, "Soundbank"});
  for (uint32_t i = 0; i < 8; ++i) {
    const uint32_t start = 0x800000 + i * 0x10000;
    config.ranges.push_back({start, start + 0x10000, 0, "Preset " + std::to_string(i + 1)});
  }
  return config;
}

struct Board::State {
  // `config` has to be declared before `flash`: members are initialized in declaration order, and
  // the flash is built from the ranges already moved into `config`.
  explicit State(BoardConfig c) : config(std::move(c)), flash(config.ranges) {}

  BoardConfig config;
  detail::Flash flash;
  bool plugged = true;
  // Runs on across unplugging and plugging, so fault entries count from the board's creation.
  uint32_t exchanges = 0;
  std::optional<Request> request;  // a data phase is in progress
  std::deque<Queued> responses;
  std::vector<std::vector<uint8_t>> received;

  // The open write sequence: its range and the next byte offset in it.
  std::optional<size_t> sequenceRange;
  uint64_t sequenceOffset = 0;
  std::string flashFile;  // saved at every sequence's begin and close, when set

  // False from Write, Read and their helpers means that the transfer itself failed. A refused
  // command is a successful transfer whose answer carries the refusal in its status.
  bool Write(const uint8_t* data, size_t length);
  bool Read(uint8_t* buffer, size_t capacity, size_t* delivered);
  bool StartRequest(const uint8_t* data, size_t length);
  bool TakeChunk(const uint8_t* data, size_t length);
  bool Complete(Request& req);
  void Queue(uint16_t command, uint32_t exchange, Answer answer, const Faults& faults);

  uint16_t CheckBlock(const Request& req) const;
  Answer Execute(Request& req);
  Answer RangeTable() const;
  Answer Begin(const Request& req);
  Answer WriteBlock(Request& req);
  Answer End();
  Answer Finish();
  Answer DeviceInfo() const;
  Answer SlotInfo(const Request& req) const;
  Answer SlotVerify(const Request& req) const;
  std::optional<size_t> RangeAt(const std::vector<uint8_t>& args) const;
  void PadInfo(std::vector<uint8_t>& payload) const;
  void Reset();
  void Persist() const;
};

// Drops what a lost connection loses: the half-received request, the unread answers and the open
// sequence. The flash contents stay.
void Board::State::Reset() {
  request.reset();
  responses.clear();
  const bool open = sequenceRange.has_value();
  sequenceRange.reset();
  sequenceOffset = 0;
  if (open) {
    Persist();  // the blocks of the sequence cut short are in flash now
  }
}

// A failed save goes to the hook, if one is set, and does not change the answer to the command
// that caused it.
void Board::State::Persist() const {
  if (flashFile.empty()) {
    return;
  }
  std::string error;
  if (!detail::ReplaceWholeFile(flashFile, flash.Serialize(), &error) && config.onFlashSaveFailed) {
    config.onFlashSaveFailed("cannot save the flash file '" + flashFile + "': " + error);
  }
}

// Recording comes before the plugged check, so transfers sent to an unplugged board are recorded
// too. The pending request alone decides how bytes are read: a chunk that happens to start with
// the magic is still a chunk.
bool Board::State::Write(const uint8_t* data, size_t length) {
  if (config.recordTransfers) {
    received.emplace_back(data, data + length);
  }
  if (!plugged) {
    return false;
  }
  return request ? TakeChunk(data, length) : StartRequest(data, length);
}

bool Board::State::StartRequest(const uint8_t* data, size_t length) {
  if (length < kHeaderBytes || !std::equal(kRequestMagic, kRequestMagic + 4, data)) {
    // Without the magic there is no exchange to number, so the answer goes out as command 0,
    // exchange 0, and no configured fault touches it. Numbered exchanges start at 1.
    Queue(0, 0, Answer{kStatusBadFrame, {}}, Faults{});
    return true;
  }
  Request req;
  req.exchange = ++exchanges;
  req.faults = FaultsAt(config.faults, req.exchange);
  if (req.faults.unplug) {
    plugged = false;
    Reset();
    return false;
  }
  req.chunkLength = Get16(data + 4);
  req.chunkCount = Get16(data + 6);
  req.command = Get16(data + 8);
  const size_t argBytes = 2u * Get16(data + 10);
  // The transfer must match the announced arguments exactly: 2 words make 4 bytes and so a frame
  // of 20. The limit of 128 bytes is 64 words.
  if (argBytes > kMaxArgumentBytes || length != kHeaderBytes + argBytes) {
    // The refusal is noted, not answered yet: the host may go on to send the announced chunks, and
    // they would be taken for new headers if the request ended here.
    req.refusal = kStatusBadFrame;
  } else {
    req.args.assign(data + kHeaderBytes, data + length);
  }
  // Either field being zero means no data phase. Both are cleared because Execute and WriteBlock
  // go by `chunkCount` alone.
  if (req.chunkLength == 0 || req.chunkCount == 0) {
    req.chunkLength = 0;
    req.chunkCount = 0;
    return Complete(req);
  }
  // Data sent with another command is counted through but not stored.
  if (req.refusal == kStatusOk && req.command == kCmdProgWrite) {
    req.refusal = CheckBlock(req);
    req.keepData = req.refusal == kStatusOk;
    if (req.keepData) {
      // Widened first, since two 16-bit factors multiply as int and 0xFFFF * 0xFFFF does not fit
      // in one.
      req.data.reserve(static_cast<size_t>(req.chunkLength) * req.chunkCount);
    }
  }
  request = std::move(req);
  return true;
}

bool Board::State::TakeChunk(const uint8_t* data, size_t length) {
  Request& req = *request;
  const uint32_t number = req.chunksSeen + 1u;
  if (req.faults.unplugChunk == number) {
    plugged = false;
    // This destroys the request that `req` refers to, so nothing may use `req` afterwards.
    Reset();
    return false;
  }
  // A failed chunk still counts as seen; the data phase goes on until the announced number of
  // chunks has come.
  const bool ok = req.faults.failChunk != number;
  // A chunk of the wrong length spoils the whole block, but an earlier refusal keeps its status.
  // What was collected is thrown away and the remaining chunks are just counted.
  if (length != req.chunkLength) {
    if (req.refusal == kStatusOk) {
      req.refusal = kStatusBadFrame;
    }
    req.keepData = false;
    req.data.clear();
  } else if (req.keepData) {
    req.data.insert(req.data.end(), data, data + length);
  }
  if (++req.chunksSeen < req.chunkCount) {
    return ok;
  }
  // Taken out of the state before Complete runs, so that a transfer sent from the request hook is
  // read as a new header and not as one more chunk.
  Request done = std::move(req);
  request.reset();
  // A request with a failed chunk is dropped whole, without an answer.
  return done.faults.failChunk != 0 ? ok : Complete(done);
}

// Ends a request whose transfers are all in. The hook runs first, even for a request that is
// refused or about to fail, and may change the board; that is why `plugged` is tested after it.
bool Board::State::Complete(Request& req) {
  if (config.onRequest) {
    config.onRequest(req.exchange, req.command);
  }
  if (req.faults.failRequest || !plugged) {
    return false;
  }
  Answer answer = req.refusal != kStatusOk ? Answer{req.refusal, {}} : Execute(req);
  if (req.faults.badRangeTable && req.command == kCmdProgInfo) {
    Put16(answer.payload, 0);  // one word more than the count accounts for
  }
  // A silent exchange has been executed, with its effect on the flash, and its transfer succeeds;
  // the host just finds no answer.
  if (!req.faults.silent) {
    Queue(req.command, req.exchange, std::move(answer), req.faults);
  }
  return true;
}

// Builds the frame and appends it to the queue. A status fault changes what is reported, not what
// was done: the command has already run and its payload is still sent.
void Board::State::Queue(uint16_t command, uint32_t exchange, Answer answer, const Faults& faults) {
  if (faults.status) {
    answer.status = *faults.status;
  }
  std::vector<uint8_t>& payload = answer.payload;
  // The length field counts words, so 7 bytes are padded to 8 and announced as 4.
  if (payload.size() % 2 != 0) {
    payload.push_back(0);
  }
  if (payload.size() / 2 > kMaxPayloadWords) {
    payload.resize(kMaxPayloadWords * 2);
  }
  Queued q;
  std::vector<uint8_t>& frame = q.bytes;
  Put16(frame, command);  // echoed for whoever reads a trace; the host ignores it
  Put16(frame, faults.foreignMagic ? kForeignMagic : (config.shortForm ? kShortMagic : kLongMagic));
  // Only the low 16 bits travel: exchange 65537 goes out as 1.
  Put16(frame, static_cast<uint16_t>(exchange));
  Put16(frame, answer.status);
  if (!config.shortForm) {
    Put16(frame, static_cast<uint16_t>(payload.size() / 2));
  }
  frame.insert(frame.end(), payload.begin(), payload.end());
  if (faults.shortResponse) {
    frame.resize(kCutResponseBytes);
  }
  q.failFirstRead = faults.failRead;
  q.failLaterRead = faults.failContinuation;
  responses.push_back(std::move(q));
}

// Hands out the front frame in as many reads as the host's buffer needs: 24 bytes with a capacity
// of 10 arrive as 10, 10 and 4. One read never joins two frames. With nothing queued it fails at
// once instead of waiting.
bool Board::State::Read(uint8_t* buffer, size_t capacity, size_t* delivered) {
  if (delivered) {
    *delivered = 0;
  }
  if (!plugged || responses.empty()) {
    return false;
  }
  // A null buffer makes a successful read of 0 bytes, provided no fault applies, and it still
  // counts as the frame's first read.
  if (!buffer) {
    capacity = 0;
  }
  Queued& q = responses.front();
  const bool fail = q.reads++ == 0 ? q.failFirstRead : q.failLaterRead;
  if (fail) {
    // A failed read loses the frame, including any part not yet delivered.
    responses.pop_front();
    return false;
  }
  const size_t n = std::min(capacity, q.bytes.size() - q.sent);
  std::copy_n(q.bytes.begin() + static_cast<std::ptrdiff_t>(q.sent), n, buffer);
  q.sent += n;
  if (delivered) {
    *delivered = n;
  }
  if (q.sent == q.bytes.size()) {
    responses.pop_front();
  }
  return true;
}

// Checks the argument count, and for all known commands but the write also that no data came
// along, before a handler runs. The handlers read their arguments without checking the size again.
Answer Board::State::Execute(Request& req) {
  const size_t argWords = req.args.size() / 2;
  const bool hasData = req.chunkCount != 0;
  auto expects = [&](size_t words) { return argWords == words && !hasData; };
  switch (req.command) {
    case kCmdProgInfo:
      // The count is tested first because `args` may be empty.
      if (!expects(1) || Get16(req.args.data()) != 1) {
        return {kStatusBadArguments, {}};
      }
      return RangeTable();
    case kCmdProgBegin:
      return expects(2) ? Begin(req) : Answer{kStatusBadArguments, {}};
    case kCmdProgWrite:
      return argWords == 0 ? WriteBlock(req) : Answer{kStatusBadArguments, {}};
    case kCmdProgEnd:
      return expects(0) ? End() : Answer{kStatusBadArguments, {}};
    case kCmdProgFinish:
      return expects(0) ? Finish() : Answer{kStatusBadArguments, {}};
    case kCmdDeviceInfo:
      return expects(0) ? DeviceInfo() : Answer{kStatusBadArguments, {}};
    case kCmdSlotInfo:
      return expects(3) ? SlotInfo(req) : Answer{kStatusBadArguments, {}};
    case kCmdSlotVerify:
      return expects(3) ? SlotVerify(req) : Answer{kStatusBadArguments, {}};
    default:
      return {kStatusUnknownCommand, {}};
  }
}

// Four header words, then one entry per range. An address is sent as its upper half, 0x100000 as
// 0x0010, so the low 16 bits of a bound do not reach the host. At most 5460 entries fit in layout
// 1 and 8191 in layout 0.
Answer Board::State::RangeTable() const {
  const bool layout1 = config.layout == 1;
  const size_t entryBytes = layout1 ? kEntryBytesLayout1 : kEntryBytesLayout0;
  // Keep the table within what one response can announce.
  const size_t count =
      std::min(config.ranges.size(), (kMaxPayloadWords * 2 - kTableHeaderBytes) / entryBytes);
  Answer a;
  std::vector<uint8_t>& p = a.payload;
  Put16(p, config.chunkWords);
  Put16(p, static_cast<uint16_t>(count));
  Put16(p, config.layout);
  Put16(p, 0);
  for (size_t i = 0; i < count; ++i) {
    const Range& r = config.ranges[i];
    Put16(p, static_cast<uint16_t>(r.start >> 16));
    Put16(p, static_cast<uint16_t>(r.end >> 16));
    if (layout1) {
      Put16(p, r.kind);
      p.insert(p.end(), 6, 0);
    }
    // Cut or filled with NULs to 12 bytes; a name of 12 or more has no terminator.
    std::string name = r.name.substr(0, kTableNameBytes);
    name.resize(kTableNameBytes, '\0');
    p.insert(p.end(), name.begin(), name.end());
  }
  return a;
}

Answer Board::State::DeviceInfo() const {
  Answer a;
  PutFixedUtf16(a.payload, config.firmwareVersion, kDeviceVersionChars);
  // The version takes 8 bytes; zeros fill the gap up to the name at byte 16.
  a.payload.resize(kInfoNameAt, 0);
  PutUtf16(a.payload, config.firmwareName);
  Put16(a.payload, 0);
  PadInfo(a.payload);
  return a;
}

void Board::State::PadInfo(std::vector<uint8_t>& payload) const {
  const size_t header = config.shortForm ? kShortHeaderBytes : kLongHeaderBytes;
  // The configured minimum covers the whole frame, so the header is taken off first, and the
  // comparison keeps the unsigned difference from wrapping. In the long form a minimum of 65
  // leaves 55, rounded up to 56, for a frame of 66 bytes.
  size_t want = config.minResponseBytes > header ? config.minResponseBytes - header : 0;
  want = std::min(want + want % 2, kMaxPayloadWords * 2);
  if (payload.size() < want) {
    payload.resize(want, 0);
  }
}

// The range whose start the argument words 0 and 1 name. Several ranges may start at
// one address when some are empty; the first one with room is the one meant.
std::optional<size_t> Board::State::RangeAt(const std::vector<uint8_t>& args) const {
  // Needs at least 4 argument bytes, which Execute has checked. An address inside a range, but not
  // at its start, matches nothing.
  const uint32_t address = Get32(args.data());
  std::optional<size_t> found;
  for (size_t i = 0; i < config.ranges.size(); ++i) {
    const Range& r = config.ranges[i];
    if (r.start != address) {
      continue;
    }
    if (r.end > r.start) {
      return i;
    }
    if (!found) {
      found = i;
    }
  }
  return found;
}

// May be called while another sequence is open: the new one takes its place, and the earlier range
// is left without its end.
Answer Board::State::Begin(const Request& req) {
  const std::optional<size_t> range = RangeAt(req.args);
  if (!range) {
    return {kStatusBadAddress, {}};
  }
  flash.Erase(*range);
  sequenceRange = range;
  sequenceOffset = 0;
  Persist();
  return {};
}

// Run at the header, to decide whether the data is worth keeping, and again before the write. The
// order of the tests decides which status the host sees when several apply.
uint16_t Board::State::CheckBlock(const Request& req) const {
  if (!sequenceRange) {
    return kStatusNoSequence;
  }
  // Even the last block must use full chunks: with 256 words per chunk, 512 bytes each.
  if (req.chunkLength != 2u * config.chunkWords) {
    return kStatusBadChunk;
  }
  const uint64_t block = static_cast<uint64_t>(req.chunkLength) * req.chunkCount;
  // A block may end exactly at the range's end: in a range of 0x10000 bytes, 512 bytes at offset
  // 0xFE00 still fit, and the next block is refused.
  if (sequenceOffset + block > flash.RangeBytes(*sequenceRange)) {
    return kStatusOutOfRange;
  }
  return kStatusOk;
}

Answer Board::State::WriteBlock(Request& req) {
  if (req.chunkCount == 0) {
    return {kStatusBadArguments, {}};
  }
  // Checked again: a test's request hook may have changed the board since the header.
  if (const uint16_t refusal = CheckBlock(req); refusal != kStatusOk) {
    return {refusal, {}};
  }
  // The flash file is not saved here but at the next begin or close, so a long sequence does not
  // rewrite it for each block.
  flash.Append(*sequenceRange, req.data.data(), req.data.size());
  sequenceOffset += req.data.size();
  return {};
}

// Unlike Finish, this needs an open sequence, and it is the one place that marks the range as
// complete. That happens before the save, so the file is made from the completed state.
Answer Board::State::End() {
  if (!sequenceRange) {
    return {kStatusNoSequence, {}};
  }
  flash.Complete(*sequenceRange);
  sequenceRange.reset();
  Persist();
  return {};
}

// Succeeds with no sequence open as well, so a host may send it after End or repeat it.
Answer Board::State::Finish() {
  if (sequenceRange) {
    sequenceRange.reset();  // closed without its end: the range stays unverifiable
    Persist();
  }
  return {};
}

// The third argument word must be present but is not read. Version (12 bytes) and length (4) put
// the name at byte 16, as in DeviceInfo.
Answer Board::State::SlotInfo(const Request& req) const {
  const std::optional<size_t> range = RangeAt(req.args);
  if (!range) {
    return {kStatusBadAddress, {}};
  }
  const detail::SlotReport report =
      detail::DescribeSlot(flash.Stored(*range), config.chunkWords, flash.WrittenBytes(*range));
  Answer a;
  PutFixedUtf16(a.payload, report.version, kSlotVersionChars);
  Put32(a.payload, report.lengthWords);
  PutUtf16(a.payload, report.name);
  Put16(a.payload, 0);
  PadInfo(a.payload);
  return a;
}

// The verdict is the status alone; the payload stays empty.
Answer Board::State::SlotVerify(const Request& req) const {
  const std::optional<size_t> range = RangeAt(req.args);
  if (!range) {
    return {kStatusBadAddress, {}};
  }
  return {flash.HoldsLastWrite(*range) ? kStatusOk : kStatusVerifyFailed, {}};
}

Board::Board(BoardConfig config) : state_(new State(std::move(config))) {}

// Saves nothing: if a sequence is still open, the flash file keeps what its begin stored.
Board::~Board() {
  delete state_;
}

const BoardConfig& Board::Config() const {
  return state_->config;
}

// Null data becomes a transfer of length 0, with a valid pointer for the recording. It is answered
// as a bad frame, or spoils the block if a data phase is running.
bool Board::HostWrite(const uint8_t* data, size_t length) {
  static const uint8_t kNothing = 0;
  return state_->Write(data ? data : &kNothing, data ? length : 0);
}

bool Board::HostRead(uint8_t* buffer, size_t capacity, size_t* delivered) {
  return state_->Read(buffer, capacity, delivered);
}

// Discards answers, partly read ones too, but leaves a running data phase and the open sequence
// alone.
void Board::HostFlushIn() {
  state_->responses.clear();
}

bool Board::HasResponse() const {
  return state_->plugged && !state_->responses.empty();
}

bool Board::IsPlugged() const {
  return state_->plugged;
}

void Board::Unplug() {
  state_->plugged = false;
  state_->Reset();
}

// Does nothing on a plugged board, so a surplus call does not cut off a request or a sequence.
void Board::Plug() {
  if (!state_->plugged) {
    state_->plugged = true;
    state_->Reset();
  }
}

// Refers to the live list, which later writes extend and ClearReceivedTransfers empties; copy it
// to keep a snapshot.
const std::vector<std::vector<uint8_t>>& Board::ReceivedTransfers() const {
  return state_->received;
}

void Board::ClearReceivedTransfers() {
  state_->received.clear();
}

uint32_t Board::ExchangeCount() const {
  return state_->exchanges;
}

std::vector<uint8_t> Board::ReadRange(size_t index) const {
  if (index >= state_->flash.Count()) {
    return {};
  }
  return state_->flash.Image(index);
}

void Board::CorruptRange(size_t index, size_t byteOffset) {
  if (index < state_->flash.Count()) {
    state_->flash.Flip(index, byteOffset);
  }
}

bool Board::SaveFlash(const std::string& path) const {
  std::string error;
  return SaveFlash(path, &error);
}

bool Board::LoadFlash(const std::string& path) {
  std::string error;
  return LoadFlash(path, &error) == FlashLoad::Loaded;
}

// `error` must not be null; it is written on failure and left alone on success.
bool Board::SaveFlash(const std::string& path, std::string* error) const {
  std::string why;
  if (!detail::ReplaceWholeFile(path, state_->flash.Serialize(), &why)) {
    *error = "cannot save the flash file '" + path + "': " + why;
    return false;
  }
  return true;
}

// Missing is kept apart from Refused, so a caller can treat a first start differently from an
// unusable file; `error` is set just for Refused.
FlashLoad Board::LoadFlash(const std::string& path, std::string* error) {
  std::vector<uint8_t> file;
  std::string why;
  switch (detail::ReadWholeFile(path, &file, &why)) {
    case detail::ReadOutcome::Missing:
      return FlashLoad::Missing;
    case detail::ReadOutcome::Failed:
      *error = "cannot read the flash file '" + path + "': " + why;
      return FlashLoad::Refused;
    case detail::ReadOutcome::Read:
      break;
  }
  if (!state_->flash.Parse(file, &why)) {
    *error = "the flash file '" + path + "' " + why;
    return FlashLoad::Refused;
  }
  // Whatever sequence was open wrote into the flash just replaced.
  state_->sequenceRange.reset();
  return FlashLoad::Loaded;
}

// Neither loads nor saves by itself: the first save comes with the next begin or close. An empty
// path turns saving off.
void Board::KeepFlashIn(const std::string& path) {
  state_->flashFile = path;
}

std::vector<uint8_t> Board::FlashImage() const {
  return state_->flash.Serialize();
}

// When the image is rejected, the open sequence stays open.
bool Board::RestoreFlash(const std::vector<uint8_t>& image, std::string* error) {
  if (!state_->flash.Parse(image, error)) {
    return false;
  }
  state_->sequenceRange.reset();
  return true;
}

}  // namespace vboard
