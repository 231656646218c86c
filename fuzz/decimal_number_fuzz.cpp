// Fuzzes the decimal number syntax against a regular expression and the C library's strtod.
#include <locale.h>
#include <clocale>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <regex>
#include <string>

#include "fuzz_check.hpp"
#include "live/decimal_number.hpp"

namespace {

bool matches_grammar(const std::string& text) {
  static const std::regex number("[+-]?([0-9]+\\.?[0-9]*|\\.[0-9]+)([eE][+-]?[0-9]+)?");
  static const std::regex word("[+-]?(inf|infinity|nan)", std::regex::icase);
  return std::regex_match(text, number) || std::regex_match(text, word);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::optional<double> parsed = qorm::parse_decimal(text);
  // The regular expression engine recurses per character; keep its inputs short.
  if (size <= 256) FUZZ_CHECK(parsed.has_value() == matches_grammar(text));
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
