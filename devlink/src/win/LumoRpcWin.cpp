/*
 * Connects the device link to boards through WinUSB. LumoRpcCreate binds the system libraries and
 * hands the binding to a LumoRpcWin, whose enumerator walks the SetupAPI interface set and turns
 * its current entry into an open UsbDevice_Win. The device then moves bytes over one bulk pipe per
 * direction: single transfers use one overlapped record for reading and one for writing, while
 * requests with chunks use a ring of records. Enumerators and devices keep a reference to the
 * entry-point table, so they must be gone before the last use of the binding is given back.
 */
#include "LumoRpcWin.h"

#include <cstdlib>
#include <initializer_list>
#include <new>

#include "core/WireBytes.h"

namespace {

constexpr UCHAR kDeviceDescriptorType = 1;
using devlink_usb::kStringDescriptorType;
// A string descriptor states its own length in one byte, so 255 bytes is the most it can have.
constexpr ULONG kStringBufferSize = 256;
// The interface string only proves the interface is the board's; its text is unused.
constexpr ULONG kInterfaceStringBufferSize = 200;

using devlink_wire::ReadLe16;

// The board's bulk pipes: the first bulk pipe of each direction wins.
void FindPipes(const UsbApi& api, WINUSB_INTERFACE_HANDLE handle, uint8_t* inPipe,
               uint8_t* outPipe) {
  *inPipe = 0;
  *outPipe = 0;
  USB_INTERFACE_DESCRIPTOR settings = {};
  // Without a string index, or when the string cannot be read below, both pipes stay 0, which
  // SetTransferTimeout takes as no pipe.
  if (!api.WinUsb_QueryInterfaceSettings(handle, 0, &settings) || settings.iInterface == 0) {
    return;
  }
  UCHAR text[kInterfaceStringBufferSize];
  ULONG received = 0;
  if (!api.WinUsb_GetDescriptor(handle, kStringDescriptorType, settings.iInterface, 0, text,
                                sizeof text, &received)) {
    return;
  }
  for (UCHAR index = 0; index < settings.bNumEndpoints; ++index) {
    WINUSB_PIPE_INFORMATION pipe = {};
    if (!api.WinUsb_QueryPipe(handle, 0, index, &pipe) || pipe.PipeType != UsbdPipeTypeBulk) {
      continue;
    }
    // Bit 7 of a pipe id is the direction: 0x81 is an IN pipe, 0x02 an OUT pipe. Bulk pipes 0x81,
    // 0x02, 0x83 in that order give 0x81 and 0x02.
    if ((pipe.PipeId & 0x80) != 0) {
      if (*inPipe == 0) {
        *inPipe = pipe.PipeId;
      }
    } else if (*outPipe == 0) {
      *outPipe = pipe.PipeId;
    }
  }
}

}  // namespace

LumoRpc* LumoRpcCreate(int32_t version) {
  if (version != LUMORPC_VERSION) {
    return nullptr;
  }
  UsbBinding* binding = LoadUsbLibraries();
  if (binding == nullptr) {
    return nullptr;
  }
  auto* factory = new (std::nothrow) LumoRpcWin(binding);
  // The factory's destructor would give the binding back; with no factory made, the use taken
  // above is returned here.
  if (factory == nullptr) {
    FreeUsbLibraries(binding);
  }
  return factory;
}

LumoRpcWin::LumoRpcWin(UsbBinding* binding) : binding_(binding) {
  LARGE_INTEGER frequency;
  // If the query fails, secondsPerTick_ stays 0.0 and GetTime returns zero.
  if (QueryPerformanceFrequency(&frequency) && frequency.QuadPart > 0) {
    frequency_ = frequency.QuadPart;
    secondsPerTick_ = 1.0 / static_cast<double>(frequency_);
  }
}

LumoRpcWin::~LumoRpcWin() {
  FreeUsbLibraries(binding_);
}

LumoRpc::Enumerator* LumoRpcWin::CreateEnumerator(uint16_t vendorId, uint16_t productId) {
  return new (std::nothrow) Enumerator_Win(*binding_->api, vendorId, productId);
}

// Scales the performance counter by the constructor's factor: at 10,000,000 ticks a second, a
// count of 25,000,000 gives 2.5 seconds.
double LumoRpcWin::GetTime() {
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return static_cast<double>(now.QuadPart) * secondsPerTick_;
}

LumoRpcWin::Enumerator_Win::Enumerator_Win(const UsbApi& api, uint16_t vendorId, uint16_t productId)
    : Enumerator_Core(vendorId, productId), api_(api) {
  // Every interface of the class, present or not: an absent board fails to open.
  deviceSet_ =
      api_.SetupDiGetClassDevsA(&kBoardInterfaceClass, nullptr, nullptr, DIGCF_DEVICEINTERFACE);
  // Has to follow the filling of deviceSet_, which StepTo reads. Virtual calls made from this
  // constructor's body reach this class's overrides; from the base constructor they would not.
  Search();
}

LumoRpcWin::Enumerator_Win::~Enumerator_Win() {
  if (deviceSet_ != INVALID_HANDLE_VALUE) {
    api_.SetupDiDestroyDeviceInfoList(deviceSet_);
  }
}

// Loads entry index of the set into interface_, the record that OpenDevice opens. False when
// SetupAPI delivers no such entry or the set was never obtained.
bool LumoRpcWin::Enumerator_Win::StepTo(int32_t index) {
  interface_.cbSize = sizeof interface_;
  return deviceSet_ != INVALID_HANDLE_VALUE &&
         api_.SetupDiEnumDeviceInterfaces(deviceSet_, nullptr, &kBoardInterfaceClass,
                                          static_cast<DWORD>(index), &interface_);
}

LumoRpc::UsbDevice* LumoRpcWin::Enumerator_Win::OpenDevice() {
  if (!HasMore()) {
    return nullptr;
  }
  DWORD required = 0;
  // First of two calls: without a buffer it fails by design and only reports the size needed, path
  // included. That is why its result is ignored and required is judged instead.
  api_.SetupDiGetDeviceInterfaceDetailA(deviceSet_, &interface_, nullptr, 0, &required, nullptr);
  // A size that cannot even hold the record's header is no size at all.
  if (required < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A)) {
    return nullptr;
  }
  // One spare NUL, so the path ends inside the allocation whatever was filled in.
  auto* detail = static_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(std::calloc(1, required + 1));
  if (detail == nullptr) {
    return nullptr;
  }
  // cbSize is the size of the fixed structure, not of the allocation; SetupAPI rejects the record
  // otherwise.
  detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
  HANDLE file = INVALID_HANDLE_VALUE;
  if (api_.SetupDiGetDeviceInterfaceDetailA(deviceSet_, &interface_, detail, required, nullptr,
                                            nullptr)) {
    // WinUsb_Initialize needs a file opened with FILE_FLAG_OVERLAPPED.
    file = CreateFileA(detail->DevicePath, GENERIC_READ | GENERIC_WRITE,
                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                       FILE_FLAG_OVERLAPPED, nullptr);
  }
  std::free(detail);
  if (file == INVALID_HANDLE_VALUE) {
    return nullptr;
  }
  WINUSB_INTERFACE_HANDLE interfaceHandle = nullptr;
  if (!api_.WinUsb_Initialize(file, &interfaceHandle)) {
    CloseHandle(file);
    return nullptr;
  }
  uint8_t inPipe = 0;
  uint8_t outPipe = 0;
  // Either pipe may come back as 0. The device is still created, since its descriptors are read
  // without the bulk pipes.
  FindPipes(api_, interfaceHandle, &inPipe, &outPipe);
  auto* device = new (std::nothrow) UsbDevice_Win(api_, file, interfaceHandle, inPipe, outPipe);
  // No device took over the handles, so both are released here, the WinUSB interface before the
  // file it was built on.
  if (device == nullptr) {
    api_.WinUsb_Free(interfaceHandle);
    CloseHandle(file);
    return nullptr;
  }
  device->ReadIdentity();
  return device;
}

LumoRpcWin::UsbDevice_Win::UsbDevice_Win(const UsbApi& api, HANDLE file,
                                         WINUSB_INTERFACE_HANDLE interfaceHandle, uint8_t inPipe,
                                         uint8_t outPipe)
    : api_(api),
      file_(file),
      interfaceHandle_(interfaceHandle),
      inPipe_(inPipe),
      outPipe_(outPipe) {
  // These events are manual-reset because a wait would consume the signal of an auto-reset one,
  // and a later wait for the same result could then block.
  readEvent_ = CreateEventA(nullptr, TRUE, TRUE, nullptr);
  writeEvent_ = CreateEventA(nullptr, TRUE, TRUE, nullptr);
  readOverlap_.hEvent = readEvent_;
  writeOverlap_.hEvent = writeEvent_;
  // Without its events a slot is not used; with none the chunks go one by one.
  while (queueDepth_ < kQueueDepth) {
    HANDLE event = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    if (event == nullptr) {
      break;
    }
    // Slots fill from index 0 without gaps, so those below queueDepth_ all have an event. If the
    // sixth creation fails, queueDepth_ is 5 and the ring is just shorter.
    queue_[queueDepth_++].overlap.hEvent = event;
  }
  // A board that goes silent must not hold a transfer for ever.
  SetTransferTimeout(LUMORPC_TRANSFER_TIMEOUT_MS);
}

void LumoRpcWin::UsbDevice_Win::SetTransferTimeout(ULONG milliseconds) {
  for (uint8_t pipe : {inPipe_, outPipe_}) {
    if (pipe != 0) {
      api_.WinUsb_SetPipePolicy(interfaceHandle_, pipe, PIPE_TRANSFER_TIMEOUT, sizeof milliseconds,
                                &milliseconds);
    }
  }
}

LumoRpcWin::UsbDevice_Win::~UsbDevice_Win() {
  // The interface goes before its file, and the events go last, after the handles whose transfers
  // signal them.
  api_.WinUsb_Free(interfaceHandle_);
  CloseHandle(file_);
  if (readEvent_ != nullptr) {
    CloseHandle(readEvent_);
  }
  if (writeEvent_ != nullptr) {
    CloseHandle(writeEvent_);
  }
  for (uint32_t i = 0; i < queueDepth_; ++i) {
    CloseHandle(queue_[i].overlap.hEvent);
  }
}

void LumoRpcWin::UsbDevice_Win::ReadIdentity() {
  ULONG received = 0;
  if (!api_.WinUsb_GetDescriptor(interfaceHandle_, kDeviceDescriptorType, 0, 0, deviceDescriptor_,
                                 sizeof deviceDescriptor_, &received) ||
      received != kDeviceDescriptorSize) {
    return;
  }
  // USB fixes these offsets, low byte first: bytes 0x34 0x12 at offset 8 give vendor id 0x1234.
  // Bytes 14 to 16 hold string indexes; a string that cannot be read is set to null without
  // stopping the others.
  SetIds(ReadLe16(deviceDescriptor_ + 8), ReadLe16(deviceDescriptor_ + 10),
         ReadLe16(deviceDescriptor_ + 12));
  char text[devlink_usb::kStringTextSize];
  SetManufacturer(ReadString(deviceDescriptor_[14], text) ? text : nullptr);
  SetProduct(ReadString(deviceDescriptor_[15], text) ? text : nullptr);
  SetSerialNumber(ReadString(deviceDescriptor_[16], text) ? text : nullptr);
}

bool LumoRpcWin::UsbDevice_Win::ReadString(uint8_t index,
                                           char (&text)[devlink_usb::kStringTextSize]) {
  // In a device descriptor, index 0 means there is no such string; requesting it would fetch the
  // language table instead.
  if (index == 0) {
    return false;
  }
  UCHAR descriptor[kStringBufferSize];
  ULONG received = 0;
  if (!api_.WinUsb_GetDescriptor(interfaceHandle_, kStringDescriptorType, index, 0, descriptor,
                                 sizeof descriptor, &received)) {
    return false;
  }
  // Keeps the decoder inside the local buffer if a larger count is reported.
  if (received > sizeof descriptor) {
    received = sizeof descriptor;
  }
  return devlink_usb::DecodeStringDescriptor(descriptor, received, text);
}

void LumoRpcWin::UsbDevice_Win::PipeFlushIn() {
  api_.WinUsb_FlushPipe(interfaceHandle_, inPipe_);
}

bool LumoRpcWin::UsbDevice_Win::Complete(OVERLAPPED* overlap, ULONG* transferred) {
  // Must run straight after the failed WinUSB call: the last error separates a pending transfer
  // from a refused one, and another call in between could replace it.
  if (GetLastError() != ERROR_IO_PENDING) {
    return false;
  }
  DWORD done = 0;
  // TRUE blocks until the transfer ends, which the pipe's timeout policy bounds.
  if (!api_.WinUsb_GetOverlappedResult(interfaceHandle_, overlap, &done, TRUE)) {
    return false;
  }
  *transferred = done;
  return true;
}

bool LumoRpcWin::UsbDevice_Win::PipeWrite(const uint8_t* data, uint32_t length) {
  ULONG transferred = 0;
  // WinUSB takes a mutable buffer but does not write to an OUT transfer's bytes. A
  // write that took fewer bytes than it was given did not deliver them.
  if (!api_.WinUsb_WritePipe(interfaceHandle_, outPipe_, const_cast<PUCHAR>(data), length,
                             &transferred, &writeOverlap_) &&
      !Complete(&writeOverlap_, &transferred)) {
    return false;
  }
  return transferred == length;
}

// A write that completes at once leaves pending false, so FinishWrite only compares the count. The
// slot must not be pending on entry, and data must stay valid until the write is finished or
// reaped.
bool LumoRpcWin::UsbDevice_Win::StartWrite(Slot& slot, const uint8_t* data, uint32_t length) {
  slot.transferred = 0;
  if (api_.WinUsb_WritePipe(interfaceHandle_, outPipe_, const_cast<PUCHAR>(data), length,
                            &slot.transferred, &slot.overlap)) {
    return true;
  }
  slot.pending = GetLastError() == ERROR_IO_PENDING;
  return slot.pending;
}

bool LumoRpcWin::UsbDevice_Win::FinishWrite(Slot& slot, uint32_t length) {
  if (slot.pending) {
    // Cleared before the wait, so PipeWriteRequest does not reap this slot again if the wait
    // fails.
    slot.pending = false;
    DWORD done = 0;
    if (!api_.WinUsb_GetOverlappedResult(interfaceHandle_, &slot.overlap, &done, TRUE)) {
      return false;
    }
    slot.transferred = done;
  }
  return slot.transferred == length;
}

bool LumoRpcWin::UsbDevice_Win::PipeWriteRequest(const uint8_t* frame, uint32_t frameLength,
                                                 const uint8_t* data, uint32_t chunkLength,
                                                 uint32_t count) {
  if (queueDepth_ == 0) {
    return UsbDevice_Core::PipeWriteRequest(frame, frameLength, data, chunkLength, count);
  }
  // Write 0 is the frame, write i the chunk i - 1. A ring of overlapped writes: the
  // oldest is waited for and refilled with the next one while the others stay in
  // flight; the pipe carries them out in order.
  const uint32_t total = count + 1;
  // The index is widened before the multiplication, so on 64-bit builds the offset does not wrap
  // at 32 bits. With chunks of 512 bytes, write 3 starts at data + 1024.
  auto bytesOf = [&](uint32_t i) { return i == 0 ? frame : data + size_t{i - 1} * chunkLength; };
  auto lengthOf = [&](uint32_t i) { return i == 0 ? frameLength : chunkLength; };
  uint32_t started = 0;
  uint32_t finished = 0;
  bool ok = true;
  // Fills the ring, one write per slot. A count of 40 makes 41 writes, and with 33 slots this loop
  // starts writes 0 to 32.
  while (ok && started < total && started < queueDepth_) {
    ok = StartWrite(queue_[started], bytesOf(started), lengthOf(started));
    started += ok ? 1 : 0;
  }
  while (ok && finished < total) {
    // Write i sits on slot i % queueDepth_, because each finished write hands its slot to the next
    // unstarted one. With 33 slots, finishing write 0 frees slot 0 for write 33, and 33 % 33 is 0.
    Slot& slot = queue_[finished % queueDepth_];
    ok = FinishWrite(slot, lengthOf(finished));
    if (!ok) {
      break;
    }
    ++finished;
    if (started < total) {
      ok = StartWrite(slot, bytesOf(started), lengthOf(started));
      started += ok ? 1 : 0;
    }
  }
  // After success no slot is pending. After a failure, others may still use the caller's bytes and
  // their own OVERLAPPED records.
  bool inFlight = false;
  for (uint32_t i = 0; i < queueDepth_; ++i) {
    inFlight = inFlight || queue_[i].pending;
  }
  if (inFlight) {
    // Nothing may stay in flight once the call returns: end the rest, then reap it.
    api_.WinUsb_AbortPipe(interfaceHandle_, outPipe_);
    for (uint32_t i = 0; i < queueDepth_; ++i) {
      if (queue_[i].pending) {
        DWORD done = 0;
        // The abort only asks for the end; this wait confirms it. The result is ignored because ok
        // is already false.
        api_.WinUsb_GetOverlappedResult(interfaceHandle_, &queue_[i].overlap, &done, TRUE);
        queue_[i].pending = false;
      }
    }
  }
  return ok;
}

bool LumoRpcWin::UsbDevice_Win::PipeRead(uint8_t* buffer, uint32_t capacity, uint32_t* delivered) {
  ULONG transferred = 0;
  // A read that succeeds at once skips Complete; otherwise Complete waits and supplies the count.
  if (!api_.WinUsb_ReadPipe(interfaceHandle_, inPipe_, buffer, capacity, &transferred,
                            &readOverlap_) &&
      !Complete(&readOverlap_, &transferred)) {
    return false;
  }
  // Never more than the buffer holds, whatever the stack reports.
  *delivered = transferred < capacity ? transferred : capacity;
  return true;
}
