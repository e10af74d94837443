// The hub's WINUSB.DLL names. They behave as the real library does where the device
// link relies on it (sizes, error codes, overlapped completion), check what the real
// one would refuse, and move the bulk transfers' bytes to and from virtual boards.
// They know nothing of the frames.
#include "StandInHub.h"
// windows.h first: these need its types.
#include <winternl.h>
#include <winusb.h>

#include <algorithm>
#include <cstring>

using namespace standin;

namespace {

// Fills the part of a caller's buffer that a descriptor read did not reach, as stale
// memory would.
constexpr uint8_t kJunk = 'X';

// A handle is the address of an Interface the hub owns. It is compared and never followed, so a
// handle no longer in the list gives null. The caller holds the hub's mutex, and the result is
// good only while that lock is held.
Interface* FindInterface(WINUSB_INTERFACE_HANDLE handle) {
  for (auto& each : hub().interfaces) {
    if (each.get() == handle) {
      return each.get();
    }
  }
  return nullptr;
}

// Counts a call on an interface and finds it; null, with the error set, for an
// unknown handle.
Interface* CallOn(const char* name, WINUSB_INTERFACE_HANDLE handle) {
  Count(name);
  Interface* usb = FindInterface(handle);
  if (usb == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
  }
  return usb;
}

const StandInPipe* FindPipe(const Board& board, UCHAR id) {
  for (const StandInPipe& pipe : board.pipes) {
    if (pipe.id == id) {
      return &pipe;
    }
  }
  return nullptr;
}

// A bulk pipe of the wanted direction, or the error WinUSB gives for that id.
DWORD CheckBulkPipe(const Board& board, UCHAR id, bool in) {
  const StandInPipe* pipe = FindPipe(board, id);
  if (pipe == nullptr) {
    return ERROR_INVALID_HANDLE;
  }
  // Bit 7 of a pipe id is set for transfers from the device to the host. A write to an existing
  // pipe 0x81 is therefore an invalid parameter, while an id the board lacks is an invalid handle.
  if (((id & 0x80) != 0) != in || pipe->type != kStandInBulk) {
    return ERROR_INVALID_PARAMETER;
  }
  return ERROR_SUCCESS;
}

// Shared body of WinUsb_ReadPipe and WinUsb_WritePipe. It checks the call, describes it as an
// Operation and hands that to Submit. A transfer that does not finish there returns FALSE with
// ERROR_IO_PENDING, the usual start of overlapped I/O, and its outcome is fetched with
// WinUsb_GetOverlappedResult. The operation keeps the caller's buffer and record pointers, so both
// must stay valid until it ends.
BOOL Transfer(const char* name, WINUSB_INTERFACE_HANDLE handle, UCHAR pipeId, PUCHAR buffer,
              ULONG length, PULONG transferred, LPOVERLAPPED overlap, bool read) {
  const HubLock lock(HubMutex());
  Count(name);
  Interface* usb = FindInterface(handle);
  if (usb == nullptr) {
    return Fail(ERROR_INVALID_HANDLE);
  }
  Board& board = *usb->board;
  (read ? board.lastPipes.read : board.lastPipes.write) = pipeId;
  // This check comes after the id is stored in lastPipes, so a refused id is recorded too.
  if (DWORD error = CheckBulkPipe(board, pipeId, read); error != ERROR_SUCCESS) {
    return Fail(error);
  }
  if (overlap == nullptr || overlap->hEvent == nullptr) {
    // The file was opened for overlapped I/O; every transfer needs its own event.
    return Fail(ERROR_INVALID_PARAMETER);
  }
  // The record's address is what identifies a transfer, here and in `results`, so two running
  // transfers on one record could not be told apart.
  for (const Operation& each : usb->inFlight) {
    if (each.overlap == overlap) {
      ++hub().misuses;  // a second transfer on a record that is still in flight
      return Fail(ERROR_INVALID_PARAMETER);
    }
  }
  // The sequence number comes from one counter for the whole hub and orders the operations; a
  // later wait passes it to Advance.
  Operation op = {overlap, read, pipeId, buffer, length, hub().seq++, Clock::now(), {}};
  // The timeout is read once, at submission: with 500 set, the deadline is 500 ms after
  // `submitted`, and a later policy change does not move it. No entry or a zero leaves the
  // deadline at its initial value.
  if (const auto timeout = usb->timeouts.find(pipeId);
      timeout != usb->timeouts.end() && timeout->second != 0) {
    op.deadline = op.submitted + std::chrono::milliseconds(timeout->second);
  }
  if (!Submit(*usb, op)) {
    return Fail(ERROR_IO_PENDING);
  }
  if (transferred != nullptr) {
    *transferred = static_cast<ULONG>(overlap->InternalHigh);
  }
  // Finishing at once does not mean success, so the stored result decides what the caller sees.
  const DWORD error = usb->results[overlap];
  return error == ERROR_SUCCESS ? TRUE : Fail(error);
}

// The transfer timeout of a bulk pipe, for a policy call whose value is `valueOk`;
// null, with the error set, otherwise. The device link sets no other policy.
ULONG* TimeoutSlot(const char* name, WINUSB_INTERFACE_HANDLE handle, UCHAR pipe, ULONG type,
                   bool valueOk) {
  Interface* usb = FindInterface(handle);
  // Another policy type or an unknown handle is reported through Misuse instead of being counted
  // as a normal call.
  if (type != PIPE_TRANSFER_TIMEOUT || usb == nullptr) {
    Misuse(name);
    return nullptr;
  }
  Count(name);
  // The direction is taken from the id itself, so that half of the check cannot fail; what remains
  // is that the pipe exists and is a bulk pipe.
  if (DWORD error = CheckBulkPipe(*usb->board, pipe, (pipe & 0x80) != 0); error != ERROR_SUCCESS) {
    Fail(error);
    return nullptr;
  }
  if (!valueOk) {
    Fail(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // Indexing adds a zero entry for a pipe that has none, so reading a policy before setting it
  // gives 0, which means no timeout. The pointer leads into the interface and is for use under the
  // caller's lock only.
  return &usb->timeouts[pipe];
}

// True when the handle was opened for overlapped I/O, as WinUSB requires.
bool IsOverlapped(HANDLE file) {
  using Query = NTSTATUS(NTAPI*)(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG, ULONG);
  // Looked up once and kept. ntdll.dll is loaded in every Windows process, and GetModuleHandleA
  // takes no reference that would have to be released.
  static auto query = reinterpret_cast<Query>(reinterpret_cast<void (*)()>(
      GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQueryInformationFile")));
  constexpr ULONG kFileModeInformation = 16;
  constexpr ULONG kSynchronousModes = 0x10 | 0x20;  // FILE_SYNCHRONOUS_IO_(NON)ALERT
  IO_STATUS_BLOCK status = {};
  ULONG mode = 0;
  // Negative NTSTATUS values are errors. A query that fails counts as not overlapped, so
  // WinUsb_Initialize refuses the handle.
  if (query == nullptr || query(file, &status, &mode, sizeof mode, kFileModeInformation) < 0) {
    return false;
  }
  // A file opened without FILE_FLAG_OVERLAPPED has one of the two bits: mode 0x20 gives false,
  // mode 0 gives true.
  return (mode & kSynchronousModes) == 0;
}

// True when the handle may both read and write, as bulk transfers in both
// directions need.
bool ReadsAndWrites(HANDLE file) {
  using Query = NTSTATUS(NTAPI*)(HANDLE, OBJECT_INFORMATION_CLASS, PVOID, ULONG, PULONG);
  static auto query = reinterpret_cast<Query>(
      reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQueryObject")));
  PUBLIC_OBJECT_BASIC_INFORMATION info = {};
  if (query == nullptr || query(file, ObjectBasicInformation, &info, sizeof info, nullptr) < 0) {
    return false;
  }
  // Generic rights are mapped to specific ones when a file is opened, so the specific bits are the
  // ones to test. Both must be there: a handle that only reads keeps 1 of the mask 3 and fails.
  const ACCESS_MASK needed = FILE_READ_DATA | FILE_WRITE_DATA;
  return (info.GrantedAccess & needed) == needed;
}

}  // namespace

extern "C" {

// Ties an open file to a board by the file's identity, not by its path, and creates the Interface
// whose address becomes the handle. Each successful call adds a new Interface, even for a board
// that already has one.
WINBOOL WINAPI WinUsb_Initialize(HANDLE file, PWINUSB_INTERFACE_HANDLE handle) {
  const HubLock lock(HubMutex());
  Count("WinUsb_Initialize");
  if (handle == nullptr) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(file, &info)) {
    return Fail(ERROR_INVALID_HANDLE);
  }
  // Checked before the search for a board, so a file opened the wrong way gives
  // ERROR_INVALID_PARAMETER whether or not it belongs to one.
  if (!IsOverlapped(file) || !ReadsAndWrites(file)) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  for (auto& board : hub().boards) {
    const BY_HANDLE_FILE_INFORMATION& own = board->fileInfo;
    // The volume serial number and both halves of the file index together identify a file; the
    // index alone could repeat on another volume. A board that is not present is passed over, even
    // if its file can be opened.
    if (board->shape.present && own.dwVolumeSerialNumber == info.dwVolumeSerialNumber &&
        own.nFileIndexHigh == info.nFileIndexHigh && own.nFileIndexLow == info.nFileIndexLow) {
      auto usb = std::make_unique<Interface>();
      usb->board = board.get();
      // The handle is stored, not duplicated: the caller still owns it and closes it after
      // WinUsb_Free.
      usb->file = file;
      hub().interfaces.push_back(std::move(usb));
      *handle = hub().interfaces.back().get();
      return TRUE;
    }
  }
  return Fail(ERROR_NOT_SUPPORTED);  // not one of the boards' device paths
}

WINBOOL WINAPI WinUsb_Free(WINUSB_INTERFACE_HANDLE handle) {
  const HubLock lock(HubMutex());
  Count("WinUsb_Free");
  auto& interfaces = hub().interfaces;
  for (auto it = interfaces.begin(); it != interfaces.end(); ++it) {
    if (it->get() == handle) {
      // The file under the interface must still be open while it is freed.
      BY_HANDLE_FILE_INFORMATION info;
      // A closed file or a transfer still in flight is counted as a misuse, but the interface is
      // freed all the same.
      if (!GetFileInformationByHandle((*it)->file, &info) || !(*it)->inFlight.empty()) {
        ++hub().misuses;
      }
      // Destroys the Interface with its results and timeouts. A thread waiting in
      // WinUsb_GetOverlappedResult notices when it looks the handle up again.
      interfaces.erase(it);
      return TRUE;
    }
  }
  return Fail(ERROR_INVALID_HANDLE);
}

WINBOOL WINAPI WinUsb_GetDescriptor(WINUSB_INTERFACE_HANDLE handle, UCHAR type, UCHAR index,
                                    USHORT language, PUCHAR buffer, ULONG length,
                                    PULONG transferred) {
  const HubLock lock(HubMutex());
  Count("WinUsb_GetDescriptor");
  Interface* usb = FindInterface(handle);
  if (usb == nullptr) {
    return Fail(ERROR_INVALID_HANDLE);
  }
  const Board& board = *usb->board;
  std::vector<uint8_t> descriptor;
  if (type == 1 && index == 0) {
    const StandInBoardShape& s = board.shape;
    // Two-byte fields go low byte first, as USB lays them out: vendor 0xF055 becomes 0x55, 0xF0.
    descriptor = {18,
                  1,
                  0x00,
                  0x02,
                  0xFF,
                  0,
                  0,
                  64,
                  static_cast<uint8_t>(s.vendorId),
                  static_cast<uint8_t>(s.vendorId >> 8),
                  static_cast<uint8_t>(s.productId),
                  static_cast<uint8_t>(s.productId >> 8),
                  static_cast<uint8_t>(s.deviceRelease),
                  static_cast<uint8_t>(s.deviceRelease >> 8),
                  board.stringIndex[0],
                  board.stringIndex[1],
                  board.stringIndex[2],
                  1};
    // Cuts the descriptor short but never lengthens it. At 17 the last byte is missing while the
    // length byte still says 18, so only `transferred` shows the loss.
    descriptor.resize(std::min<size_t>(descriptor.size(), s.deviceDescriptorLength));
  } else if (type == 3 && index == 0) {
    // String index 0 is not text but the list of language ids, here the single entry 0x0409. It is
    // answered for any `language`, whereas the strings below are given for language 0 only.
    descriptor = {4, 3, 0x09, 0x04};
  } else if (type == 3 && language == 0 && board.strings.count(index) != 0 &&
             !board.strings.at(index).empty()) {
    descriptor = board.strings.at(index);
  } else {
    return Fail(ERROR_GEN_FAILURE);  // the board stalls the request
  }
  if (buffer == nullptr || transferred == nullptr) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  // A short buffer is not an error: asking for 4 of 18 bytes delivers 4 and succeeds.
  const ULONG delivered = std::min<ULONG>(length, static_cast<ULONG>(descriptor.size()));
  std::memcpy(buffer, descriptor.data(), delivered);
  // With a buffer of 255 bytes and a descriptor of 18, the last 237 become junk, so a caller that
  // ignores `transferred` does not find convenient zeros there.
  std::memset(buffer + delivered, kJunk, length - delivered);
  *transferred = delivered;
  return TRUE;
}

WINBOOL WINAPI WinUsb_QueryInterfaceSettings(WINUSB_INTERFACE_HANDLE handle, UCHAR setting,
                                             PUSB_INTERFACE_DESCRIPTOR descriptor) {
  const HubLock lock(HubMutex());
  Count("WinUsb_QueryInterfaceSettings");
  Interface* usb = FindInterface(handle);
  if (usb == nullptr) {
    return Fail(ERROR_INVALID_HANDLE);
  }
  // Setting 0 is the only one a board has; a higher number ends a search through the settings.
  if (setting != 0 || descriptor == nullptr) {
    return Fail(ERROR_NO_MORE_ITEMS);
  }
  *descriptor = {};
  descriptor->bLength = sizeof *descriptor;
  descriptor->bDescriptorType = 4;
  // This count bounds the indexes WinUsb_QueryPipe accepts: three pipes are 0, 1 and 2.
  descriptor->bNumEndpoints = static_cast<UCHAR>(usb->board->pipes.size());
  descriptor->bInterfaceClass = 0xFF;
  // Index 0 means that the interface has no string.
  descriptor->iInterface = usb->board->shape.interfaceString != 0 ? kInterfaceStringIndex : 0;
  return TRUE;
}

WINBOOL WINAPI WinUsb_QueryPipe(WINUSB_INTERFACE_HANDLE handle, UCHAR setting, UCHAR index,
                                PWINUSB_PIPE_INFORMATION information) {
  const HubLock lock(HubMutex());
  Count("WinUsb_QueryPipe");
  Interface* usb = FindInterface(handle);
  if (usb == nullptr) {
    return Fail(ERROR_INVALID_HANDLE);
  }
  if (setting != 0 || index >= usb->board->pipes.size() || information == nullptr) {
    return Fail(ERROR_NO_MORE_ITEMS);
  }
  const StandInPipe& pipe = usb->board->pipes[index];
  // The cast converts nothing, so the kStandIn pipe types must have the same values as
  // USBD_PIPE_TYPE.
  information->PipeType = static_cast<USBD_PIPE_TYPE>(pipe.type);
  information->PipeId = pipe.id;
  information->MaximumPacketSize = 64;
  information->Interval = pipe.type == kStandInInterrupt ? 1 : 0;
  return TRUE;
}

WINBOOL WINAPI WinUsb_WritePipe(WINUSB_INTERFACE_HANDLE handle, UCHAR pipe, PUCHAR buffer,
                                ULONG length, PULONG transferred, LPOVERLAPPED overlap) {
  return Transfer("WinUsb_WritePipe", handle, pipe, buffer, length, transferred, overlap, false);
}

WINBOOL WINAPI WinUsb_ReadPipe(WINUSB_INTERFACE_HANDLE handle, UCHAR pipe, PUCHAR buffer,
                               ULONG length, PULONG transferred, LPOVERLAPPED overlap) {
  return Transfer("WinUsb_ReadPipe", handle, pipe, buffer, length, transferred, overlap, true);
}

WINBOOL WINAPI WinUsb_FlushPipe(WINUSB_INTERFACE_HANDLE handle, UCHAR pipe) {
  const HubLock lock(HubMutex());
  Interface* usb = CallOn("WinUsb_FlushPipe", handle);
  if (usb == nullptr) {
    return FALSE;
  }
  usb->board->lastPipes.flush = pipe;
  // Only a bulk pipe towards the host can be flushed; an outgoing one gives
  // ERROR_INVALID_PARAMETER. The id is already recorded by then.
  if (DWORD error = CheckBulkPipe(*usb->board, pipe, true); error != ERROR_SUCCESS) {
    return Fail(error);
  }
  usb->board->board->HostFlushIn();
  return TRUE;
}

// Reports a transfer's outcome, waiting for it if asked. A finished transfer's result is not
// removed here, so asking again gives the same answer until the record is used anew.
WINBOOL WINAPI WinUsb_GetOverlappedResult(WINUSB_INTERFACE_HANDLE handle, LPOVERLAPPED overlap,
                                          LPDWORD transferred, WINBOOL wait) {
  HubLock lock(HubMutex());
  Count("WinUsb_GetOverlappedResult");
  Interface* usb = FindInterface(handle);
  if (usb == nullptr) {
    return Fail(ERROR_INVALID_HANDLE);
  }
  // Tested with count because indexing would add an entry of 0, which reads as ERROR_SUCCESS.
  if (usb->results.count(overlap) == 0) {
    return Fail(ERROR_INVALID_PARAMETER);  // no transfer was ever submitted on this record
  }
  if (usb->results[overlap] == ERROR_IO_PENDING) {
    // Polling returns before Advance is called, so asking without waiting does not itself push the
    // transfer forward.
    if (!wait) {
      return Fail(ERROR_IO_INCOMPLETE);
    }
    // Waiting for a transfer lets it and every one before it complete.
    for (const Operation& op : usb->inFlight) {
      if (op.overlap == overlap) {
        // The loop ends right after this call, since Advance may change the list being walked.
        Advance(*usb, op.seq);
        break;
      }
    }
    // The interface is looked up again on each round because WinUsb_Free may have destroyed it
    // while the lock was released. The stored result, not the event, decides when the wait is
    // over, so a stray signal only causes another round.
    while ((usb = FindInterface(handle)) != nullptr && usb->results[overlap] == ERROR_IO_PENDING) {
      const HANDLE event = overlap->hEvent;
      // Other threads need this mutex to complete, abort or free; waiting with it held would block
      // the very call that ends the wait. The event handle is copied first, while the lock still
      // covers the record.
      lock.unlock();
      WaitForSingleObject(event, INFINITE);
      lock.lock();
    }
    if (usb == nullptr) {
      return Fail(ERROR_INVALID_HANDLE);
    }
  }
  if (transferred != nullptr) {
    *transferred = static_cast<DWORD>(overlap->InternalHigh);
  }
  const DWORD error = usb->results[overlap];
  return error == ERROR_SUCCESS ? TRUE : Fail(error);
}

WINBOOL WINAPI WinUsb_AbortPipe(WINUSB_INTERFACE_HANDLE handle, UCHAR pipe) {
  const HubLock lock(HubMutex());
  Interface* usb = CallOn("WinUsb_AbortPipe", handle);
  if (usb == nullptr) {
    return FALSE;
  }
  // Either direction may be aborted, so the id supplies its own direction for the check.
  if (DWORD error = CheckBulkPipe(*usb->board, pipe, (pipe & 0x80) != 0); error != ERROR_SUCCESS) {
    return Fail(error);
  }
  EndPipe(*usb, pipe, ERROR_OPERATION_ABORTED);
  return TRUE;
}

WINBOOL WINAPI WinUsb_SetPipePolicy(WINUSB_INTERFACE_HANDLE handle, UCHAR pipe, ULONG type,
                                    ULONG length, PVOID value) {
  const HubLock lock(HubMutex());
  ULONG* timeout = TimeoutSlot("WinUsb_SetPipePolicy", handle, pipe, type,
                               length == sizeof(ULONG) && value != nullptr);
  if (timeout != nullptr) {
    // Copied as bytes, so the caller's value needs no particular alignment. A zero switches the
    // timeout off for later transfers.
    std::memcpy(timeout, value, sizeof *timeout);
  }
  // On failure TimeoutSlot has already dealt with the error, so nothing is set here.
  return timeout != nullptr;
}

WINBOOL WINAPI WinUsb_GetPipePolicy(WINUSB_INTERFACE_HANDLE handle, UCHAR pipe, ULONG type,
                                    PULONG length, PVOID value) {
  const HubLock lock(HubMutex());
  // `length` goes both ways: the buffer's capacity on entry, which may exceed the four bytes of a
  // ULONG, and the size written on success. The null test must come first, as the next one reads
  // through the pointer.
  ULONG* timeout = TimeoutSlot("WinUsb_GetPipePolicy", handle, pipe, type,
                               length != nullptr && *length >= sizeof(ULONG) && value != nullptr);
  if (timeout != nullptr) {
    std::memcpy(value, timeout, sizeof *timeout);
    *length = sizeof *timeout;
  }
  return timeout != nullptr;
}

// From here on the functions have no behaviour of their own: they ignore their arguments and pass
// their name to Misuse.
WINBOOL WINAPI WinUsb_GetAssociatedInterface(WINUSB_INTERFACE_HANDLE, UCHAR,
                                             PWINUSB_INTERFACE_HANDLE) {
  return Misuse("WinUsb_GetAssociatedInterface");
}
WINBOOL WINAPI WinUsb_QueryDeviceInformation(WINUSB_INTERFACE_HANDLE, ULONG, PULONG, PVOID) {
  return Misuse("WinUsb_QueryDeviceInformation");
}
WINBOOL WINAPI WinUsb_SetCurrentAlternateSetting(WINUSB_INTERFACE_HANDLE, UCHAR) {
  return Misuse("WinUsb_SetCurrentAlternateSetting");
}
WINBOOL WINAPI WinUsb_GetCurrentAlternateSetting(WINUSB_INTERFACE_HANDLE, PUCHAR) {
  return Misuse("WinUsb_GetCurrentAlternateSetting");
}
WINBOOL WINAPI WinUsb_ControlTransfer(WINUSB_INTERFACE_HANDLE, WINUSB_SETUP_PACKET, PUCHAR, ULONG,
                                      PULONG, LPOVERLAPPED) {
  return Misuse("WinUsb_ControlTransfer");
}
WINBOOL WINAPI WinUsb_ResetPipe(WINUSB_INTERFACE_HANDLE, UCHAR) {
  return Misuse("WinUsb_ResetPipe");
}
WINBOOL WINAPI WinUsb_SetPowerPolicy(WINUSB_INTERFACE_HANDLE, ULONG, ULONG, PVOID) {
  return Misuse("WinUsb_SetPowerPolicy");
}
WINBOOL WINAPI WinUsb_GetPowerPolicy(WINUSB_INTERFACE_HANDLE, ULONG, PULONG, PVOID) {
  return Misuse("WinUsb_GetPowerPolicy");
}
PUSB_INTERFACE_DESCRIPTOR WINAPI WinUsb_ParseConfigurationDescriptor(PUSB_CONFIGURATION_DESCRIPTOR,
                                                                     PVOID, LONG, LONG, LONG, LONG,
                                                                     LONG) {
  // The return type is a pointer, so Misuse's result cannot be passed on; null is the failure
  // value.
  Misuse("WinUsb_ParseConfigurationDescriptor");
  return nullptr;
}
PUSB_COMMON_DESCRIPTOR WINAPI WinUsb_ParseDescriptors(PVOID, ULONG, PVOID, LONG) {
  Misuse("WinUsb_ParseDescriptors");
  return nullptr;
}

}  // extern "C"
