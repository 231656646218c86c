// The one decimal number syntax of the benchmark's text files (settings, counters, CSV).
#pragma once

#include <optional>
#include <string_view>

namespace qorm {

// Parses the whole of `text` as a 64-bit float, or gives none. Accepted: an optional "+" or "-",
// then digits with an optional decimal point (at least one digit: "5." and ".5" are numbers, "."
// is not), then an optional exponent ("e" or "E", an optional sign, digits); or, with an optional
// sign, one of the words "inf", "infinity" and "nan" in any letter case. Nothing else: no white
// space, no thousands separators, no hexadecimal form. A value too large for a double becomes
// infinite and one too small becomes zero, each with its sign; a signed "nan" keeps its sign too.
std::optional<double> parse_decimal(std::string_view text);

// parse_decimal of `text` with every "," removed (counter output groups thousands with commas).
std::optional<double> parse_decimal_without_commas(std::string_view text);

}  // namespace qorm
