// The hub behind the stand-in WinUSB and SetupAPI DLLs. It behaves as the real
// libraries do where the device link relies on them (sizes, error codes, overlapped
// completion) and checks what the real ones would refuse, and it moves the bulk
// transfers' bytes to and from virtual boards. It knows nothing of the frames.
#define V7_STANDIN_HUB
#define _SETUPAPI_  // this module defines the SetupAPI names

#include <windows.h>
// windows.h first: these need its types.
#include <setupapi.h>
#include <winternl.h>
#include <winusb.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "StandIn.h"
#include "vboard/Board.h"

namespace {

// {3C9E51A7-6B0D-4F28-9A41-D27E08B5C6F3}
constexpr GUID kBoardClass = {
    0x3C9E51A7, 0x6B0D, 0x4F28, {0x9A, 0x41, 0xD2, 0x7E, 0x08, 0xB5, 0xC6, 0xF3}};
// Indexes 1 to 3 belong to manufacturer, product and serial, so the interface string takes the
// next one.
constexpr uint8_t kInterfaceStringIndex = 4;
// Fills the part of a caller's buffer that a descriptor read did not reach, as stale
// memory would.
constexpr uint8_t kJunk = 'X';

// One board as the USB side sees it, with the virtual board that answers its transfers. The hub
// owns it through a unique_ptr, so the plain pointers kept in interfaces, device sets and
// interface records stay good while the list grows; they end with StandIn_Reset.
struct Board {
  StandInBoardSpec shape = {};
  std::vector<StandInPipe> pipes;
  std::map<uint8_t, std::vector<uint8_t>> strings;
  uint8_t stringIndex[3] = {};  // manufacturer, product, serial; 0 for none
  std::string path;
  // Volume serial and file index of the device path's file, by which WinUsb_Initialize finds the
  // board. All zero for a board added as not present.
  BY_HANDLE_FILE_INFORMATION fileInfo = {};
  std::unique_ptr<vboard::Board> board;
  StandInPipeUse lastPipes = {};
};

// A transfer that was reported as pending. No byte moves until WinUsb_GetOverlappedResult waits
// for it, so the caller's buffer and OVERLAPPED must both live until then. The address of the
// OVERLAPPED is the key it is found by.
struct PendingTransfer {
  OVERLAPPED* overlap;
  bool read;
  UCHAR pipe;
  PUCHAR buffer;
  ULONG length;
};

// An open WinUSB interface; its address is the handle the caller gets. It owns neither the board
// nor the file, which the caller closes after WinUsb_Free.
struct Interface {
  Board* board;
  HANDLE file;
  std::vector<PendingTransfer> pending;
};

// The boards one SetupDiGetClassDevsA call listed, fixed at that moment; boards added later do not
// appear in it. Its address serves as the HDEVINFO.
struct DeviceSet {
  std::vector<Board*> boards;
};

struct Hub {
  std::vector<std::unique_ptr<Board>> boards;
  std::vector<std::unique_ptr<Interface>> interfaces;
  std::vector<std::unique_ptr<DeviceSet>> sets;
  std::map<std::string, uint32_t> calls;
  // Kept across StandIn_Reset, since the count runs from the start of the process.
  std::map<std::string, uint32_t> loads;
  uint32_t misuses = 0;
  bool pending = false;
  bool classDevsFails = false;
  uint32_t detailSizeReport = 0;
  uint32_t pathSerial = 0;
};

// Built on first use, so the state is there even when the first call is StandIn_NoteLoad from a
// DLL that is just being attached.
Hub& hub() {
  static Hub instance;
  return instance;
}

// Entry points call this before they check their arguments, so StandIn_CallCount includes the
// calls that were refused.
void Count(const char* name) {
  ++hub().calls[name];
}

// Sets the error and gives the FALSE to return with it, so that a refusal is one statement. It has
// to be the last step, as a later system call could overwrite the error.
BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

// The device link must never set policies, alternate settings or send control
// transfers of its own.
BOOL Misuse(const char* name) {
  Count(name);
  ++hub().misuses;
  return Fail(ERROR_NOT_SUPPORTED);
}

// Widens each byte to one UTF-16 unit, so the text must be ASCII, and at most 126 characters for
// the length to fit its byte. "V7" becomes 6, 3, 'V', 0, '7', 0.
std::vector<uint8_t> StringDescriptor(const std::string& text) {
  std::vector<uint8_t> bytes = {static_cast<uint8_t>(2 + 2 * text.size()), 3};
  for (unsigned char c : text) {
    bytes.push_back(c);
    bytes.push_back(0);
  }
  return bytes;
}

// The handle is only compared with the addresses of live interfaces and never followed. A freed,
// null or made-up handle therefore gives null, which callers turn into ERROR_INVALID_HANDLE.
Interface* FindInterface(WINUSB_INTERFACE_HANDLE handle) {
  for (auto& each : hub().interfaces) {
    if (each.get() == handle) {
      return each.get();
    }
  }
  return nullptr;
}

// Works like FindInterface, by comparing addresses. INVALID_HANDLE_VALUE from a failed
// SetupDiGetClassDevsA matches no set.
DeviceSet* FindSet(HDEVINFO set) {
  for (auto& each : hub().sets) {
    if (each.get() == set) {
      return each.get();
    }
  }
  return nullptr;
}

Board* BoardAt(int index) {
  auto& boards = hub().boards;
  return index >= 0 && static_cast<size_t>(index) < boards.size() ? boards[index].get() : nullptr;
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
  // An id the board does not have and an id that is unfit for the call give different errors. With
  // the default pipes, reading from 0x83 gives ERROR_INVALID_HANDLE, while reading from 0x02 finds
  // the pipe but fails on its direction with ERROR_INVALID_PARAMETER.
  const StandInPipe* pipe = FindPipe(board, id);
  if (pipe == nullptr) {
    return ERROR_INVALID_HANDLE;
  }
  if (((id & 0x80) != 0) != in || pipe->type != kStandInBulk) {
    return ERROR_INVALID_PARAMETER;
  }
  return ERROR_SUCCESS;
}

// Moves one transfer's bytes; the board decides whether it succeeds.
bool Carry(Board& board, bool read, PUCHAR buffer, ULONG length, ULONG* transferred) {
  *transferred = 0;
  // A write counts as all or nothing. A read may succeed with fewer bytes than asked for, so its
  // count comes from the board. After a failure the count is 0 in both directions.
  if (!read) {
    if (!board.board->HostWrite(buffer, length)) {
      return false;
    }
    *transferred = length;
    return true;
  }
  size_t delivered = 0;
  if (!board.board->HostRead(buffer, length, &delivered)) {
    return false;
  }
  *transferred = static_cast<ULONG>(delivered);
  return true;
}

// The common body of WinUsb_WritePipe and WinUsb_ReadPipe. After the checks a transfer either
// moves its bytes at once or, with pending transfers switched on, is queued for
// WinUsb_GetOverlappedResult to carry out.
BOOL Transfer(const char* name, WINUSB_INTERFACE_HANDLE handle, UCHAR pipeId, PUCHAR buffer,
              ULONG length, PULONG transferred, LPOVERLAPPED overlap, bool read) {
  Count(name);
  Interface* usb = FindInterface(handle);
  if (usb == nullptr) {
    return Fail(ERROR_INVALID_HANDLE);
  }
  Board& board = *usb->board;
  (read ? board.lastPipes.read : board.lastPipes.write) = pipeId;
  // The pipe id was noted above, before this check, so StandIn_LastPipes also shows an id that is
  // refused here.
  if (DWORD error = CheckBulkPipe(board, pipeId, read); error != ERROR_SUCCESS) {
    return Fail(error);
  }
  if (overlap == nullptr || overlap->hEvent == nullptr) {
    // The file was opened for overlapped I/O; every transfer needs its own event.
    return Fail(ERROR_INVALID_PARAMETER);
  }
  for (const PendingTransfer& each : usb->pending) {
    if (each.overlap == overlap) {
      ++hub().misuses;  // a second transfer on a record that is still in flight
      return Fail(ERROR_INVALID_PARAMETER);
    }
  }
  if (hub().pending) {
    // The event must be unsignalled before the transfer is reported as pending. A signal left from
    // an earlier transfer would tell the caller that this one is done.
    if (!ResetEvent(overlap->hEvent)) {
      return Fail(ERROR_INVALID_HANDLE);
    }
    // HasOverlappedIoCompleted looks at this field, so the caller's record reads as in flight
    // until WinUsb_GetOverlappedResult stores the final status.
    overlap->Internal = STATUS_PENDING;
    usb->pending.push_back({overlap, read, pipeId, buffer, length});
    return Fail(ERROR_IO_PENDING);
  }
  // A transfer that completes at once reports its count only through transferred. It is never
  // queued, so a later WinUsb_GetOverlappedResult on its record ends in ERROR_INVALID_PARAMETER.
  ULONG done = 0;
  if (!Carry(board, read, buffer, length, &done)) {
    return Fail(ERROR_GEN_FAILURE);
  }
  if (transferred != nullptr) {
    *transferred = done;
  }
  return TRUE;
}

// True when the handle was opened for overlapped I/O, as WinUSB requires.
bool IsOverlapped(HANDLE file) {
  using Query = NTSTATUS(NTAPI*)(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG, ULONG);
  // Looked up once and kept. ntdll.dll is mapped into every Windows process, so the module handle
  // needs no load. The step through a plain function pointer type keeps compilers from warning
  // about the cast from FARPROC.
  static auto query = reinterpret_cast<Query>(reinterpret_cast<void (*)()>(
      GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQueryInformationFile")));
  constexpr ULONG kFileModeInformation = 16;
  constexpr ULONG kSynchronousModes = 0x10 | 0x20;  // FILE_SYNCHRONOUS_IO_(NON)ALERT
  IO_STATUS_BLOCK status = {};
  ULONG mode = 0;
  // A negative NTSTATUS is a failure. A handle that cannot be asked counts as not overlapped, so
  // WinUsb_Initialize refuses it.
  if (query == nullptr || query(file, &status, &mode, sizeof mode, kFileModeInformation) < 0) {
    return false;
  }
  // CreateFile without FILE_FLAG_OVERLAPPED opens the file with the 0x20 mode set, and the test
  // fails. With the flag neither bit is set, and the handle passes.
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
  // Generic rights are turned into specific ones when a file is opened, so the specific bits are
  // tested. A handle opened with GENERIC_READ alone holds only the read bit of the two and fails
  // the comparison.
  const ACCESS_MASK needed = FILE_READ_DATA | FILE_WRITE_DATA;
  return (info.GrantedAccess & needed) == needed;
}

// The checks both interface queries make of their set and interface record. The
// device link never asks for the device record.
DWORD CheckInterfaceQuery(HDEVINFO set, PSP_DEVINFO_DATA device, PSP_DEVICE_INTERFACE_DATA data,
                          DeviceSet** devices) {
  *devices = FindSet(set);
  if (*devices == nullptr) {
    return ERROR_INVALID_HANDLE;
  }
  // Passing a device record is counted but does not fail the query, so it shows up in
  // StandIn_Misuses and not in the caller's result.
  if (device != nullptr) {
    ++hub().misuses;
  }
  // SetupAPI expects the caller to fill in cbSize before the call; a record that was only zeroed
  // is refused here.
  if (data == nullptr || data->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA)) {
    return ERROR_INVALID_USER_BUFFER;
  }
  return ERROR_SUCCESS;
}

}  // namespace

// ---- WINUSB.DLL ----------------------------------------------------------------

extern "C" {

WINBOOL WINAPI WinUsb_Initialize(HANDLE file, PWINUSB_INTERFACE_HANDLE handle) {
  Count("WinUsb_Initialize");
  if (handle == nullptr) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(file, &info)) {
    return Fail(ERROR_INVALID_HANDLE);
  }
  // Checked before the search for a board, so a handle opened in the wrong way gives
  // ERROR_INVALID_PARAMETER even when it leads to a board's own file.
  if (!IsOverlapped(file) || !ReadsAndWrites(file)) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  for (auto& board : hub().boards) {
    const BY_HANDLE_FILE_INFORMATION& own = board->fileInfo;
    // Volume serial and file index together identify a file, however its path was spelled. The
    // present test comes first because an absent board has only zeros to compare.
    if (board->shape.present && own.dwVolumeSerialNumber == info.dwVolumeSerialNumber &&
        own.nFileIndexHigh == info.nFileIndexHigh && own.nFileIndexLow == info.nFileIndexLow) {
      // Every successful call adds an interface, so one board can have several open, each with its
      // own queue of pending transfers.
      hub().interfaces.push_back(std::make_unique<Interface>(Interface{board.get(), file, {}}));
      *handle = hub().interfaces.back().get();
      return TRUE;
    }
  }
  return Fail(ERROR_NOT_SUPPORTED);  // not one of the boards' device paths
}

WINBOOL WINAPI WinUsb_Free(WINUSB_INTERFACE_HANDLE handle) {
  Count("WinUsb_Free");
  auto& interfaces = hub().interfaces;
  for (auto it = interfaces.begin(); it != interfaces.end(); ++it) {
    if (it->get() == handle) {
      // The file under the interface must still be open while it is freed.
      BY_HANDLE_FILE_INFORMATION info;
      // Freeing after the file was closed, or with transfers still queued, is a misuse. The
      // interface is removed all the same and the call succeeds, so the mistake appears in
      // StandIn_Misuses and not as an open interface.
      if (!GetFileInformationByHandle((*it)->file, &info) || !(*it)->pending.empty()) {
        ++hub().misuses;
      }
      interfaces.erase(it);
      return TRUE;
    }
  }
  return Fail(ERROR_INVALID_HANDLE);
}

WINBOOL WINAPI WinUsb_GetDescriptor(WINUSB_INTERFACE_HANDLE handle, UCHAR type, UCHAR index,
                                    USHORT language, PUCHAR buffer, ULONG length,
                                    PULONG transferred) {
  Count("WinUsb_GetDescriptor");
  Interface* usb = FindInterface(handle);
  if (usb == nullptr) {
    return Fail(ERROR_INVALID_HANDLE);
  }
  const Board& board = *usb->board;
  std::vector<uint8_t> descriptor;
  if (type == 1 && index == 0) {
    const StandInBoardSpec& s = board.shape;
    // A standard device descriptor of 18 bytes: USB 2.00, vendor-specific class, 64-byte packets
    // on endpoint 0 and one configuration. Two-byte values go low byte first, so vendor id 0xF055
    // is sent as 0x55, 0xF0.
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
    // Can only shorten the descriptor, whatever length the shape gives. With 8, for example, the
    // answer ends just before the vendor id, which lets a test see how a short read is handled.
    descriptor.resize(std::min<size_t>(descriptor.size(), s.deviceDescriptorLength));
  } else if (type == 3 && index == 0) {
    // String descriptor 0 holds no text but the list of languages; the only one here is 0x0409, US
    // English.
    descriptor = {4, 3, 0x09, 0x04};
  } else if (type == 3 && language == 0 && board.strings.count(index) != 0 &&
             !board.strings.at(index).empty()) {
    // Texts are served for language 0 only. A request with another language, an unknown index or a
    // text that was replaced by nothing goes to the stall below.
    descriptor = board.strings.at(index);
  } else {
    return Fail(ERROR_GEN_FAILURE);  // the board stalls the request
  }
  if (buffer == nullptr || transferred == nullptr) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  // A buffer that is too small gets the first part of the descriptor and the call still succeeds;
  // the caller learns the number of bytes from transferred.
  const ULONG delivered = std::min<ULONG>(length, static_cast<ULONG>(descriptor.size()));
  std::memcpy(buffer, descriptor.data(), delivered);
  // Reading "V7" into a buffer of 255 bytes delivers 6 and fills the other 249 with junk, so code
  // that reads past the reported count gets wrong text instead of lucky zeros.
  std::memset(buffer + delivered, kJunk, length - delivered);
  *transferred = delivered;
  return TRUE;
}

WINBOOL WINAPI WinUsb_QueryInterfaceSettings(WINUSB_INTERFACE_HANDLE handle, UCHAR setting,
                                             PUSB_INTERFACE_DESCRIPTOR descriptor) {
  Count("WinUsb_QueryInterfaceSettings");
  Interface* usb = FindInterface(handle);
  if (usb == nullptr) {
    return Fail(ERROR_INVALID_HANDLE);
  }
  // The interface has setting 0 and no alternates, so a caller that counts settings upwards ends
  // at 1 with this error.
  if (setting != 0 || descriptor == nullptr) {
    return Fail(ERROR_NO_MORE_ITEMS);
  }
  *descriptor = {};
  descriptor->bLength = sizeof *descriptor;
  descriptor->bDescriptorType = 4;
  descriptor->bNumEndpoints = static_cast<UCHAR>(usb->board->pipes.size());
  descriptor->bInterfaceClass = 0xFF;
  // The index given here is what the caller passes to WinUsb_GetDescriptor to read the interface's
  // text; 0 means that there is none.
  descriptor->iInterface = usb->board->shape.interfaceString != 0 ? kInterfaceStringIndex : 0;
  return TRUE;
}

WINBOOL WINAPI WinUsb_QueryPipe(WINUSB_INTERFACE_HANDLE handle, UCHAR setting, UCHAR index,
                                PWINUSB_PIPE_INFORMATION information) {
  Count("WinUsb_QueryPipe");
  Interface* usb = FindInterface(handle);
  if (usb == nullptr) {
    return Fail(ERROR_INVALID_HANDLE);
  }
  // Pipes are listed in the order of the shape, and the error marks the end of the list. By
  // default index 0 is 0x81, index 1 is 0x02 and index 2 fails.
  if (setting != 0 || index >= usb->board->pipes.size() || information == nullptr) {
    return Fail(ERROR_NO_MORE_ITEMS);
  }
  const StandInPipe& pipe = usb->board->pipes[index];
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
  Count("WinUsb_FlushPipe");
  Interface* usb = FindInterface(handle);
  if (usb == nullptr) {
    return Fail(ERROR_INVALID_HANDLE);
  }
  usb->board->lastPipes.flush = pipe;
  // Only a bulk IN pipe can be flushed, because a flush drops data that the board has sent and the
  // host has not read. Like a transfer, it notes the pipe id before this check.
  if (DWORD error = CheckBulkPipe(*usb->board, pipe, true); error != ERROR_SUCCESS) {
    return Fail(error);
  }
  // Acts on the board's side only; reads queued on the interface stay queued.
  usb->board->board->HostFlushIn();
  return TRUE;
}

WINBOOL WINAPI WinUsb_GetOverlappedResult(WINUSB_INTERFACE_HANDLE handle, LPOVERLAPPED overlap,
                                          LPDWORD transferred, WINBOOL wait) {
  Count("WinUsb_GetOverlappedResult");
  Interface* usb = FindInterface(handle);
  if (usb == nullptr) {
    return Fail(ERROR_INVALID_HANDLE);
  }
  // The queue is searched for the record, so pending transfers are carried out in the order the
  // caller waits for them, which need not be the order they were submitted in.
  auto it = usb->pending.begin();
  while (it != usb->pending.end() && it->overlap != overlap) {
    ++it;
  }
  if (it == usb->pending.end()) {
    return Fail(ERROR_INVALID_PARAMETER);  // nothing in flight on this record
  }
  // Asking without waiting never moves a transfer on. A caller that only polls gets
  // ERROR_IO_INCOMPLETE each time; a call with wait set is what completes it.
  if (!wait) {
    return Fail(ERROR_IO_INCOMPLETE);
  }
  // Copied out first, since erasing the entry makes the iterator invalid. Once it is erased, the
  // same OVERLAPPED may be used for a new transfer.
  const PendingTransfer transfer = *it;
  usb->pending.erase(it);
  ULONG done = 0;
  const bool ok = Carry(*usb->board, transfer.read, transfer.buffer, transfer.length, &done);
  overlap->Internal = ok ? 0 : static_cast<ULONG_PTR>(0xC0000001L);  // STATUS_UNSUCCESSFUL
  overlap->InternalHigh = done;
  // Set after a failure too, so that a thread waiting on the event wakes in either case; the
  // status and count are stored first for it to read.
  SetEvent(overlap->hEvent);
  if (transferred != nullptr) {
    *transferred = done;
  }
  // The error is set last, after SetEvent, so that no other call changes it before the caller
  // reads it.
  return ok ? TRUE : Fail(ERROR_GEN_FAILURE);
}

// From here to WinUsb_ParseDescriptors the names exist so that code binding them by name finds
// them. A call fails with ERROR_NOT_SUPPORTED and raises both its own call count and the misuse
// count.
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
WINBOOL WINAPI WinUsb_SetPipePolicy(WINUSB_INTERFACE_HANDLE, UCHAR, ULONG, ULONG, PVOID) {
  return Misuse("WinUsb_SetPipePolicy");
}
WINBOOL WINAPI WinUsb_GetPipePolicy(WINUSB_INTERFACE_HANDLE, UCHAR, ULONG, PULONG, PVOID) {
  return Misuse("WinUsb_GetPipePolicy");
}
WINBOOL WINAPI WinUsb_ControlTransfer(WINUSB_INTERFACE_HANDLE, WINUSB_SETUP_PACKET, PUCHAR, ULONG,
                                      PULONG, LPOVERLAPPED) {
  return Misuse("WinUsb_ControlTransfer");
}
WINBOOL WINAPI WinUsb_ResetPipe(WINUSB_INTERFACE_HANDLE, UCHAR) {
  return Misuse("WinUsb_ResetPipe");
}
WINBOOL WINAPI WinUsb_AbortPipe(WINUSB_INTERFACE_HANDLE, UCHAR) {
  return Misuse("WinUsb_AbortPipe");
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
  // The result of Misuse has the wrong type to pass on; the caller sees a null pointer, with
  // ERROR_NOT_SUPPORTED as the last error.
  Misuse("WinUsb_ParseConfigurationDescriptor");
  return nullptr;
}
PUSB_COMMON_DESCRIPTOR WINAPI WinUsb_ParseDescriptors(PVOID, ULONG, PVOID, LONG) {
  Misuse("WinUsb_ParseDescriptors");
  return nullptr;
}

// ---- SETUPAPI.DLL --------------------------------------------------------------

HDEVINFO WINAPI SetupDiGetClassDevsA(const GUID* classGuid, PCSTR enumerator, HWND window,
                                     DWORD flags) {
  Count("SetupDiGetClassDevsA");
  // This function reports failure with INVALID_HANDLE_VALUE and not with null, so Fail cannot be
  // used here.
  if (hub().classDevsFails) {
    SetLastError(ERROR_INVALID_DATA);
    return INVALID_HANDLE_VALUE;
  }
  // An enumerator or window argument is counted as misuse, but the query still runs.
  if (enumerator != nullptr || window != nullptr) {
    ++hub().misuses;
  }
  // A query that matches nothing still gives a valid, empty set, which the caller has to destroy
  // like any other; until then StandIn_OpenSets counts it.
  auto set = std::make_unique<DeviceSet>();
  // Only an interface class query of the boards' class lists them; DIGCF_PRESENT
  // leaves out the unplugged ones, as on Windows.
  if (classGuid != nullptr && IsEqualGUID(*classGuid, kBoardClass) &&
      (flags & DIGCF_DEVICEINTERFACE) != 0) {
    for (auto& board : hub().boards) {
      if ((flags & DIGCF_PRESENT) == 0 || board->shape.present) {
        set->boards.push_back(board.get());
      }
    }
  }
  hub().sets.push_back(std::move(set));
  return hub().sets.back().get();
}

WINBOOL WINAPI SetupDiEnumDeviceInterfaces(HDEVINFO set, PSP_DEVINFO_DATA device,
                                           const GUID* classGuid, DWORD index,
                                           PSP_DEVICE_INTERFACE_DATA data) {
  Count("SetupDiEnumDeviceInterfaces");
  DeviceSet* devices = nullptr;
  if (DWORD error = CheckInterfaceQuery(set, device, data, &devices); error != ERROR_SUCCESS) {
    return Fail(error);
  }
  // A foreign class and an index past the end give the same error, the one on which a caller's
  // loop over the interfaces stops. The index is the position in this set, which differs from the
  // board number when an absent board was left out.
  if (classGuid == nullptr || !IsEqualGUID(*classGuid, kBoardClass) ||
      index >= devices->boards.size()) {
    return Fail(ERROR_NO_MORE_ITEMS);
  }
  Board* board = devices->boards[index];
  data->InterfaceClassGuid = kBoardClass;
  data->Flags = board->shape.present ? SPINT_ACTIVE : 0;
  // Carries the board to SetupDiGetDeviceInterfaceDetailA, so the caller must hand the record on
  // with this field unchanged.
  data->Reserved = reinterpret_cast<ULONG_PTR>(board);
  return TRUE;
}

WINBOOL WINAPI SetupDiGetDeviceInterfaceDetailA(HDEVINFO set, PSP_DEVICE_INTERFACE_DATA data,
                                                PSP_DEVICE_INTERFACE_DETAIL_DATA_A detail,
                                                DWORD size, PDWORD required,
                                                PSP_DEVINFO_DATA device) {
  Count("SetupDiGetDeviceInterfaceDetailA");
  DeviceSet* devices = nullptr;
  if (DWORD error = CheckInterfaceQuery(set, device, data, &devices); error != ERROR_SUCCESS) {
    return Fail(error);
  }
  Board* board = nullptr;
  // Reserved comes back from the caller, so it is only compared with the boards of this set and
  // not followed. A record whose board is not in the set fails with ERROR_INVALID_PARAMETER.
  for (Board* each : devices->boards) {
    if (reinterpret_cast<ULONG_PTR>(each) == data->Reserved) {
      board = each;
    }
  }
  if (board == nullptr) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  // The size counts from the start of the record to the end of the path with its terminator: the
  // path starts at byte 4, so one of 40 characters needs 4 + 40 + 1 = 45 bytes.
  const DWORD needed = static_cast<DWORD>(offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath) +
                                          board->path.size() + 1);
  // The size set by StandIn_SetDetailSizeReport changes only what the caller is told. The checks
  // below use the real size, so a buffer made after too small a report is refused, not overrun.
  if (required != nullptr) {
    *required = hub().detailSizeReport != 0 ? hub().detailSizeReport : needed;
  }
  // The usual first call passes no buffer and size 0; it fails with ERROR_INSUFFICIENT_BUFFER by
  // design, having stored the size needed. No buffer with any other size is a mistake in the call.
  if (detail == nullptr) {
    return Fail(size == 0 ? ERROR_INSUFFICIENT_BUFFER : ERROR_INVALID_USER_BUFFER);
  }
  // cbSize must be the size of the declared structure, not of the buffer with the whole path,
  // which goes in the size argument.
  if (detail->cbSize != sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A)) {
    return Fail(ERROR_INVALID_USER_BUFFER);
  }
  if (size < needed) {
    return Fail(ERROR_INSUFFICIENT_BUFFER);
  }
  std::memcpy(detail->DevicePath, board->path.c_str(), board->path.size() + 1);
  return TRUE;
}

WINBOOL WINAPI SetupDiDestroyDeviceInfoList(HDEVINFO set) {
  Count("SetupDiDestroyDeviceInfoList");
  auto& sets = hub().sets;
  for (auto it = sets.begin(); it != sets.end(); ++it) {
    if (it->get() == set) {
      // Erasing the entry frees the set, so destroying it a second time finds nothing and fails
      // with ERROR_INVALID_HANDLE.
      sets.erase(it);
      return TRUE;
    }
  }
  return Fail(ERROR_INVALID_HANDLE);
}

// This and the two property queries below are refused as misuse, like the unused WinUSB names.
WINBOOL WINAPI SetupDiEnumDeviceInfo(HDEVINFO, DWORD, PSP_DEVINFO_DATA) {
  return Misuse("SetupDiEnumDeviceInfo");
}
WINBOOL WINAPI SetupDiGetDevicePropertyW(HDEVINFO, PSP_DEVINFO_DATA, const DEVPROPKEY*,
                                         DEVPROPTYPE*, PBYTE, DWORD, PDWORD, DWORD) {
  return Misuse("SetupDiGetDevicePropertyW");
}
WINBOOL WINAPI SetupDiGetDeviceRegistryPropertyA(HDEVINFO, PSP_DEVINFO_DATA, DWORD, PDWORD, PBYTE,
                                                 DWORD, PDWORD) {
  return Misuse("SetupDiGetDeviceRegistryPropertyA");
}

// ---- Control -------------------------------------------------------------------

void StandIn_Reset(void) {
  Hub& h = hub();
  for (auto& board : h.boards) {
    // Only a board that was added as present has a file to delete.
    if (board->shape.present) {
      DeleteFileA(board->path.c_str());
    }
  }
  // Interface and set handles still held by a caller become unknown here, and later calls with
  // them fail. The load counts and pathSerial are kept, the latter so that new boards get unused
  // file names.
  h.boards.clear();
  h.interfaces.clear();
  h.sets.clear();
  h.calls.clear();
  h.misuses = 0;
  h.pending = false;
  h.classDevsFails = false;
  h.detailSizeReport = 0;
}

int StandIn_AddBoard(const StandInBoardSpec* shape) {
  Hub& h = hub();
  auto board = std::make_unique<Board>();
  board->shape = *shape;
  if (shape->pipes != nullptr) {
    board->pipes.assign(shape->pipes, shape->pipes + shape->pipeCount);
  } else {
    board->pipes = {{kStandInBulk, 0x81}, {kStandInBulk, 0x02}};
  }
  // The pipes are copied by now, and the faults are read below through the caller's own shape.
  // Clearing the pointers, like those of the texts further down, keeps the board from holding
  // memory that belongs to the caller.
  board->shape.pipes = nullptr;
  board->shape.faults = nullptr;
  const char* texts[3] = {shape->manufacturer, shape->product, shape->serial};
  for (uint8_t i = 0; i < 3; ++i) {
    if (texts[i] != nullptr) {
      // The index depends on the position, not on how many texts there are: with manufacturer and
      // serial only, the device descriptor gets 1, 0 and 3.
      board->stringIndex[i] = static_cast<uint8_t>(i + 1);
      board->strings[i + 1] = StringDescriptor(texts[i]);
    }
  }
  if (shape->interfaceString != 0)
    board->strings[kInterfaceStringIndex] = StringDescriptor("V7");
  board->shape.manufacturer = board->shape.product = board->shape.serial = nullptr;

  vboard::BoardConfig config = vboard::DefaultConfig();
  config.vendorId = shape->vendorId;
  config.productId = shape->productId;
  config.deviceRelease = shape->deviceRelease;
  config.recordTransfers = true;
  config.minResponseBytes = shape->minResponseBytes;
  // Runs no round when faultCount is 0, so faults may then be null.
  for (uint32_t i = 0; i < shape->faultCount; ++i) {
    config.faults.push_back(
        {static_cast<vboard::FaultKind>(shape->faults[i].kind), shape->faults[i].exchange, 5});
  }
  board->board = std::make_unique<vboard::Board>(std::move(config));

  // The device path is a file of its own: the device link opens it as it would open
  // a device, and WinUsb_Initialize knows the board by the file's identity.
  char directory[MAX_PATH];
  GetTempPathA(sizeof directory, directory);
  // Process id and serial make the name unique among programs running at once and among the boards
  // of this one, across resets too.
  board->path = std::string(directory) + "v7standin-" + std::to_string(GetCurrentProcessId()) +
                "-" + std::to_string(h.pathSerial++);
  if (shape->present) {
    HANDLE file = CreateFileA(board->path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    // The identity is read while the file is open but remains true after it is closed, as long as
    // the file is not deleted and made again.
    GetFileInformationByHandle(file, &board->fileInfo);
    CloseHandle(file);
  }
  h.boards.push_back(std::move(board));
  return static_cast<int>(h.boards.size() - 1);
}

void StandIn_SetStringDescriptor(int board, uint8_t index, const uint8_t* bytes, uint32_t length) {
  if (Board* b = BoardAt(board)) {
    // Replaces the stored bytes whole, with no check of the length byte or type, so a test can
    // supply a malformed descriptor. Length 0 makes WinUsb_GetDescriptor stall for that index.
    b->strings[index].assign(bytes, bytes + length);
  }
}

void StandIn_SetPendingTransfers(int pending) {
  // Affects transfers started from now on; those already queued still need their
  // WinUsb_GetOverlappedResult.
  hub().pending = pending != 0;
}
void StandIn_SetClassDevsFails(int fails) {
  hub().classDevsFails = fails != 0;
}
void StandIn_SetDetailSizeReport(uint32_t size) {
  hub().detailSizeReport = size;
}

uint32_t StandIn_LoadCount(const char* library) {
  return hub().loads[library];
}
void StandIn_NoteLoad(const char* library) {
  ++hub().loads[library];
}
uint32_t StandIn_CallCount(const char* name) {
  return hub().calls[name];
}
uint32_t StandIn_Misuses(void) {
  return hub().misuses;
}
uint32_t StandIn_OpenSets(void) {
  return static_cast<uint32_t>(hub().sets.size());
}
uint32_t StandIn_OpenInterfaces(void) {
  return static_cast<uint32_t>(hub().interfaces.size());
}

int StandIn_PathInUse(int board) {
  Board* b = BoardAt(board);
  if (b == nullptr || !b->shape.present) {
    return 0;
  }
  // No sharing at all: refused while any other handle is open.
  HANDLE file = CreateFileA(b->path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    // ERROR_SHARING_VIOLATION is the one error that proves another handle; after any other the
    // path counts as free.
    return GetLastError() == ERROR_SHARING_VIOLATION;
  }
  CloseHandle(file);
  return 0;
}

StandInPipeUse StandIn_LastPipes(int board) {
  Board* b = BoardAt(board);
  return b != nullptr ? b->lastPipes : StandInPipeUse{};
}

uint32_t StandIn_TransferCount(int board) {
  Board* b = BoardAt(board);
  return b != nullptr ? static_cast<uint32_t>(b->board->ReceivedTransfers().size()) : 0;
}

uint32_t StandIn_Transfer(int board, uint32_t index, uint8_t* buffer, uint32_t capacity) {
  Board* b = BoardAt(board);
  if (b == nullptr || index >= b->board->ReceivedTransfers().size()) {
    return 0;
  }
  const std::vector<uint8_t>& transfer = b->board->ReceivedTransfers()[index];
  if (capacity != 0) {
    // At most capacity bytes are copied, but the full length is returned, so a larger result than
    // capacity tells the caller that the copy was cut.
    std::memcpy(buffer, transfer.data(), std::min<size_t>(capacity, transfer.size()));
  }
  return static_cast<uint32_t>(transfer.size());
}

uint32_t StandIn_ExchangeCount(int board) {
  Board* b = BoardAt(board);
  return b != nullptr ? b->board->ExchangeCount() : 0;
}

uint32_t StandIn_ReadRange(int board, uint32_t range, uint8_t* buffer, uint32_t capacity) {
  Board* b = BoardAt(board);
  // Both an unknown board and a range past the configured ones give length 0, and the buffer is
  // left as it was.
  if (b == nullptr || range >= b->board->Config().ranges.size()) {
    return 0;
  }
  const std::vector<uint8_t> bytes = b->board->ReadRange(range);
  if (capacity != 0) {
    std::memcpy(buffer, bytes.data(), std::min<size_t>(capacity, bytes.size()));
  }
  return static_cast<uint32_t>(bytes.size());
}

}  // extern "C"
