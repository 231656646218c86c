// Fuzzes the theoretical peak rules with arbitrary plotter.txt settings, and checks them against
// the rules written a second way: later lines that override the fuzzed ones decide the peak.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "live/plotter_settings.hpp"
#include "live/text_rules.hpp"
#include "metrics/theoretical_peak.hpp"

namespace {

// Every key that can name the counter tool, each overridden with a tool that is not PCM.
constexpr std::string_view tool_keys[] = {"MEASURER",       "BW_TOOL",      "BW_MEASURER",
                                          "COUNTER_SOURCE", "READ_EVENT",   "WRITE_EVENT",
                                          "READ_EVENTS",    "WRITE_EVENTS", "BW_EVENT"};

std::string without_pcm() {
  std::string lines = "\nIS_INTEL_PCM=0\n";
  for (const std::string_view key : tool_keys) lines += std::string(key) + "=perf\n";
  return lines;
}

double peak_of(const std::string& text) {
  return qorm::theoretical_peak_gbs(qorm::parse_plotter_settings(text));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const double peak = peak_of(text);
  // 0 means unknown; a peak is never negative, infinite or NaN.
  FUZZ_CHECK(std::isfinite(peak) && peak >= 0);

  // The file is read only when it is valid UTF-8; the lines below are added to what was read.
  if (!qorm::is_valid_utf8(text)) return 0;

  // A later flag, or any one tool key naming PCM, makes it the PCM tool's 72 GB/s.
  FUZZ_CHECK(peak_of(text + "\nIS_INTEL_PCM=yes\n") == 72.0);
  const std::string_view key = tool_keys[size % std::size(tool_keys)];
  FUZZ_CHECK(peak_of(text + without_pcm() + std::string(key) + "=Intel PCM\n") == 72.0);

  // Without PCM a link bandwidth is final.
  const unsigned link = 1 + static_cast<unsigned>(size % 1000);
  FUZZ_CHECK(peak_of(text + without_pcm() + "NVLINK_BW_GB_S=" + std::to_string(link) + "\n") ==
             link);

  // Without PCM or a link bandwidth, local DRAM: rate x channels x bytes per transfer.
  if (!qorm::parse_plotter_settings(text).contains("NVLINK_BW_GB_S")) {
    const unsigned rate = 800 + static_cast<unsigned>(size % 7) * 800;
    const unsigned channels = 1 + static_cast<unsigned>(size % 12);
    const unsigned width = 16u << (size % 3);
    const double expected = rate * channels * (width / 8.0) / 1000.0;
    const double dram =
        peak_of(text + without_pcm() + "MEMORY_BINDING=local\nMEM_FREQ=" + std::to_string(rate) +
                "\nN_CHANNELS=" + std::to_string(channels) + " x " + std::to_string(width) + "\n");
    FUZZ_CHECK(std::fabs(dram - expected) <= 1e-9 * expected);
  }
  return 0;
}
