// Numbers pulled out of the benchmark's free-text memory facts (4800 MT/s, DDR5-4800, 8 x 64).
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace qorm {

struct LeadingNumber {
  double value = 0.0;
  size_t end = 0;  // byte index just after the number
};

// The run of ASCII digits and "." that starts at the first ASCII digit of `text`, parsed in the
// decimal number syntax; none when there is no digit or the run does not parse ("1.2.3"). The
// search does not go on past a run that fails. Never negative: a sign is not part of the run.
std::optional<LeadingNumber> parse_leading_number(std::string_view text);

struct ChannelLayout {
  double channels = 0.0;
  std::optional<double> bus_width_bits;
};

// A channel count (the leading number, which must be greater than 0) and, when an "x", "X" or
// "×" after the count is followed by a leading number greater than 0, the bus width.
std::optional<ChannelLayout> parse_channel_layout(std::string_view text);

}  // namespace qorm
