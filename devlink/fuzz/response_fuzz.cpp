// A board's answers to Call and to the range-table request, as the board pleases: any
// bytes, cut anywhere between the first read and the second, with reads that fail.
//
// Input: flags, a 16-bit split point, then the response bytes.
//   flags bit 0: the first read fails
//   flags bit 1: the read after the first part fails
//   flags bit 2: the response arrives as two transfers, cut at the split point
// A second exchange on the same connection then answers with the response cut at the
// split point, so that a short answer after a long one shows stale bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

#include "FuzzDevice.h"
#include "V7Fuzz.h"

namespace {

using Bytes = FuzzDevice::Bytes;

constexpr size_t kFirstRead = LumoRpcCore::UsbDevice_Core::kFrameBufferSize;

uint16_t Le16(const Bytes& b, size_t at) {
  const uint8_t lo = at < b.size() ? b[at] : 0;
  const uint8_t hi = at + 1 < b.size() ? b[at + 1] : 0;
  return static_cast<uint16_t>(lo | (hi << 8));
}

struct Script {
  uint8_t flags = 0;
  size_t split = 0;
  Bytes response;

  bool FirstFails() const { return (flags & 1) != 0; }
  bool LaterFails() const { return (flags & 2) != 0; }
  bool Split() const { return (flags & 4) != 0 && split < response.size(); }

  void Queue(FuzzDevice& device) const {
    if (FirstFails()) {
      device.Failure();
    }
    const size_t cut = Split() ? split : std::min(response.size(), kFirstRead);
    device.Transfer(Bytes(response.begin(), response.begin() + static_cast<ptrdiff_t>(cut)));
    if (LaterFails()) {
      device.Failure();
    }
    device.Transfer(Bytes(response.begin() + static_cast<ptrdiff_t>(cut), response.end()));
  }
};

// What every answer must satisfy: the payload lies within what was sent, and the status
// is the one in `first`, what the first read delivered (LUMORPC_STATUS_CUT when that
// ended before it). When the whole answer came in
// one read, the payload is exactly the bytes after its header.
void CheckResponse(FuzzDevice& device, const Bytes& sent, const Bytes& first, bool oneRead) {
  const uint32_t words = device.GetResponseLength();
  const uint8_t* data = device.GetResponseData();
  if (words != 0) {
    FUZZ_CHECK(data != nullptr);
    fuzz_touch(data, 2 * size_t{words});
    FUZZ_CHECK(8 + 2 * size_t{words} <= sent.size());
  }
  FUZZ_CHECK(device.GetResponseStatus() ==
             (first.size() >= 8 ? Le16(first, 6) : LUMORPC_STATUS_CUT));
  if (!oneRead) {
    return;
  }
  const uint16_t magic = Le16(sent, 2);
  size_t header = 8;
  size_t expected = 0;
  if (magic == 0x7453 && sent.size() > 8) {
    header = 10;
    const size_t arrived = sent.size() >= 10 ? (sent.size() - 10) / 2 : 0;
    expected = std::min<size_t>(Le16(sent, 8), arrived);
  } else if (magic == 0x7473 && sent.size() >= 8) {
    expected = (sent.size() - 8) / 2;
  }
  FUZZ_CHECK(words == expected);
  if (words != 0) {
    FUZZ_CHECK(std::memcmp(data, sent.data() + header, 2 * size_t{words}) == 0);
  }
}

void CheckProgrammer(LumoRpc::LumoProgrammer* programmer) {
  const uint32_t count = programmer->GetRangeCount();
  FUZZ_CHECK(count <= 0xFFFF);
  for (uint32_t i = 0; i < count; ++i) {
    LumoRpc::LumoProgrammer::RangeInfo* range = programmer->GetRange(static_cast<int32_t>(i));
    FUZZ_CHECK(range != nullptr);
    // The table carries the upper 16 bits of each address only.
    FUZZ_CHECK((range->start & 0xFFFF) == 0 && (range->end & 0xFFFF) == 0);
    FUZZ_CHECK(std::memchr(range->name, 0, sizeof range->name) != nullptr);
    FUZZ_CHECK(std::strlen(range->name) <= 12);
    FUZZ_CHECK(range->GetChunkWords() == programmer->GetChunkWords());
    fuzz_touch(range, sizeof *range);
  }
  for (int32_t index : {-1, static_cast<int32_t>(count), std::numeric_limits<int32_t>::min(),
                        std::numeric_limits<int32_t>::max()}) {
    if (index < 0 || static_cast<uint32_t>(index) >= count) {
      FUZZ_CHECK(programmer->GetRange(index) == nullptr);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) {
    return 0;
  }
  Script script;
  script.flags = data[0];
  script.split = static_cast<size_t>(data[1] | (data[2] << 8));
  script.response.assign(data + 3, data + size);
  // Both failures and a cut decide how the answer arrives; only a whole, unbroken first
  // read has one right payload to compare with.
  const bool oneRead = !script.FirstFails() && !script.Split() && !script.LaterFails() &&
                       script.response.size() <= kFirstRead;

  auto* device = new FuzzDevice;
  script.Queue(*device);
  const bool ok = device->Call(CMD_DEVICE_INFO, nullptr, 0, nullptr, 0, 0);
  if (script.FirstFails()) {
    FUZZ_CHECK(!ok && !device->IsConnected());
    FUZZ_CHECK(device->GetResponseLength() == 0);
  } else {
    const size_t first = script.Split() ? script.split : script.response.size();
    const Bytes firstRead(
        script.response.begin(),
        script.response.begin() + static_cast<ptrdiff_t>(std::min(first, kFirstRead)));
    CheckResponse(*device, script.response, firstRead, oneRead);
  }

  // A short answer after a long one on the same connection.
  const Bytes second(script.response.begin(),
                     script.response.begin() +
                         static_cast<ptrdiff_t>(std::min(script.split, script.response.size())));
  device->Clear();
  device->Answer(second);
  if (device->Call(CMD_SLOT_INFO, "\0\0\0\0\0", 6, nullptr, 0, 0)) {
    const Bytes firstRead(second.begin(), second.begin() + static_cast<ptrdiff_t>(std::min(
                                                               second.size(), kFirstRead)));
    CheckResponse(*device, second, firstRead, second.size() <= kFirstRead);
  }
  device->Release();

  FuzzRpc rpc;
  auto* tableDevice = new FuzzDevice;
  script.Queue(*tableDevice);
  auto* exact = new ExactPayload(tableDevice);
  if (LumoRpc::LumoProgrammer* programmer = rpc.CreateProgrammer(exact)) {
    CheckProgrammer(programmer);
    programmer->Release();
  }
  exact->Release();
  return 0;
}
