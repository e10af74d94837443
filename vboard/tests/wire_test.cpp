// The wire as a host sees it: request frames, data phases, response forms.
#include <gtest/gtest.h>

#include "RawWire.h"

namespace vboard::testing {
namespace {

TEST(BoardWire, RangeTableLayout1) {
  Board board(DefaultConfig());
  // The host's CMD_PROG_INFO frame, byte for byte.
  const Bytes info = {0x42, 0x55, 0x62, 0x75, 0, 0, 0, 0, 0x00, 0x10, 1, 0, 0, 0, 0, 0, 1, 0};
  const Reply r = Call(board, info);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.Magic(), 0x7453);
  EXPECT_EQ(r.Status(), 0);
  const Bytes p = r.LongPayload();
  ASSERT_EQ(p.size(), 8u + 24u * 10u);
  EXPECT_EQ(Word(p, 0), 256);
  EXPECT_EQ(Word(p, 2), 10);
  EXPECT_EQ(Word(p, 4), 1);
  // Second entry: the soundbank.
  EXPECT_EQ(Word(p, 8 + 24), 0x0010);
  EXPECT_EQ(Word(p, 8 + 24 + 2), 0x0080);
  EXPECT_EQ(Word(p, 8 + 24 + 4), 18);
  EXPECT_EQ(std::string(p.begin() + 8 + 24 + 12, p.begin() + 8 + 24 + 21), "Soundbank");
  EXPECT_EQ(p[8 + 24 + 21], 0);
}

}  // namespace
}  // namespace vboard::testing
