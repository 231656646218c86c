// Fuzzes the theoretical peak rules with arbitrary plotter.txt settings.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.hpp"
#include "live/plotter_settings.hpp"
#include "metrics/theoretical_peak.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const double peak = qorm::theoretical_peak_gbs(qorm::parse_plotter_settings(text));
  // 0 means unknown; a peak is never negative, infinite or NaN.
  FUZZ_CHECK(std::isfinite(peak) && peak >= 0);
  return 0;
}
