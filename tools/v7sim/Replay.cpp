/*
 * Loads a JSON-lines recording and plays its boards back as USB peers. ReadRecording checks that
 * each exchange is consistent, which lets ReplayPeer read header fields and payloads without
 * checking them again. The peer compares a request frame and then its data chunks with the next
 * exchange, and queues a response for HostRead. A mismatch takes the peer off the bus for good and
 * leaves a message in the ReplayReport, whose mutex lets another thread read it meanwhile.
 */
#include "Replay.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>

namespace v7sim {

namespace {

using json = nlohmann::json;

// Smallest request accepted from a recording. Answer relies on it when it reads the two bytes at
// offset 8.
constexpr size_t kHeaderBytes = 16;

// Accepts both letter cases; empty text gives an empty vector and true. After a bad digit, out
// holds the bytes converted so far.
bool FromHex(const std::string& text, std::vector<uint8_t>* out) {
  if (text.size() % 2 != 0) {
    return false;
  }
  out->clear();
  out->reserve(text.size() / 2);
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') {
      return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
      return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
      return c - 'A' + 10;
    }
    return -1;
  };
  for (size_t i = 0; i < text.size(); i += 2) {
    const int hi = nibble(text[i]);
    const int lo = nibble(text[i + 1]);
    if (hi < 0 || lo < 0) {
      return false;
    }
    // The first digit is the high half: "aF" gives 10 << 4 | 15 = 175.
    out->push_back(static_cast<uint8_t>(hi << 4 | lo));
  }
  return true;
}

std::string Hex(const uint8_t* data, size_t n) {
  std::string out;
  // Two digits and the terminating zero of snprintf.
  char byte[3];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(byte, sizeof byte, "%02x", data[i]);
    out += byte;
  }
  return out;
}

// Low byte first: 34 12 reads as 0x1234. The caller must have two bytes at p.
uint16_t Le16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}

std::optional<std::string> OptionalText(const json& j, const char* key) {
  // A null or a value of another type counts as absent, not as an error.
  if (!j.contains(key) || !j[key].is_string()) {
    return std::nullopt;
  }
  return j[key].get<std::string>();
}

// Alternates between two states: with chunksLeft_ at 0 the next write is a request frame,
// otherwise it is a data chunk. next_ moves on in Answer, once request and data have both matched.
class ReplayPeer : public vboard::UsbPeer {
 public:
  ReplayPeer(RecordedBoard board, std::shared_ptr<ReplayReport> report)
      : board_(std::move(board)), report_(std::move(report)) {}

  bool HostWrite(const uint8_t* data, size_t length) override {
    if (gone_) {
      return false;
    }
    // One write counts as one chunk whatever its length; wrong lengths show up when Answer
    // compares the collected bytes.
    if (chunksLeft_ > 0) {
      received_.insert(received_.end(), data, data + length);
      if (--chunksLeft_ == 0) {
        Answer();
      }
      return !gone_;
    }
    const std::string where =
        "board " + std::to_string(board_.number) + ", request " + std::to_string(next_ + 1) + ": ";
    // Must come before the indexing below. next_ counts from 0, the message from 1.
    if (next_ >= board_.exchanges.size()) {
      return Differs(where + "the recording ends after " + std::to_string(next_) +
                     " exchanges; the program sent " + Hex(data, length));
    }
    const RecordedExchange& e = board_.exchanges[next_];
    // The length is compared first because std::equal reads as many bytes from the recorded
    // request as the program sent.
    if (length != e.request.size() || !std::equal(data, data + length, e.request.begin())) {
      return Differs(where + "the program sent " + Hex(data, length) + ", the recording has " +
                     Hex(e.request.data(), e.request.size()) + " (exchange " +
                     std::to_string(e.number) + ")");
    }
    received_.clear();
    const uint32_t chunkLength = length >= kHeaderBytes ? Le16(data + 4) : 0;
    const uint32_t chunkCount = length >= kHeaderBytes ? Le16(data + 6) : 0;
    // Both fields must be nonzero for a data phase. Length 256 and count 4 make the peer wait for
    // four more writes; length 256 and count 0 are answered at once.
    chunksLeft_ = chunkLength != 0 && chunkCount != 0 ? chunkCount : 0;
    if (chunksLeft_ == 0) {
      Answer();
    }
    return !gone_;
  }

  bool HostRead(uint8_t* buffer, size_t capacity, size_t* delivered) override {
    *delivered = 0;
    if (gone_ || !pending_) {
      return false;
    }
    // Fails a single read and leaves the peer plugged in, so the next recorded request can still
    // be matched.
    if (failRead_) {
      // The recorded exchange failed on the host's side; so does this one.
      pending_ = false;
      failRead_ = false;
      return false;
    }
    // A response may take several reads: 30 bytes with a capacity of 16 arrive as 16 and then 14,
    // after which pending_ drops to false.
    const size_t n = std::min(capacity, response_.size() - sent_);
    if (n > 0) {
      std::copy_n(response_.begin() + static_cast<std::ptrdiff_t>(sent_), n, buffer);
    }
    sent_ += n;
    *delivered = n;
    pending_ = sent_ < response_.size();
    return true;
  }

  // True for a gone peer as well, though nothing is queued: HostRead then reports the failure.
  bool HasResponse() const override { return gone_ || pending_; }
  // Drops the rest of the answer but leaves next_ alone, so the exchange still counts as played.
  void HostFlushIn() override {
    pending_ = false;
    failRead_ = false;
  }
  bool IsPlugged() const override { return !gone_; }
  void Unplug() override { gone_ = true; }

 private:
  // Returns false so that HostWrite can report the message and fail the transfer in one statement.
  bool Differs(const std::string& message) {
    report_->Differs(message);
    gone_ = true;
    return false;
  }

  // The whole request has arrived: check its data phase and queue the answer.
  void Answer() {
    // next_ is in range here: HostWrite checked it when the request arrived and it has not moved
    // since.
    const RecordedExchange& e = board_.exchanges[next_];
    if (received_ != e.data) {
      size_t at = 0;
      // Finds the first differing byte. If one side is a prefix of the other, this is the shorter
      // length: 01 02 03 against 01 02 gives byte 2.
      while (at < received_.size() && at < e.data.size() && received_[at] == e.data[at]) {
        ++at;
      }
      Differs("board " + std::to_string(board_.number) + ", request " + std::to_string(next_ + 1) +
              ": the data phase differs from the recording's at " + "byte " + std::to_string(at) +
              " (exchange " + std::to_string(e.number) + ")");
      return;
    }
    // Counted before the result is looked at, so an exchange recorded as failed is played too.
    ++next_;
    report_->Played(next_);
    response_.clear();
    sent_ = 0;
    pending_ = true;
    failRead_ = !e.result;
    if (!e.result) {
      return;
    }
    // Long form: command echo, "St", exchange number, status, payload words, payload.
    const uint16_t command = Le16(e.request.data() + 8);
    // The cast loses nothing, since ReadRecording refuses answers above 0xFFFF words.
    const uint16_t words = static_cast<uint16_t>(e.answer.size() / 2);
    const uint16_t header[5] = {command, 0x7453, static_cast<uint16_t>(e.number), e.status, words};
    for (uint16_t w : header) {
      // Low byte first, so 0x7453 goes out as 53 74, the letters "St".
      response_.push_back(static_cast<uint8_t>(w));
      response_.push_back(static_cast<uint8_t>(w >> 8));
    }
    response_.insert(response_.end(), e.answer.begin(), e.answer.begin() + words * 2);
  }

  RecordedBoard board_;
  std::shared_ptr<ReplayReport> report_;
  // Index of the exchange expected next, and so also the number already played.
  size_t next_ = 0;
  // Writes still to come in the current data phase.
  uint32_t chunksLeft_ = 0;
  std::vector<uint8_t> received_;
  std::vector<uint8_t> response_;
  size_t sent_ = 0;
  bool pending_ = false;
  bool failRead_ = false;
  // Set by a difference or by Unplug and not reset; from then on reads and writes fail.
  bool gone_ = false;
};

}  // namespace

void ReplayReport::Differs(const std::string& message) {
  std::lock_guard<std::mutex> lock(mu_);
  // Keeps and prints the first message; later ones are dropped.
  if (difference_.empty()) {
    difference_ = message;
    std::fprintf(stderr, "v7sim: replay: %s\n", message.c_str());
  }
}

void ReplayReport::Played(size_t exchanges) {
  std::lock_guard<std::mutex> lock(mu_);
  // Takes the running total from the peer, not an increment.
  played_ = exchanges;
}

std::string ReplayReport::Difference() const {
  std::lock_guard<std::mutex> lock(mu_);
  return difference_;
}

size_t ReplayReport::PlayedCount() const {
  std::lock_guard<std::mutex> lock(mu_);
  return played_;
}

bool ReadRecording(const std::string& path, std::vector<RecordedBoard>* boards,
                   std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = "--replay '" + path + "': cannot read the file";
    return false;
  }
  boards->clear();
  size_t lineNumber = 0;
  for (std::string line; std::getline(in, line);) {
    ++lineNumber;
    const std::string where = path + ":" + std::to_string(lineNumber) + ": ";
    // Blank lines are skipped but counted, so the line numbers in messages match the file.
    if (line.empty()) {
      continue;
    }
    // With exceptions switched off, a syntax error comes back as a discarded value.
    const json j = json::parse(line, nullptr, false);
    if (j.is_discarded() || !j.is_object()) {
      *error = where + "not a JSON object";
      return false;
    }
    const std::string type = j.value("type", "");
    // 0 stands for a missing or non-integer number. It is refused for a device line and matches no
    // board for an exchange line.
    const int board =
        j.contains("board") && j["board"].is_number_integer() ? j["board"].get<int>() : 0;
    auto find = [&]() -> RecordedBoard* {
      for (RecordedBoard& b : *boards) {
        if (b.number == board) {
          return &b;
        }
      }
      return nullptr;
    };
    // at() and get() throw on a missing key or a wrong type; the handler below turns that into a
    // message with the line number.
    try {
      if (type == "device") {
        if (board < 1 || find() != nullptr || boards->size() >= 32) {
          *error = where + "a board number that is missing, repeated or above 32";
          return false;
        }
        RecordedBoard b;
        b.number = board;
        b.identity.vendorId = j.at("vendor_id").get<uint16_t>();
        b.identity.productId = j.at("product_id").get<uint16_t>();
        b.identity.deviceRelease = j.at("release").get<uint16_t>();
        b.identity.manufacturer = OptionalText(j, "manufacturer");
        b.identity.product = OptionalText(j, "product");
        b.identity.serial = OptionalText(j, "serial");
        boards->push_back(std::move(b));
      } else if (type == "exchange") {
        RecordedBoard* b = find();
        if (b == nullptr) {
          *error = where + "an exchange of a board without a device line";
          return false;
        }
        // A call on a connection that had already failed never reached the board.
        if (!j.value("sent", true)) {
          continue;
        }
        RecordedExchange e;
        e.number = j.at("exchange").get<uint32_t>();
        e.result = j.at("result").get<bool>();
        bool hexOk = FromHex(j.at("request").get<std::string>(), &e.request) &&
                     e.request.size() >= kHeaderBytes;
        if (j.contains("data")) {
          hexOk = hexOk && FromHex(j["data"].get<std::string>(), &e.data);
        }
        if (e.result) {
          e.status = j.at("status").get<uint16_t>();
          hexOk = hexOk && FromHex(j.at("answer").get<std::string>(), &e.answer) &&
                  e.answer.size() / 2 <= 0xFFFF;
        }
        // The data phase must be what the request announces.
        const size_t announced =
            hexOk ? size_t{Le16(e.request.data() + 4)} * Le16(e.request.data() + 6) : 0;
        // The peer counts chunks from the header, so the recorded bytes must agree with it: length
        // 512 and count 3 need 1536 bytes, and a zero in either field needs none.
        if (!hexOk || announced != e.data.size()) {
          *error = where + "a request, data phase or answer that does not hold together";
          return false;
        }
        b->exchanges.push_back(std::move(e));
      }
    } catch (const json::exception& x) {
      *error = where + "a field is missing or of the wrong kind (" + x.what() + ")";
      return false;
    }
  }
  // Lines of other types are passed over, so a file holding nothing else ends up here.
  if (boards->empty()) {
    *error = "--replay '" + path + "': the recording holds no board";
    return false;
  }
  return true;
}

std::unique_ptr<vboard::UsbPeer> MakeReplayPeer(RecordedBoard board,
                                                std::shared_ptr<ReplayReport> report) {
  return std::make_unique<ReplayPeer>(std::move(board), std::move(report));
}

}  // namespace v7sim
