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

inline StandInBoardShape BoardShape(uint16_t productId = 0x0007, const char* product = "V7 Board") {
  StandInBoardShape shape = {};
  shape.vendorId = 0xF055;
  shape.productId = productId;
  shape.deviceRelease = 0x0123;
  shape.manufacturer = "Maker";
  shape.product = product;
  shape.serial = "SN-1";
  shape.interfaceString = 1;
  shape.present = 1;
  shape.deviceDescriptorLength = 18;
  return shape;
}

inline int AddBoard(const StandInBoardShape& shape) {
  return StandIn_AddBoard(&shape);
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
  int OpenBoard(const StandInBoardShape& shape) {
    const int board = AddBoard(shape);
    factory_ = CreateFactory();
    if (factory_) {
      device_ = OpenFirst(*factory_);
    }
    return board;
  }

  Factory factory_;
  Device device_;
};
