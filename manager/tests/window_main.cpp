// The window tests' entry: the toolkit's backend is set up before the first test.
#include <gtest/gtest.h>

#include "Probe.h"

int main(int argc, char** argv) {
  probe::init(&argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  probe::shutdown();
  return result;
}
