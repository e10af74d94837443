// What the editor's knob positions mean to the user, computed as the value labels show
// them. Needs no GUI library.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qvp {

// Position 0..127 of the knob; the results are 80-bit extended values, evaluated left to
// right so that every label shows the same digits on every build.
long double EqGainDecibels(int position);       // -12 .. 11.81, 0 at 64
long double OutputLevelDecibels(int position);  // -6 .. 5.9, 0 at 64
long double EqHighFreqKilohertz(int position);  // 1 .. 5.79
long double EqLowFreqHertz(int position);       // 1 .. 794.75

// Shortest plain decimal form with at most 15 significant digits: no exponent, no
// trailing zeros, no separator for whole numbers. Nothing for infinities and NaN.
std::optional<std::string> FormatPlainDecimal(double number, std::string_view decimalSeparator);

}  // namespace qvp
