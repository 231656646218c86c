// Fuzzes the counter bandwidth parser with the settings it reads.
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "fuzz_check.hpp"
#include "live/counter_bandwidth.hpp"
#include "settings_and_text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const SettingsAndText input = split_fuzz_input(data, size);
  for (const double bandwidth : qorm::parse_counter_bandwidth_text(input.text, input.settings)) {
    FUZZ_CHECK(std::isfinite(bandwidth) && bandwidth > 0);
  }
  return 0;
}
