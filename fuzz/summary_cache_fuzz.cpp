// Fuzzes the summary cache reader: a cache it reads is written back in the compact form, and that
// text reads again as the same cache and writes as the same text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "run_figures_equal.hpp"
#include "runner/summary_cache.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto cache = qorm::parse_summary_cache(text);
  if (!cache) return 0;
  const std::string written = qorm::summary_cache_text(*cache);
  FUZZ_CHECK(written.starts_with("[") && written.ends_with("}]"));
  FUZZ_CHECK(written.find_first_of(" \n") == std::string::npos);
  const auto again = qorm::parse_summary_cache(written);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(again->stamp == cache->stamp);
  FUZZ_CHECK(qorm::fuzz::same_figures(again->figures, cache->figures));
  FUZZ_CHECK(qorm::summary_cache_text(*again) == written);
  return 0;
}
