// Numbers pulled out of the benchmark's free-text memory facts (4800 MT/s, DDR5-4800, 8 x 64).
#include "metrics/number_parsers.hpp"

#include "live/decimal_number.hpp"

namespace qorm {

namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// The first "x", "X" or "×" (U+00D7) at or after `from`; the index just after it.
std::optional<size_t> after_times_sign(std::string_view text, size_t from) {
  constexpr std::string_view times = "\xC3\x97";
  for (size_t i = from; i < text.size(); ++i) {
    // An ASCII x counts wherever it is; in "8 x 64" the count ends at 1, the x sits at 2, and the
    // width is read from " 64".
    if (text[i] == 'x' || text[i] == 'X') return i + 1;
    if (text.substr(i, times.size()) == times) return i + times.size();
  }
  return std::nullopt;
}

}  // namespace

std::optional<LeadingNumber> parse_leading_number(std::string_view text) {
  // The run starts at the first digit, so "DDR5-4800" gives 5, ending at the "-", not 4800.
  size_t start = 0;
  while (start < text.size() && !is_digit(text[start])) ++start;
  if (start == text.size()) return std::nullopt;
  // Dots join the run, so "1.2.3" is one run that then fails to parse.
  size_t end = start;
  while (end < text.size() && (is_digit(text[end]) || text[end] == '.')) ++end;
  const std::optional<double> value = parse_decimal(text.substr(start, end - start));
  if (!value) return std::nullopt;
  return LeadingNumber{*value, end};
}

std::optional<ChannelLayout> parse_channel_layout(std::string_view text) {
  const std::optional<LeadingNumber> count = parse_leading_number(text);
  // !(value > 0) also turns away NaN; "0 x 64" gives none.
  if (!count || !(count->value > 0)) return std::nullopt;
  ChannelLayout layout{count->value, std::nullopt};
  if (const std::optional<size_t> width_start = after_times_sign(text, count->end)) {
    const std::optional<LeadingNumber> width = parse_leading_number(text.substr(*width_start));
    // A zero or unparsable width leaves the width empty but keeps the count.
    if (width && width->value > 0) layout.bus_width_bits = width->value;
  }
  return layout;
}

}  // namespace qorm
