// Fuzzes plotter.txt parsing and numeric settings.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.hpp"
#include "live/plotter_settings.hpp"
#include "live/text_rules.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const qorm::PlotterSettings settings = qorm::parse_plotter_settings(text);
  // Text that is not valid UTF-8 gives no settings at all, not a partial set.
  if (!qorm::is_valid_utf8(text)) FUZZ_CHECK(settings.empty());
  for (const auto& [key, value] : settings) {
    FUZZ_CHECK(key.find('=') == std::string::npos);
    FUZZ_CHECK(key.find('\n') == std::string::npos && value.find('\n') == std::string::npos);
    FUZZ_CHECK(qorm::trim_white_space(key + "=" + value) == key + "=" + value);
    // Each pair must appear verbatim as "key=value" in the input, so it is a piece of a single
    // line with no white space at either end.
    FUZZ_CHECK(text.find(key + "=" + value) != std::string_view::npos);
    (void)qorm::setting_number(settings, key);
  }
  return 0;
}
