// The one decimal number syntax of the benchmark's text files (settings, counters, CSV).
#include "live/decimal_number.hpp"

#include <charconv>
#include <cstdint>
#include <limits>
#include <string>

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

// The value of `body` when it is plain digits with at most one decimal point, at least one digit,
// at most 15 digits and at most 22 after the point; none for any other form. All such digits fit
// a double exactly, as does 10^22, so one correctly rounded division gives the same double as the
// full conversion. Counter values and times are nearly always of this form.
std::optional<double> plain_decimal(std::string_view body) {
  static constexpr double powers_of_ten[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                             1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                             1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  if (body.empty() || body.size() > 16) return std::nullopt;
  uint64_t digits = 0;
  size_t point = std::string_view::npos;
  for (size_t i = 0; i < body.size(); ++i) {
    const char c = body[i];
    if (is_digit(c)) {
      digits = digits * 10 + static_cast<uint64_t>(c - '0');
    } else if (c == '.' && point == std::string_view::npos) {
      point = i;
    } else {
      return std::nullopt;
    }
  }
  const size_t digit_count = point == std::string_view::npos ? body.size() : body.size() - 1;
  if (digit_count == 0 || digit_count > 15) return std::nullopt;
  const size_t fraction = point == std::string_view::npos ? 0 : body.size() - 1 - point;
  return static_cast<double>(digits) / powers_of_ten[fraction];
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
  if (const std::optional<double> plain = plain_decimal(body)) return sign * *plain;
  if (equals_ignoring_ascii_case(body, "inf") || equals_ignoring_ascii_case(body, "infinity")) {
    return sign * std::numeric_limits<double>::infinity();
  }
  if (equals_ignoring_ascii_case(body, "nan")) {
    // The sign is kept ("-nan" has its sign bit set): ordering by the total order of doubles, as
    // the CSV reader does with pauses, puts a negative NaN below every number. Negation flips the
    // sign bit alone, where a multiplication may not.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    return negative ? -nan : nan;
  }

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

std::optional<double> parse_decimal_without_commas(std::string_view text) {
  if (text.find(',') == std::string_view::npos) return parse_decimal(text);
  // Counter values are short: strip the commas on the stack, and only a long token allocates.
  char local[64];
  std::string heap;
  char* out = local;
  if (text.size() > sizeof local) {
    heap.resize(text.size());
    out = heap.data();
  }
  size_t length = 0;
  for (const char c : text) {
    if (c != ',') out[length++] = c;
  }
  return parse_decimal(std::string_view(out, length));
}

}  // namespace qorm
