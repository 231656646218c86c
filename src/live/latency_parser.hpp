// Latency per memory access, in ns, from the text of the benchmark's latency files.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "live/plotter_settings.hpp"

namespace qorm {

// One raw hardware-event reading of a counter block ("r2d", "rf045", ...).
struct RawCounterEvent {
  double value = 0.0;
  std::string name;  // the event token without trailing ":u", ASCII letters lower-cased
};

// The first white-space separated token of `line` that, with every "," removed, parses in the
// decimal number syntax ("1,234,567 accesses" gives 1234567; "1,5" gives 15).
std::optional<double> parse_counter_value(std::string_view line);

// The latency of one counter block (accesses, cycles, thread CPU time or elapsed time, raw
// page-walk and TLB events), with the clock and translation corrections; none when unusable.
std::optional<double> counter_block_latency_ns(std::string_view block,
                                               const PlotterSettings& settings);

// One latency per usable block introduced by "Performance counter stats", in block order; every
// entry is finite and greater than 0. Their mean can still overflow, so callers that average the
// list must drop a mean that is not finite.
std::vector<double> parse_latency_text(std::string_view text, const PlotterSettings& settings);

}  // namespace qorm
