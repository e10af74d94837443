// A stand-in system library: its exports forward to the hub; it only tells the hub
// when it is loaded, so a test can see what the device link loaded and when.
#include <windows.h>

#include "StandIn.h"

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    StandIn_NoteLoad(V7_STANDIN_LIBRARY);
  }
  return TRUE;
}
