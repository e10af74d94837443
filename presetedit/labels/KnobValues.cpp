/*
 * Converts knob positions to decibels, kilohertz and hertz, and writes numbers as plain decimal
 * text. Three of the conversions cut the value to two decimals by scaling by 100, truncating
 * toward zero and scaling back; the low frequency is left uncut.
 */
#include "KnobValues.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace qvp {

// 4.8 enters as a double, 1/127 and 0.01 as extended values: the last digit of a label
// depends on it (the top high-frequency step shows 5.79, not 5.8).
long double EqGainDecibels(int position) {
  // Position 127: 63 * 100 * 0.1875 = 1181.25, cut to 1181, gives 11.81.
  return std::trunc(static_cast<long double>(position - 64) * 100 * 0.1875L) * 0.01L;
}

long double OutputLevelDecibels(int position) {
  return std::trunc(static_cast<long double>(position - 64) * 0.09375L * 100) * 0.01L;
}

long double EqHighFreqKilohertz(int position) {
  const long double perStep = 1.0L / 127;
  return std::trunc((static_cast<long double>(position) * 4.8 * perStep + 1) * 100) * 0.01L;
}

long double EqLowFreqHertz(int position) {
  // The factor is 1/128, so position 127 gives 793.75 + 1 = 794.75.
  return static_cast<long double>(position) * 800 * 0.0078125L + 1;
}

std::optional<std::string> FormatPlainDecimal(double number, std::string_view decimalSeparator) {
  if (!std::isfinite(number)) {
    return std::nullopt;
  }
  // "-d.dddddddddddddde+XX": the value rounded to 15 significant digits.
  char scientific[32];
  const int length = std::snprintf(scientific, sizeof scientific, "%.14e", number);
  if (length <= 0 || length >= static_cast<int>(sizeof scientific)) {
    return std::nullopt;
  }
  const std::string_view text(scientific, static_cast<size_t>(length));
  const size_t e = text.find('e');
  if (e == std::string_view::npos) {
    return std::nullopt;
  }
  const bool negative = text.front() == '-';
  std::string digits;
  // Keeping digits only drops the sign and the decimal mark, whichever one the C locale prints.
  for (char c : text.substr(0, e)) {
    if (c >= '0' && c <= '9') {
      digits += c;
    }
  }
  const int exponent = std::atoi(std::string(text.substr(e + 1)).c_str());
  while (digits.size() > 1 && digits.back() == '0') {
    digits.pop_back();
  }
  // Negative zero also ends here, so it gets no minus sign.
  if (digits == "0") {
    return std::string("0");
  }

  std::string whole;
  std::string fraction;
  // 5.79 has digits 579 and exponent 0, giving 5 and 79; 1200 has digits 12 and exponent 3, so two
  // zeros are appended.
  if (exponent >= 0) {
    const auto wholeDigits = static_cast<size_t>(exponent) + 1;
    if (digits.size() <= wholeDigits) {
      whole = digits + std::string(wholeDigits - digits.size(), '0');
    } else {
      whole = digits.substr(0, wholeDigits);
      fraction = digits.substr(wholeDigits);
    }
  } else {
    whole = "0";
    // 0.05 has exponent -2, so one zero goes before the 5.
    fraction = std::string(static_cast<size_t>(-exponent - 1), '0') + digits;
  }
  std::string result = negative ? "-" : "";
  result += whole;
  if (!fraction.empty()) {
    result += decimalSeparator;
    result += fraction;
  }
  return result;
}

}  // namespace qvp
