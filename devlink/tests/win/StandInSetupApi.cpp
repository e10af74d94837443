// The hub's SETUPAPI.DLL names: the device interfaces of the board class, one per
// virtual board, as the device link lists them.
#define _SETUPAPI_  // this module defines the SetupAPI names
#include "StandInHub.h"
// windows.h first: setupapi.h needs its types.
#include <setupapi.h>

#include <cstddef>
#include <cstring>

using namespace standin;

namespace {

// Answers device interface searches from the hub's boards. SetupDiGetClassDevsA builds a set of
// board pointers, SetupDiEnumDeviceInterfaces walks it by index, SetupDiGetDeviceInterfaceDetailA
// turns an enumerated record into a path, and SetupDiDestroyDeviceInfoList drops the set. The hub
// owns the sets and a set's address is its handle, so an unknown handle is found out by comparing
// addresses. The record's Reserved field carries the board's address from the second step to the
// third. The helpers take no lock themselves and rely on the entry point holding the hub's mutex.
DeviceSet* FindSet(HDEVINFO set) {
  for (auto& each : hub().sets) {
    if (each.get() == set) {
      return each.get();
    }
  }
  return nullptr;
}

// The checks both interface queries make of their set and interface record. The
// device link never asks for the device record.
DWORD CheckInterfaceQuery(HDEVINFO set, PSP_DEVINFO_DATA device, PSP_DEVICE_INTERFACE_DATA data,
                          DeviceSet** devices) {
  *devices = FindSet(set);
  if (*devices == nullptr) {
    return ERROR_INVALID_HANDLE;
  }
  // Asking for the device record is only counted; the query itself still goes on.
  if (device != nullptr) {
    ++hub().misuses;
  }
  // The caller has to fill in cbSize before the call, even though the rest of the record is
  // output.
  if (data == nullptr || data->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA)) {
    return ERROR_INVALID_USER_BUFFER;
  }
  return ERROR_SUCCESS;
}

}  // namespace

extern "C" {

HDEVINFO WINAPI SetupDiGetClassDevsA(const GUID* classGuid, PCSTR enumerator, HWND window,
                                     DWORD flags) {
  const HubLock lock(HubMutex());
  Count("SetupDiGetClassDevsA");
  if (hub().classDevsFails) {
    SetLastError(ERROR_INVALID_DATA);
    return INVALID_HANDLE_VALUE;
  }
  if (enumerator != nullptr || window != nullptr) {
    ++hub().misuses;
  }
  auto set = std::make_unique<DeviceSet>();
  // Only an interface class query of the boards' class lists them; DIGCF_PRESENT
  // leaves out the unplugged ones, as on Windows.
  if (classGuid != nullptr && IsEqualGUID(*classGuid, kBoardClass) &&
      (flags & DIGCF_DEVICEINTERFACE) != 0) {
    // Hub order is kept and gaps close up: with boards A, absent B and C, a DIGCF_PRESENT query
    // gives A at index 0 and C at index 1.
    for (auto& board : hub().boards) {
      if ((flags & DIGCF_PRESENT) == 0 || board->shape.present) {
        set->boards.push_back(board.get());
      }
    }
  }
  hub().sets.push_back(std::move(set));
  // This is the address of the heap object, not of the vector's slot, so it stays valid while
  // other sets come and go.
  return hub().sets.back().get();
}

WINBOOL WINAPI SetupDiEnumDeviceInterfaces(HDEVINFO set, PSP_DEVINFO_DATA device,
                                           const GUID* classGuid, DWORD index,
                                           PSP_DEVICE_INTERFACE_DATA data) {
  const HubLock lock(HubMutex());
  Count("SetupDiEnumDeviceInterfaces");
  DeviceSet* devices = nullptr;
  if (DWORD error = CheckInterfaceQuery(set, device, data, &devices); error != ERROR_SUCCESS) {
    return Fail(error);
  }
  // This error is how a caller's loop ends: a set of two boards answers indexes 0 and 1 and stops
  // at 2.
  if (classGuid == nullptr || !IsEqualGUID(*classGuid, kBoardClass) ||
      index >= devices->boards.size()) {
    return Fail(ERROR_NO_MORE_ITEMS);
  }
  Board* board = devices->boards[index];
  data->InterfaceClassGuid = kBoardClass;
  data->Flags = board->shape.present ? SPINT_ACTIVE : 0;
  data->Reserved = reinterpret_cast<ULONG_PTR>(board);
  return TRUE;
}

WINBOOL WINAPI SetupDiGetDeviceInterfaceDetailA(HDEVINFO set, PSP_DEVICE_INTERFACE_DATA data,
                                                PSP_DEVICE_INTERFACE_DETAIL_DATA_A detail,
                                                DWORD size, PDWORD required,
                                                PSP_DEVINFO_DATA device) {
  const HubLock lock(HubMutex());
  Count("SetupDiGetDeviceInterfaceDetailA");
  DeviceSet* devices = nullptr;
  if (DWORD error = CheckInterfaceQuery(set, device, data, &devices); error != ERROR_SUCCESS) {
    return Fail(error);
  }
  Board* board = nullptr;
  for (Board* each : devices->boards) {
    // Reserved is only compared, so a record that matches no board of this set is refused without
    // being followed as a pointer.
    if (reinterpret_cast<ULONG_PTR>(each) == data->Reserved) {
      board = each;
    }
  }
  if (board == nullptr) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  // The offset leaves out the one-character array that sizeof would count: a path of 10 characters
  // needs 4 + 10 + 1 = 15 bytes.
  const DWORD needed = static_cast<DWORD>(offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath) +
                                          board->path.size() + 1);
  // Written before the buffer checks, so that a size query that fails still gets its answer. A
  // size set by the test changes only this report; the checks below use the real one.
  if (required != nullptr) {
    *required = hub().detailSizeReport != 0 ? hub().detailSizeReport : needed;
  }
  if (detail == nullptr) {
    return Fail(size == 0 ? ERROR_INSUFFICIENT_BUFFER : ERROR_INVALID_USER_BUFFER);
  }
  // cbSize is the size of the fixed record, not of the caller's whole allocation.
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
  const HubLock lock(HubMutex());
  Count("SetupDiDestroyDeviceInfoList");
  auto& sets = hub().sets;
  for (auto it = sets.begin(); it != sets.end(); ++it) {
    if (it->get() == set) {
      sets.erase(it);
      return TRUE;
    }
  }
  return Fail(ERROR_INVALID_HANDLE);
}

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

}  // extern "C"
