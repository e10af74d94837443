/*
 * Fills one process-wide table of WinUSB and SetupAPI entry points and counts its users. Two name
 * tables pair each exported name with a function that stores its address in the matching UsbApi
 * member; LoadAll walks them to resolve and Clear walks them to reset. The first successful load
 * creates the token that later loads share, and giving back the last use unloads both libraries.
 */
#include "UsbLibraries.h"

#include <cstdint>
#include <new>
#include <type_traits>

namespace {

// Process-wide, unsynchronized: factories are created and released on one thread.
struct Binding {
  HMODULE winusb = nullptr;
  HMODULE setupapi = nullptr;
  UsbApi api;
  // Non-null only while both libraries are bound, which makes it the test for an existing binding.
  UsbBinding* token = nullptr;
  uint32_t useCount = 0;
};
Binding g_binding;

struct NameEntry {
  const char* name;
  void (*store)(FARPROC address);
};

// One instance per UsbApi member, so members of different pointer types fit one table of plain
// function pointers.
template <auto Member>
void Store(FARPROC address) {
  using Pointer = std::remove_reference_t<decltype(g_binding.api.*Member)>;
  // Through the generic function pointer type, which may be cast to any other.
  g_binding.api.*Member = reinterpret_cast<Pointer>(reinterpret_cast<void (*)()>(address));
}

// Takes the export name and the member from the same word, so they cannot drift apart. The null
// entry closing each table stops the loops over it.
#define V7_ENTRY(name) \
  { #name, &Store < &UsbApi::name> }

const NameEntry kWinUsbNames[] = {
    V7_ENTRY(WinUsb_Initialize),
    V7_ENTRY(WinUsb_Free),
    V7_ENTRY(WinUsb_GetAssociatedInterface),
    V7_ENTRY(WinUsb_GetDescriptor),
    V7_ENTRY(WinUsb_QueryInterfaceSettings),
    V7_ENTRY(WinUsb_QueryDeviceInformation),
    V7_ENTRY(WinUsb_SetCurrentAlternateSetting),
    V7_ENTRY(WinUsb_GetCurrentAlternateSetting),
    V7_ENTRY(WinUsb_QueryPipe),
    V7_ENTRY(WinUsb_SetPipePolicy),
    V7_ENTRY(WinUsb_GetPipePolicy),
    V7_ENTRY(WinUsb_ReadPipe),
    V7_ENTRY(WinUsb_WritePipe),
    V7_ENTRY(WinUsb_ControlTransfer),
    V7_ENTRY(WinUsb_ResetPipe),
    V7_ENTRY(WinUsb_AbortPipe),
    V7_ENTRY(WinUsb_FlushPipe),
    V7_ENTRY(WinUsb_SetPowerPolicy),
    V7_ENTRY(WinUsb_GetPowerPolicy),
    V7_ENTRY(WinUsb_GetOverlappedResult),
    V7_ENTRY(WinUsb_ParseConfigurationDescriptor),
    V7_ENTRY(WinUsb_ParseDescriptors),
    {nullptr, nullptr},
};

const NameEntry kSetupApiNames[] = {
    V7_ENTRY(SetupDiGetClassDevsA),
    V7_ENTRY(SetupDiEnumDeviceInterfaces),
    V7_ENTRY(SetupDiGetDeviceInterfaceDetailA),
    V7_ENTRY(SetupDiDestroyDeviceInfoList),
    V7_ENTRY(SetupDiEnumDeviceInfo),
    V7_ENTRY(SetupDiGetDevicePropertyW),
    V7_ENTRY(SetupDiGetDeviceRegistryPropertyA),
    {nullptr, nullptr},
};

#undef V7_ENTRY

void Clear(const NameEntry* table) {
  for (const NameEntry* entry = table; entry->name != nullptr; ++entry) {
    entry->store(nullptr);
  }
}

// Loads the library and resolves its whole table; all names or the library is
// given back.
HMODULE LoadAll(const char* library, const NameEntry* table) {
  HMODULE module = LoadLibraryA(library);
  if (module == nullptr) {
    return nullptr;
  }
  for (const NameEntry* entry = table; entry->name != nullptr; ++entry) {
    FARPROC address = GetProcAddress(module, entry->name);
    if (address == nullptr) {
      // Entries stored before the missing name already point into the module, so they are cleared
      // before it is unloaded.
      Clear(table);
      FreeLibrary(module);
      return nullptr;
    }
    entry->store(address);
  }
  return module;
}

}  // namespace

UsbBinding* LoadUsbLibraries() {
  if (g_binding.token != nullptr) {
    ++g_binding.useCount;
    return g_binding.token;
  }
  // Allocated before any loading, so running out of memory leaves nothing to undo.
  auto* token = new (std::nothrow) UsbBinding{&g_binding.api};
  if (token == nullptr) {
    return nullptr;
  }
  if (g_binding.winusb == nullptr) {
    g_binding.winusb = LoadAll("WINUSB.DLL", kWinUsbNames);
  }
  if (g_binding.setupapi == nullptr) {
    g_binding.setupapi = LoadAll("SETUPAPI.DLL", kSetupApiNames);
  }
  if (g_binding.winusb == nullptr || g_binding.setupapi == nullptr) {
    delete token;
    return nullptr;
  }
  // Published only once both tables are complete; a failed attempt leaves token null and the count
  // untouched.
  g_binding.token = token;
  ++g_binding.useCount;
  return token;
}

void FreeUsbLibraries(UsbBinding* token) {
  // A null or foreign token changes nothing. After two loads the count is 2: the first release
  // leaves 1 and returns here below, the second unloads.
  if (token == nullptr || token != g_binding.token || g_binding.useCount == 0) {
    return;
  }
  if (--g_binding.useCount != 0) {
    return;
  }
  FreeLibrary(g_binding.winusb);
  FreeLibrary(g_binding.setupapi);
  Clear(kWinUsbNames);
  Clear(kSetupApiNames);
  g_binding.winusb = nullptr;
  g_binding.setupapi = nullptr;
  g_binding.token = nullptr;
  delete token;
}
