// Fuzzes the counter bandwidth parser with the settings it reads.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.hpp"
#include "live/counter_bandwidth.hpp"
#include "settings_and_text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const SettingsAndText input = split_fuzz_input(data, size);
  const auto bandwidths = qorm::parse_counter_bandwidth_text(input.text, input.settings);
  for (const double bandwidth : bandwidths) {
    FUZZ_CHECK(std::isfinite(bandwidth) && bandwidth > 0);
  }
  // Each bandwidth closes one block, and a block ends only at an elapsed-time line.
  FUZZ_CHECK(bandwidths.size() <= occurrences(input.text, "seconds time elapsed"));
  return 0;
}
