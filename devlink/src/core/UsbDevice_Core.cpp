// The request/response exchange shared by every backend, and the response accessors.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "core/LumoRpcCore.h"
#include "core/WireBytes.h"

using devlink_wire::ReadLe16;
using devlink_wire::WriteLe16;

namespace {

constexpr uint8_t kRequestMagic[4] = {0x42, 0x55, 0x62, 0x75};  // "BUbu"
constexpr uint16_t kResponseMagicLong = 0x7453;                 // "St"
constexpr uint16_t kResponseMagicShort = 0x7473;                // "st"
constexpr uint32_t kRequestHeaderSize = 16;
constexpr uint32_t kLongHeaderSize = 10;
constexpr uint32_t kShortHeaderSize = 8;
// The request header carries chunk length and count in 16-bit fields.
constexpr uint32_t kMaxChunkField = 0xFFFF;

char* CopyString(const char* text) {
  if (text == nullptr) {
    return nullptr;
  }
  const size_t length = std::strlen(text);
  char* copy = new (std::nothrow) char[length + 1];
  if (copy != nullptr) {
    std::memcpy(copy, text, length + 1);
  }
  return copy;
}

}  // namespace

LumoRpcCore::UsbDevice_Core::~UsbDevice_Core() {
  delete[] manufacturer_;
  delete[] product_;
  delete[] serialNumber_;
  delete[] response_;
}

void LumoRpcCore::UsbDevice_Core::SetIds(uint16_t vendorId, uint16_t productId,
                                         uint16_t deviceRelease) {
  vendorId_ = vendorId;
  productId_ = productId;
  deviceRelease_ = deviceRelease;
}

void LumoRpcCore::UsbDevice_Core::SetManufacturer(const char* text) {
  delete[] manufacturer_;
  manufacturer_ = CopyString(text);
}

void LumoRpcCore::UsbDevice_Core::SetProduct(const char* text) {
  delete[] product_;
  product_ = CopyString(text);
}

void LumoRpcCore::UsbDevice_Core::SetSerialNumber(const char* text) {
  delete[] serialNumber_;
  serialNumber_ = CopyString(text);
}

void LumoRpcCore::UsbDevice_Core::SetLocation(uint8_t busNumber, const uint8_t* ports, int count) {
  busNumber_ = busNumber;
  portPath_[0] = '\0';
  size_t used = 0;
  for (int i = 0; i < count; ++i) {
    const int n = std::snprintf(portPath_ + used, sizeof portPath_ - used, i == 0 ? "%u" : ".%u",
                                static_cast<unsigned>(ports[i]));
    if (n < 0 || used + static_cast<size_t>(n) >= sizeof portPath_) {
      portPath_[0] = '\0';
      return;
    }
    used += static_cast<size_t>(n);
  }
}

bool LumoRpcCore::UsbDevice_Core::Call(uint16_t command, const void* args, uint32_t argsLength,
                                       const void* data, uint32_t chunkLength,
                                       uint32_t chunkCount) {
  if (failed_) {
    return false;
  }
  responseWords_ = 0;
  receivedBytes_ = 0;

  if (data == nullptr || chunkLength == 0 || chunkCount == 0) {
    data = nullptr;
    chunkLength = 0;
    chunkCount = 0;
  }
  if ((args == nullptr) != (argsLength == 0) || argsLength % 2 != 0 ||
      argsLength > kMaxArgsLength) {
    return false;
  }
  // Sizes the header cannot carry would announce a different data phase than the one
  // sent, so they are refused like a bad argument shape.
  if (chunkLength > kMaxChunkField || chunkCount > kMaxChunkField) {
    return false;
  }

  PipeFlushIn();

  std::memcpy(frame_, kRequestMagic, sizeof kRequestMagic);
  WriteLe16(frame_ + 4, chunkLength);
  WriteLe16(frame_ + 6, chunkCount);
  WriteLe16(frame_ + 8, command);
  WriteLe16(frame_ + 10, argsLength / 2);
  std::memset(frame_ + 12, 0, 4);
  if (argsLength != 0) {
    std::memcpy(frame_ + kRequestHeaderSize, args, argsLength);
  }
  // The data phase goes out with its request, so that a backend can queue them all.
  const uint32_t frameLength = kRequestHeaderSize + argsLength;
  const bool sent = chunkCount == 0
                        ? PipeWrite(frame_, frameLength)
                        : PipeWriteRequest(frame_, frameLength, static_cast<const uint8_t*>(data),
                                           chunkLength, chunkCount);
  if (!sent) {
    failed_ = true;
    return false;
  }

  uint32_t n = 0;
  if (!PipeRead(frame_, kFrameBufferSize, &n)) {
    failed_ = true;
    return false;
  }
  n = std::min(n, kFrameBufferSize);
  // The frame buffer still holds the request; header fields the board did not send
  // must read as 0, not as request bytes.
  if (n < kLongHeaderSize) {
    std::memset(frame_ + n, 0, kLongHeaderSize - n);
  }

  status_ = n >= kShortHeaderSize ? ReadLe16(frame_ + 6) : LUMORPC_STATUS_CUT;
  bool result = true;

  uint32_t total = n;
  if (n > 8 && ReadLe16(frame_ + 2) == kResponseMagicLong) {
    total = kLongHeaderSize + 2 * uint32_t{ReadLe16(frame_ + 8)};
  }

  if (capacity_ < total) {
    delete[] response_;
    uint32_t capacity = capacity_ == 0 ? kFrameBufferSize : capacity_;
    while (capacity < total) {
      capacity *= 2;
    }
    // Zero-filled, so that no part of the buffer is ever uninitialised memory.
    response_ = new (std::nothrow) uint8_t[capacity]();
    capacity_ = response_ != nullptr ? capacity : 0;
    if (response_ == nullptr) {
      return false;
    }
  }

  if (n != 0) {
    std::memcpy(response_, frame_, n);
  }
  receivedBytes_ = n;

  if (n < total) {
    const uint32_t offset = n & ~1u;
    const uint32_t wanted = total - n;
    uint32_t more = 0;
    if (PipeRead(response_ + offset, wanted, &more)) {
      receivedBytes_ = std::max(n, offset + std::min(more, wanted));
    } else {
      // The rest of the payload is not what the board sent: the call did not deliver
      // its response, even though the status and the announced length are known.
      failed_ = true;
      result = false;
    }
  }

  responseWords_ = total / 2;
  return result;
}

bool LumoRpcCore::UsbDevice_Core::PipeWriteRequest(const uint8_t* frame, uint32_t frameLength,
                                                   const uint8_t* data, uint32_t chunkLength,
                                                   uint32_t count) {
  if (!PipeWrite(frame, frameLength)) {
    return false;
  }
  for (uint32_t i = 0; i < count; ++i, data += chunkLength) {
    if (!PipeWrite(data, chunkLength)) {
      return false;
    }
  }
  return true;
}

uint32_t LumoRpcCore::UsbDevice_Core::GetResponseLength() {
  if (response_ == nullptr) {
    return 0;
  }
  const uint32_t frameBytes = responseWords_ * 2;
  const bool isLong = ReadLe16(response_ + 2) == kResponseMagicLong;
  const uint32_t header = isLong ? kLongHeaderSize : kShortHeaderSize;
  if (frameBytes < header) {
    return 0;
  }
  uint32_t words = 0;
  if (isLong) {
    // The length field as the call read it: the total was computed from it, and a
    // second read that continues at an even offset may since have overwritten it.
    words = responseWords_ - 5;
  } else if (ReadLe16(response_ + 2) == kResponseMagicShort) {
    words = responseWords_ - 4;
  }
  // A board may announce more than it sent; never report bytes that did not arrive.
  const uint32_t arrived = receivedBytes_ > header ? (receivedBytes_ - header) / 2 : 0;
  return std::min(words, arrived);
}

const uint8_t* LumoRpcCore::UsbDevice_Core::GetResponseData() {
  if (response_ == nullptr) {
    return nullptr;
  }
  const bool isLong = ReadLe16(response_ + 2) == kResponseMagicLong;
  return response_ + (isLong ? kLongHeaderSize : kShortHeaderSize);
}
