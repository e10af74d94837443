/*
 * Checks the conversions from knob positions 0 to 127 into decibels, hertz and kilohertz, and the
 * plain-decimal text made from them. The expected labels are worked out separately in integer
 * hundredths, so floating-point rounding in the conversions cannot hide in the expectations. A
 * table of cases covers the formatter itself, and non-finite input must give no text.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "KnobValues.h"

namespace qvp {
namespace {

TEST(KnobValuesTest, HighFrequencyStepsAreExactExceptAtTheTop) {
  // The exact value trunc(100 + 480 P / 127) / 100 for every step but the last, whose
  // extended product falls just below 580.
  for (int p = 0; p < 127; ++p) {
    const long double hundredths = EqHighFreqKilohertz(p) * 100;
    EXPECT_NEAR(static_cast<double>(hundredths), (100 * 127 + 480 * p) / 127, 1e-9) << p;
  }
  EXPECT_EQ(FormatPlainDecimal(static_cast<double>(EqHighFreqKilohertz(127)), "."), "5.79");
}

// Hundredths as the shortest plain decimal, worked out in integers.
std::string Hundredths(int h) {
  // The sign is taken before abs because integer division would lose it: -18 / 100 is 0, yet the
  // text must be "-0.18". The second decimal is dropped when zero, so 590 becomes "5.9", while 103
  // keeps its inner zero as "1.03".
  std::string text = h < 0 ? "-" : "";
  h = std::abs(h);
  text += std::to_string(h / 100);
  if (h % 100 != 0) {
    const int cents = h % 100;
    text += "." + std::to_string(cents / 10) + (cents % 10 != 0 ? std::to_string(cents % 10) : "");
  }
  return text;
}

std::string Label(long double number) {
  return FormatPlainDecimal(static_cast<double>(number), ".").value_or("(none)");
}

TEST(KnobValuesTest, EveryPositionShowsItsExactHundredths) {
  for (int p = 0; p <= 127; ++p) {
    // Integer division truncates toward zero, as the labels do.
    EXPECT_EQ(Label(EqGainDecibels(p)), Hundredths((p - 64) * 1875 / 100)) << p;
    EXPECT_EQ(Label(OutputLevelDecibels(p)), Hundredths((p - 64) * 9375 / 1000)) << p;
    EXPECT_EQ(Label(EqLowFreqHertz(p)), Hundredths(p * 625 + 100)) << p;
    EXPECT_EQ(Label(EqHighFreqKilohertz(p)), Hundredths(p < 127 ? (12700 + 480 * p) / 127 : 579))
        << p;
  }
}

struct FormatCase {
  double number;
  const char* separator;
  const char* expected;
};

class FormatPlainDecimalTest : public ::testing::TestWithParam<FormatCase> {};

TEST_P(FormatPlainDecimalTest, ShortestPlainForm) {
  const auto& c = GetParam();
  EXPECT_EQ(FormatPlainDecimal(c.number, c.separator), c.expected) << c.number;
}

// Results carry at most fifteen significant digits, which turns 0.1 + 0.2 into 0.3 and fills the
// end of the long integer with zeros. Minus zero loses its sign. The last expected text is split
// because the hex escape would otherwise swallow the digits 1 and 8.
INSTANTIATE_TEST_SUITE_P(
    Numbers, FormatPlainDecimalTest,
    ::testing::Values(FormatCase{0, ".", "0"}, FormatCase{-0.0, ".", "0"},
                      FormatCase{-12, ".", "-12"}, FormatCase{11.81, ",", "11,81"},
                      FormatCase{794.75, ".", "794.75"}, FormatCase{0.1 + 0.2, ".", "0.3"},
                      FormatCase{1.0 / 3, ".", "0.333333333333333"},
                      FormatCase{0.00001234, ".", "0.00001234"},
                      FormatCase{123456789012345678.0, ".", "123456789012346000"},
                      FormatCase{-0.18, "\xC2\xB7",
                                 "-0\xC2\xB7"
                                 "18"}));

TEST(FormatPlainDecimalTest, NothingForNonFiniteNumbers) {
  EXPECT_FALSE(FormatPlainDecimal(1.0 / 0.0, ".").has_value());
  EXPECT_FALSE(FormatPlainDecimal(std::nan(""), ".").has_value());
}

}  // namespace
}  // namespace qvp
