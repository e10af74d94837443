// Binding failures, each in a directory of its own: no WINUSB.DLL at all, or one
// that lacks a single name. Either way the factory is refused, and SETUPAPI.DLL,
// which did load, stays loaded and is reused by the next attempt.
#include <windows.h>

#include <gtest/gtest.h>

#include "StandIn.h"
#include "devlink/LumoRpc.h"

namespace {

TEST(BindingFailureTest, NoFactoryAndOnlyTheCompleteLibraryStaysLoaded) {
  EXPECT_EQ(LumoRpcCreate(LUMORPC_VERSION), nullptr);
  EXPECT_EQ(GetModuleHandleA("WINUSB.DLL"), nullptr);
  EXPECT_EQ(StandIn_LoadCount("WINUSB.DLL"), V7_WINUSB_LOADS_PER_ATTEMPT);
  EXPECT_EQ(StandIn_LoadCount("SETUPAPI.DLL"), 1u);
  ASSERT_NE(GetModuleHandleA("SETUPAPI.DLL"), nullptr);

  // The incomplete library is tried again; the complete one is not loaded twice.
  EXPECT_EQ(LumoRpcCreate(LUMORPC_VERSION), nullptr);
  EXPECT_EQ(GetModuleHandleA("WINUSB.DLL"), nullptr);
  EXPECT_EQ(StandIn_LoadCount("WINUSB.DLL"), 2 * V7_WINUSB_LOADS_PER_ATTEMPT);
  EXPECT_EQ(StandIn_LoadCount("SETUPAPI.DLL"), 1u);

  // One reference in all: a single FreeLibrary unloads it. (The binding's handle is
  // stale from here on, so this comes last.)
  FreeLibrary(GetModuleHandleA("SETUPAPI.DLL"));
  EXPECT_EQ(GetModuleHandleA("SETUPAPI.DLL"), nullptr);
}

}  // namespace
