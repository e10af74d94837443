// Run-time binding of the system USB libraries: WinUSB and SetupAPI are loaded by
// name and every entry point of both tables must resolve, or none is used. One
// binding per process, shared by every factory through a use count.
#pragma once

#include <windows.h>
// windows.h first: these need its types.
#include <setupapi.h>
#include <winusb.h>

struct UsbApi {
  // WINUSB.DLL, in table order.
  decltype(&::WinUsb_Initialize) WinUsb_Initialize = nullptr;
  decltype(&::WinUsb_Free) WinUsb_Free = nullptr;
  decltype(&::WinUsb_GetAssociatedInterface) WinUsb_GetAssociatedInterface = nullptr;
  decltype(&::WinUsb_GetDescriptor) WinUsb_GetDescriptor = nullptr;
  decltype(&::WinUsb_QueryInterfaceSettings) WinUsb_QueryInterfaceSettings = nullptr;
  decltype(&::WinUsb_QueryDeviceInformation) WinUsb_QueryDeviceInformation = nullptr;
  decltype(&::WinUsb_SetCurrentAlternateSetting) WinUsb_SetCurrentAlternateSetting = nullptr;
  decltype(&::WinUsb_GetCurrentAlternateSetting) WinUsb_GetCurrentAlternateSetting = nullptr;
  decltype(&::WinUsb_QueryPipe) WinUsb_QueryPipe = nullptr;
  decltype(&::WinUsb_SetPipePolicy) WinUsb_SetPipePolicy = nullptr;
  decltype(&::WinUsb_GetPipePolicy) WinUsb_GetPipePolicy = nullptr;
  decltype(&::WinUsb_ReadPipe) WinUsb_ReadPipe = nullptr;
  decltype(&::WinUsb_WritePipe) WinUsb_WritePipe = nullptr;
  decltype(&::WinUsb_ControlTransfer) WinUsb_ControlTransfer = nullptr;
  decltype(&::WinUsb_ResetPipe) WinUsb_ResetPipe = nullptr;
  decltype(&::WinUsb_AbortPipe) WinUsb_AbortPipe = nullptr;
  decltype(&::WinUsb_FlushPipe) WinUsb_FlushPipe = nullptr;
  decltype(&::WinUsb_SetPowerPolicy) WinUsb_SetPowerPolicy = nullptr;
  decltype(&::WinUsb_GetPowerPolicy) WinUsb_GetPowerPolicy = nullptr;
  decltype(&::WinUsb_GetOverlappedResult) WinUsb_GetOverlappedResult = nullptr;
  decltype(&::WinUsb_ParseConfigurationDescriptor) WinUsb_ParseConfigurationDescriptor = nullptr;
  decltype(&::WinUsb_ParseDescriptors) WinUsb_ParseDescriptors = nullptr;

  // SETUPAPI.DLL, in table order.
  decltype(&::SetupDiGetClassDevsA) SetupDiGetClassDevsA = nullptr;
  decltype(&::SetupDiEnumDeviceInterfaces) SetupDiEnumDeviceInterfaces = nullptr;
  decltype(&::SetupDiGetDeviceInterfaceDetailA) SetupDiGetDeviceInterfaceDetailA = nullptr;
  decltype(&::SetupDiDestroyDeviceInfoList) SetupDiDestroyDeviceInfoList = nullptr;
  decltype(&::SetupDiEnumDeviceInfo) SetupDiEnumDeviceInfo = nullptr;
  decltype(&::SetupDiGetDevicePropertyW) SetupDiGetDevicePropertyW = nullptr;
  decltype(&::SetupDiGetDeviceRegistryPropertyA) SetupDiGetDeviceRegistryPropertyA = nullptr;
};

// Stands for one use of the binding; its entry points are valid while it lives.
struct UsbBinding {
  const UsbApi* api;
};

// Binds both libraries (or adds a use of the existing binding). Null when either
// library cannot be loaded or lacks a name; a library that did load stays loaded
// and is reused by the next attempt.
UsbBinding* LoadUsbLibraries();
// Gives back one use; the last one unloads both libraries.
void FreeUsbLibraries(UsbBinding* token);
