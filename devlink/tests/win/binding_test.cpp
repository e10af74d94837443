// The process-wide binding of WINUSB.DLL and SETUPAPI.DLL, and the factory's clock.
#include <windows.h>

#include "StandInFixture.h"

namespace {

// Checks when the factory loads and unloads the two libraries, and the unit of its clock. Load
// counts are compared with values read at the start of a test, so loads by earlier tests do not
// matter. Whether a library is loaded is asked through GetModuleHandleA, which takes no reference
// and so cannot itself keep the library in the process.
bool Loaded(const char* library) {
  return GetModuleHandleA(library) != nullptr;
}

using BindingTest = StandInTest;

TEST_F(BindingTest, OnlyVersion256BindsAndAnyOtherLoadsNothing) {
  const uint32_t winusbLoads = StandIn_LoadCount("WINUSB.DLL");
  const uint32_t setupapiLoads = StandIn_LoadCount("SETUPAPI.DLL");
  // The neighbours 255 and 257 show that the version must match exactly, not merely reach a
  // minimum.
  for (int32_t version : {255, 257, 0, -256, 0x10000}) {
    EXPECT_EQ(LumoRpcCreate(version), nullptr) << version;
  }
  EXPECT_EQ(StandIn_LoadCount("WINUSB.DLL"), winusbLoads);
  EXPECT_EQ(StandIn_LoadCount("SETUPAPI.DLL"), setupapiLoads);
  EXPECT_FALSE(Loaded("WINUSB.DLL"));
  EXPECT_FALSE(Loaded("SETUPAPI.DLL"));

  Factory factory = CreateFactory();
  ASSERT_NE(factory, nullptr);
  EXPECT_TRUE(Loaded("WINUSB.DLL"));
  EXPECT_TRUE(Loaded("SETUPAPI.DLL"));
}

TEST_F(BindingTest, FactoriesShareOneBindingAndTheLastReleaseUnloads) {
  AddBoard(BoardShape());
  const uint32_t winusbLoads = StandIn_LoadCount("WINUSB.DLL");
  const uint32_t setupapiLoads = StandIn_LoadCount("SETUPAPI.DLL");

  Factory first = CreateFactory();
  Factory second = CreateFactory();
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(first.get(), second.get());
  // One load for two factories: the second reuses the first one's binding.
  EXPECT_EQ(StandIn_LoadCount("WINUSB.DLL"), winusbLoads + 1);
  EXPECT_EQ(StandIn_LoadCount("SETUPAPI.DLL"), setupapiLoads + 1);

  first.reset();
  EXPECT_TRUE(Loaded("WINUSB.DLL"));
  EXPECT_TRUE(Loaded("SETUPAPI.DLL"));
  // The remaining factory still reaches the libraries.
  EXPECT_NE(OpenFirst(*second), nullptr);

  second.reset();
  EXPECT_FALSE(Loaded("WINUSB.DLL"));
  EXPECT_FALSE(Loaded("SETUPAPI.DLL"));

  // A new factory binds afresh.
  Factory third = CreateFactory();
  ASSERT_NE(third, nullptr);
  // Two in all: one load shared by the first two factories, and one more because releasing them
  // had unloaded the library.
  EXPECT_EQ(StandIn_LoadCount("WINUSB.DLL"), winusbLoads + 2);
  EXPECT_NE(OpenFirst(*third), nullptr);
}

TEST_F(BindingTest, GetTimeCountsSecondsForward) {
  Factory factory = CreateFactory();
  ASSERT_NE(factory, nullptr);
  const double start = factory->GetTime();
  Sleep(30);
  const double later = factory->GetTime();
  // Sleep waits at least its time; the upper bound only catches a wrong unit.
  EXPECT_GE(later - start, 0.025);
  // Counted in milliseconds, the sleep would read as about 30 instead of 0.03.
  EXPECT_LT(later - start, 30.0);
}

}  // namespace
