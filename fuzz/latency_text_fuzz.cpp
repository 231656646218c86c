// Fuzzes the latency file parser with the settings that correct it.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.hpp"
#include "live/latency_parser.hpp"
#include "live/text_rules.hpp"
#include "settings_and_text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const SettingsAndText input = split_fuzz_input(data, size);
  const auto latencies = qorm::parse_latency_text(input.text, input.settings);
  for (const double latency : latencies) {
    FUZZ_CHECK(std::isfinite(latency) && latency > 0);
  }
  // At most one latency per block, and every block opens with its header.
  FUZZ_CHECK(latencies.size() <= occurrences(input.text, "Performance counter stats"));
  // A text with no header holds no block at all.
  if (input.text.find("Performance counter stats") == std::string_view::npos) {
    FUZZ_CHECK(latencies.empty());
  }
  if (const auto latency = qorm::counter_block_latency_ns(input.text, input.settings)) {
    FUZZ_CHECK(std::isfinite(*latency) && *latency > 0);
  }
  for (const std::string_view line : qorm::split_lines(input.text)) {
    (void)qorm::parse_counter_value(line);
  }
  return 0;
}
