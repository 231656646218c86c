// Fuzzes the decimal number syntax against a state machine and the C library's strtod.
#include <locale.h>
#include <cctype>
#include <clocale>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "live/decimal_number.hpp"

namespace {

// The syntax as a state machine, written apart from the parser so the two check each other.
bool matches_grammar(std::string_view text) {
  enum State { Start, Sign, Digits, PointAfterDigits, Point, Fraction, E, ESign, EDigits, Bad };
  State state = Start;
  for (const char c : text) {
    const bool digit = c >= '0' && c <= '9';
    const bool sign = c == '+' || c == '-';
    const bool e = c == 'e' || c == 'E';
    switch (state) {
      case Start:
        state = sign ? Sign : digit ? Digits : c == '.' ? Point : Bad;
        break;
      case Sign:
        state = digit ? Digits : c == '.' ? Point : Bad;
        break;
      case Digits:
        state = digit ? Digits : c == '.' ? PointAfterDigits : e ? E : Bad;
        break;
      case PointAfterDigits:
      case Fraction:
        state = digit ? Fraction : e ? E : Bad;
        break;
      case Point:
        state = digit ? Fraction : Bad;
        break;
      case E:
        state = sign ? ESign : digit ? EDigits : Bad;
        break;
      case ESign:
      case EDigits:
        state = digit ? EDigits : Bad;
        break;
      case Bad:
        break;
    }
  }
  if (state == Digits || state == PointAfterDigits || state == Fraction || state == EDigits) {
    return true;
  }
  std::string word(text);
  if (!word.empty() && (word[0] == '+' || word[0] == '-')) word.erase(0, 1);
  for (char& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return word == "inf" || word == "infinity" || word == "nan";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::optional<double> parsed = qorm::parse_decimal(text);
  FUZZ_CHECK(parsed.has_value() == matches_grammar(text));
  if (!parsed) return 0;

  // Every accepted text reads the same with strtod in the C locale (correctly rounded, overflow to
  // infinity, underflow to zero).
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  char* end = nullptr;
  const double reference = strtod_l(text.c_str(), &end, c_locale);
  FUZZ_CHECK(end == text.c_str() + text.size());
  if (std::isnan(reference)) {
    FUZZ_CHECK(std::isnan(*parsed));
  } else {
    FUZZ_CHECK(*parsed == reference);
    FUZZ_CHECK(std::signbit(*parsed) == std::signbit(reference));
  }
  return 0;
}
