/*
 * Puts a counting and recording layer between the tool and the device link. The factory hands out
 * wrapped enumerators, and OpenDevice wraps each connection after asking the factory for the
 * board's track. Call then forwards the request, updates the byte count, runs the hook and, given
 * a recorder, writes a line. Tracks live in the factory and connections hold bare pointers to
 * them, so the factory must outlive both its enumerators and their connections. One mutex guards
 * the recording file, another the list of tracks.
 */
#include "Tap.h"

#include <new>
#include <nlohmann/json.hpp>
#include <string>

namespace v7ctl {

namespace {

// The request frame as the device link puts it on the wire: "BUbu", chunk length and
// count, command, argument words, 4 reserved bytes, then the arguments.
std::string RequestFrame(uint16_t command, const void* args, uint32_t argsLength,
                         uint32_t chunkLength, uint32_t chunkCount) {
  uint8_t header[16] = {0x42, 0x55, 0x62, 0x75};
  // Low byte first, cut to 16 bits: a chunk length of 512 (0x0200) at offset 4 gives the bytes 00
  // 02. Bytes 12 to 15 are never set and stay zero from the initialiser.
  auto put16 = [&](int at, uint32_t v) {
    header[at] = static_cast<uint8_t>(v);
    header[at + 1] = static_cast<uint8_t>(v >> 8);
  };
  put16(4, chunkLength);
  put16(6, chunkCount);
  put16(8, command);
  put16(10, argsLength / 2);
  return Hex(header, sizeof header) + Hex(args, args != nullptr ? argsLength : 0);
}

}  // namespace

std::string Hex(const void* data, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  const auto* p = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < n; ++i) {
    out.push_back(digits[p[i] >> 4]);
    out.push_back(digits[p[i] & 15]);
  }
  return out;
}

Recorder::Recorder(const std::string& path)
    : file_(std::fopen(path.c_str(), "wb")), start_(std::chrono::steady_clock::now()) {}

Recorder::~Recorder() {
  if (file_ != nullptr) {
    std::fclose(file_);
  }
}

double Recorder::Now() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

bool Recorder::Write(const std::string& line) {
  // Held over text, newline and flush, so that lines from different threads cannot mix.
  std::lock_guard<std::mutex> lock(mu_);
  if (file_ == nullptr || failed_) {
    return false;
  }
  // A failure sticks: later calls return false without touching the file. Flushing each line hands
  // it to the system at once, so a crash of the tool loses no finished line.
  failed_ = std::fwrite(line.data(), 1, line.size(), file_) != line.size() ||
            std::fputc('\n', file_) == EOF || std::fflush(file_) != 0;
  return !failed_;
}

bool Recorder::Ok() {
  std::lock_guard<std::mutex> lock(mu_);
  return file_ != nullptr && !failed_;
}

TapDevice::TapDevice(LumoRpc::UsbDevice* inner, TapTrack* track, bool first, Recorder* recorder)
    : inner_(inner), track_(track), recorder_(recorder) {
  if (recorder_ == nullptr || !first) {
    return;
  }
  // A missing string becomes JSON null, which keeps it apart from an empty one.
  auto text = [](const char* s) { return s != nullptr ? nlohmann::json(s) : nlohmann::json(); };
  nlohmann::json line = {{"type", "device"},
                         {"board", track_->board},
                         {"vendor_id", inner_->GetVendorId()},
                         {"product_id", inner_->GetProductId()},
                         {"release", inner_->GetDeviceRelease()},
                         {"manufacturer", text(inner_->GetManufacturer())},
                         {"product", text(inner_->GetProduct())},
                         {"serial", text(inner_->GetSerialNumber())},
                         {"bus", inner_->GetBusNumber()},
                         {"port", text(inner_->GetPortPath())}};
  // The strings come from the board and may not be valid UTF-8; the default error handler would
  // throw on them, this one substitutes a replacement character.
  recorder_->Write(line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

TapDevice::~TapDevice() {
  inner_->Release();
}

bool TapDevice::Call(uint16_t command, const void* args, uint32_t argsLength, const void* data,
                     uint32_t chunkLength, uint32_t chunkCount) {
  const double t0 = recorder_ != nullptr ? recorder_->Now() : 0.0;
  // Read before the call, since the call itself can end the connection.
  const bool connectedBefore = inner_->IsConnected();
  const bool ok = inner_->Call(command, args, argsLength, data, chunkLength, chunkCount);
  const bool dataPhase = data != nullptr && chunkLength != 0 && chunkCount != 0;
  // Only successful calls change the count, so a refused begin leaves the previous total standing.
  if (ok && command == CMD_PROG_BEGIN) {
    written_.store(0, std::memory_order_relaxed);
  } else if (ok && command == CMD_PROG_WRITE && dataPhase) {
    // Widened before multiplying: 65536 chunks of 65536 bytes would wrap to 0 in 32 bits.
    written_.fetch_add(uint64_t{chunkLength} * chunkCount, std::memory_order_relaxed);
  }
  // Runs after failed calls too, and with no recorder; the count is already up to date here.
  if (afterCall_) {
    afterCall_();
  }
  if (recorder_ == nullptr) {
    return ok;
  }
  // Counted before use, so a board's first exchange is number 1. The counter has no lock: calls to
  // one board must not overlap.
  ++track_->exchanges;
  nlohmann::json line = {
      {"type", "exchange"},
      {"board", track_->board},
      {"exchange", track_->exchanges},
      {"t", t0},
      {"duration", recorder_->Now() - t0},
      {"command", command},
      // A call on a failed connection sends nothing.
      {"sent", connectedBefore},
      {"request", RequestFrame(command, args, argsLength, dataPhase ? chunkLength : 0,
                               dataPhase ? chunkCount : 0)},
      {"result", ok}};
  if (dataPhase) {
    line["chunk_length"] = chunkLength;
    line["chunk_count"] = chunkCount;
    line["data"] = Hex(data, uint64_t{chunkLength} * chunkCount);
  }
  // A failed call leaves out both status and answer. The response length is in 16-bit words: 3
  // words are 6 bytes, or 12 hex digits.
  if (ok) {
    const uint8_t* payload = inner_->GetResponseData();
    const uint32_t words = inner_->GetResponseLength();
    line["status"] = inner_->GetResponseStatus();
    line["answer"] = payload != nullptr ? Hex(payload, size_t{words} * 2) : "";
  }
  line["connected"] = inner_->IsConnected();
  // The result is not checked here, as the recorder remembers a failure and Ok() reports it.
  recorder_->Write(line.dump());
  return ok;
}

TapEnumerator::TapEnumerator(LumoRpc::Enumerator* inner, TapRpc* owner, Recorder* recorder)
    : inner_(inner), owner_(owner), recorder_(recorder) {}

TapEnumerator::~TapEnumerator() {
  inner_->Release();
}

LumoRpc::UsbDevice* TapEnumerator::OpenDevice() {
  LumoRpc::UsbDevice* device = inner_->OpenDevice();
  if (device == nullptr) {
    return nullptr;
  }
  bool first = false;
  TapTrack* track = owner_->TrackFor(device, &first);
  auto* tap = new (std::nothrow) TapDevice(device, track, first, recorder_);
  // No tap exists to release the connection in its destructor, so it is released here; the caller
  // sees null, as for a failed open.
  if (tap == nullptr) {
    device->Release();
  }
  return tap;
}

TapRpc::TapRpc(LumoRpc* inner, Recorder* recorder) : inner_(inner), recorder_(recorder) {}

TapRpc::~TapRpc() {
  inner_->Release();
}

LumoRpc::Enumerator* TapRpc::CreateEnumerator(uint16_t vendorId, uint16_t productId) {
  LumoRpc::Enumerator* e = inner_->CreateEnumerator(vendorId, productId);
  if (e == nullptr) {
    return nullptr;
  }
  auto* tap = new (std::nothrow) TapEnumerator(e, this, recorder_);
  if (tap == nullptr) {
    e->Release();
  }
  return tap;
}

TapTrack* TapRpc::TrackFor(LumoRpc::UsbDevice* device, bool* first) {
  // The prefix keeps a missing string distinct from every real one: null gives "-", an empty
  // string "+", and the string "-" gives "+-".
  auto text = [](const char* s) { return s != nullptr ? "+" + std::string(s) : std::string("-"); };
  // NUL separates the parts, as no string a board gives holds one.
  std::string key = std::to_string(device->GetVendorId()) + '\0' +
                    std::to_string(device->GetProductId()) + '\0' +
                    text(device->GetSerialNumber()) + '\0' + text(device->GetProduct()) + '\0' +
                    std::to_string(device->GetBusNumber()) + '\0' + text(device->GetPortPath());
  std::lock_guard<std::mutex> lock(mu_);
  for (auto& [seen, track] : tracks_) {
    if (seen == key) {
      *first = false;
      return &track;
    }
  }
  *first = true;
  // Appending to a deque leaves references to its elements valid, so pointers handed out earlier
  // still hold; a vector could move them. The size after the insertion is the board number,
  // starting at 1.
  TapTrack& track = tracks_.emplace_back(std::move(key), TapTrack{}).second;
  track.board = static_cast<int>(tracks_.size());
  return &track;
}

const char* SkipReason(LumoRpc::Enumerator* enumerator, uint32_t index) {
  // The cast yields null for an untapped or null enumerator, which then goes on unchanged.
  if (auto* tap = dynamic_cast<TapEnumerator*>(enumerator)) {
    enumerator = tap->Inner();
  }
  return enumerator != nullptr ? LumoRpcGetSkipReason(enumerator, index) : nullptr;
}

}  // namespace v7ctl
