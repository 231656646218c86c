// The one decimal number syntax of the benchmark's text files (settings, counters, CSV).
#include "live/decimal_number.hpp"

#include <charconv>
#include <cstdint>
#include <limits>

namespace qorm {

namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

bool equals_ignoring_ascii_case(std::string_view text, std::string_view lower_word) {
  if (text.size() != lower_word.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower_word[i]) return false;
  }
  return true;
}

// Where the grammar puts the parts of a finite number.
struct NumberShape {
  std::string_view integer_digits;
  std::string_view fraction_digits;
  bool exponent_negative = false;
  std::string_view exponent_digits;
};

// Checks the finite-number grammar on `body` (the text after any sign).
std::optional<NumberShape> number_shape(std::string_view body) {
  NumberShape shape;
  size_t i = 0;
  while (i < body.size() && is_digit(body[i])) ++i;
  shape.integer_digits = body.substr(0, i);
  if (i < body.size() && body[i] == '.') {
    const size_t start = ++i;
    while (i < body.size() && is_digit(body[i])) ++i;
    shape.fraction_digits = body.substr(start, i - start);
  }
  if (shape.integer_digits.empty() && shape.fraction_digits.empty()) return std::nullopt;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) {
      shape.exponent_negative = body[i] == '-';
      ++i;
    }
    const size_t start = i;
    while (i < body.size() && is_digit(body[i])) ++i;
    shape.exponent_digits = body.substr(start, i - start);
    if (shape.exponent_digits.empty()) return std::nullopt;
  }
  if (i != body.size()) return std::nullopt;
  return shape;
}

// Decimal exponent of the first non-zero digit (1 for 1.0, 0 for 0.5, 3 for 123.4 and so on,
// before the written exponent is applied); none when every digit is zero.
std::optional<int64_t> leading_digit_position(const NumberShape& shape) {
  const size_t first = shape.integer_digits.find_first_not_of('0');
  if (first != std::string_view::npos) {
    return static_cast<int64_t>(shape.integer_digits.size() - first);
  }
  const size_t fraction_first = shape.fraction_digits.find_first_not_of('0');
  if (fraction_first == std::string_view::npos) return std::nullopt;
  return -static_cast<int64_t>(fraction_first);
}

// The written exponent, saturated far beyond any exponent a double can reach.
int64_t written_exponent(const NumberShape& shape) {
  constexpr int64_t saturation = int64_t{1} << 40;
  int64_t value = 0;
  for (const char c : shape.exponent_digits) {
    value = value * 10 + (c - '0');
    if (value > saturation) {
      value = saturation;
      break;
    }
  }
  return shape.exponent_negative ? -value : value;
}

}  // namespace

std::optional<double> parse_decimal(std::string_view text) {
  bool negative = false;
  std::string_view body = text;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  const double sign = negative ? -1.0 : 1.0;
  if (equals_ignoring_ascii_case(body, "inf") || equals_ignoring_ascii_case(body, "infinity")) {
    return sign * std::numeric_limits<double>::infinity();
  }
  if (equals_ignoring_ascii_case(body, "nan")) return std::numeric_limits<double>::quiet_NaN();

  // from_chars alone would also take forms outside the syntax (such as "nan(1)") and refuses a
  // leading "+", so the grammar is checked first and only the checked body is converted.
  const std::optional<NumberShape> shape = number_shape(body);
  if (!shape) return std::nullopt;
  double value = 0.0;
  const auto [end, error] =
      std::from_chars(body.data(), body.data() + body.size(), value, std::chars_format::general);
  if (error == std::errc::result_out_of_range) {
    // from_chars leaves the value alone when the result does not fit; decide which way it fell.
    const std::optional<int64_t> position = leading_digit_position(*shape);
    const bool too_large = position && *position + written_exponent(*shape) > 0;
    value = too_large ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (error != std::errc() || end != body.data() + body.size()) {
    return std::nullopt;  // the grammar above admits nothing that from_chars refuses
  }
  return sign * value;
}

}  // namespace qorm
