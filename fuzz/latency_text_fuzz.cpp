// Fuzzes the latency file parser with the settings that correct it.
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "fuzz_check.hpp"
#include "live/latency_parser.hpp"
#include "live/text_rules.hpp"
#include "settings_and_text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const SettingsAndText input = split_fuzz_input(data, size);
  for (const double latency : qorm::parse_latency_text(input.text, input.settings)) {
    FUZZ_CHECK(std::isfinite(latency) && latency > 0);
  }
  if (const auto latency = qorm::counter_block_latency_ns(input.text, input.settings)) {
    FUZZ_CHECK(std::isfinite(*latency) && *latency > 0);
  }
  for (const std::string_view line : qorm::split_lines(input.text)) {
    (void)qorm::parse_counter_value(line);
  }
  return 0;
}
