// Fuzzes the latency file name rule that gives a point its read ratio and pause.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "live/raw_measurements.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view name(reinterpret_cast<const char*>(data), size);
  const auto parsed = qorm::parse_latency_file_name(name);
  if (!parsed) return 0;
  // The middle is the name without its prefix and suffix, as written.
  FUZZ_CHECK(name == "lat_" + std::string(parsed->middle) + ".txt");
  // The canonical spelling of the same point names the same point.
  const std::string canonical =
      "lat_" + std::to_string(parsed->key.ratio) + "_" + std::to_string(parsed->key.pause) + ".txt";
  const auto again = qorm::parse_latency_file_name(canonical);
  FUZZ_CHECK(again.has_value() && again->key == parsed->key);
  return 0;
}
