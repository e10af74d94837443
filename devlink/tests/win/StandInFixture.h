// Shared pieces of the Windows device-link tests: owning references, a board
// description with usable defaults, and a fixture that starts each test from an
// empty stand-in USB stack and checks afterwards that everything was given back.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "StandIn.h"
#include "devlink/LumoRpc.h"

struct ReleaseRef {
  void operator()(LumoRpcReferencedInstance* object) const {
    if (object != nullptr) {
      object->Release();
    }
  }
};
template <class T>
using Ref = std::unique_ptr<T, ReleaseRef>;

using Factory = Ref<LumoRpc>;
using Enumerator = Ref<LumoRpc::Enumerator>;
using Device = Ref<LumoRpc::UsbDevice>;

inline constexpr uint16_t kAny = 0xFFFF;

inline StandInBoardSpec BoardSpec(uint16_t productId = 0x0007, const char* product = "V7 Board") {
  StandInBoardSpec spec = {};
  spec.vendorId = 0xF055;
  spec.productId = productId;
  spec.deviceRelease = 0x0123;
  spec.manufacturer = "Maker";
  spec.product = product;
  spec.serial = "SN-1";
  spec.interfaceString = 1;
  spec.present = 1;
  spec.deviceDescriptorLength = 18;
  return spec;
}

inline int AddBoard(const StandInBoardSpec& spec) {
  return StandIn_AddBoard(&spec);
}

class StandInTest : public ::testing::Test {
 protected:
  void SetUp() override { StandIn_Reset(); }

  void TearDown() override {
    device_.reset();
    factory_.reset();
    // Every test releases what it created before it ends.
    EXPECT_EQ(StandIn_Misuses(), 0u);
    EXPECT_EQ(StandIn_OpenSets(), 0u);
    EXPECT_EQ(StandIn_OpenInterfaces(), 0u);
    StandIn_Reset();
  }

  static Factory CreateFactory() { return Factory(LumoRpcCreate(LUMORPC_VERSION)); }

  // The first board, opened the way the manager does it.
  static Device OpenFirst(LumoRpc& factory) {
    Enumerator boards(factory.CreateEnumerator(kAny, kAny));
    if (!boards || !boards->IsValid()) {
      return nullptr;
    }
    return Device(boards->OpenDevice());
  }

  // Adds the board and opens it as the only one; device_ stays null when that fails.
  int OpenBoard(const StandInBoardSpec& spec) {
    const int board = AddBoard(spec);
    factory_ = CreateFactory();
    if (factory_) {
      device_ = OpenFirst(*factory_);
    }
    return board;
  }

  Factory factory_;
  Device device_;
};
