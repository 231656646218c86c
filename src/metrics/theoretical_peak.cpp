// The machine's theoretical peak memory bandwidth from the settings the benchmark wrote.
#include "metrics/theoretical_peak.hpp"

#include <array>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>

#include "live/text_rules.hpp"
#include "metrics/number_parsers.hpp"

namespace qorm {

namespace {

// The PCM-based counter tool has a fixed peak.
constexpr double pcm_peak_gbs = 72.0;

const std::string* find_setting(const PlotterSettings& settings, std::string_view key) {
  const auto found = settings.find(std::string(key));
  return found == settings.end() ? nullptr : &found->second;
}

// Full Unicode lower-casing gives the same answers as ASCII lower-casing for these tests: no
// character outside ASCII lower-cases to text made only of the ASCII letters and digits compared
// here ("true", "yes", "y", "1", "pcm"); the two that lower-case to an ASCII letter give "k" and
// "i" followed by a combining dot.
bool marks_pcm_tool(const PlotterSettings& settings) {
  if (const std::string* flag = find_setting(settings, "IS_INTEL_PCM")) {
    const std::string value = ascii_lower(trim_white_space(*flag));
    if (value == "true" || value == "yes" || value == "y" || value == "1") return true;
  }
  static constexpr std::array<std::string_view, 9> tool_keys = {
      "MEASURER",    "BW_TOOL",     "BW_MEASURER",  "COUNTER_SOURCE", "READ_EVENT",
      "WRITE_EVENT", "READ_EVENTS", "WRITE_EVENTS", "BW_EVENT"};
  for (const std::string_view key : tool_keys) {
    const std::string* value = find_setting(settings, key);
    if (value != nullptr && ascii_lower(*value).find("pcm") != std::string::npos) return true;
  }
  return false;
}

// A numeric setting whose missing, unparsable, infinite or NaN value gives the default.
double finite_setting(const PlotterSettings& settings, std::string_view key, double fallback) {
  const std::optional<double> value = setting_number(settings, key);
  return value && std::isfinite(*value) ? *value : fallback;
}

bool binds_remote_memory(const PlotterSettings& settings) {
  const std::string* binding = find_setting(settings, "MEMORY_BINDING");
  return binding != nullptr && ascii_lower(trim_white_space(*binding)) == "remote";
}

// Socket-link arithmetic: data bits per flit x transfer rate x lanes / bits per flit x links / 8.
double socket_link_peak(const PlotterSettings& settings) {
  const double flit = finite_setting(settings, "FLIT_BIT", 80.0);
  const double data = finite_setting(settings, "DATA_FLIT_BIT", 64.0);
  if (flit <= 0.0 || data <= 0.0) return 0.0;
  const std::optional<double> upi_freq = setting_number(settings, "UPI_FREQ");
  const double rate = upi_freq && std::isfinite(*upi_freq) ? 2.0 * *upi_freq : 32.0;
  const double lanes = finite_setting(settings, "N_DATA_LANES", 20.0);
  const double links = finite_setting(settings, "N_UPI_CHANNELS", 4.0);
  const double peak = data * rate * lanes / flit * links * 0.125;
  // Large settings can overflow to infinity, which is no usable peak either.
  return peak > 0.0 && std::isfinite(peak) ? peak : 0.0;
}

// DRAM arithmetic: transfer rate in MT/s x channels x bytes per transfer / 1000.
double dram_peak(const PlotterSettings& settings) {
  const std::string* mem_freq = find_setting(settings, "MEM_FREQ");
  if (mem_freq == nullptr || mem_freq->empty() ||
      mem_freq->find("Could not detect") != std::string::npos) {
    return 0.0;
  }
  const auto freq = parse_leading_number(*mem_freq);
  if (!freq) return 0.0;
  const std::string* channels_text = find_setting(settings, "N_CHANNELS");
  if (channels_text == nullptr) return 0.0;
  const auto layout = parse_channel_layout(*channels_text);
  if (!layout) return 0.0;

  double bytes = 0.0;
  if (layout->bus_width_bits) {
    bytes = *layout->bus_width_bits / 8.0;
  } else if (const std::string* bus_width = find_setting(settings, "BUS_WIDTH")) {
    const auto width = parse_leading_number(*bus_width);
    if (width && width->value > 0.0) bytes = width->value / 8.0;
  }
  const double peak = freq->value * layout->channels * bytes / 1000.0;
  return std::isfinite(peak) && peak > 0.0 ? peak : 0.0;
}

}  // namespace

double theoretical_peak_gbs(const PlotterSettings& settings) {
  if (marks_pcm_tool(settings)) return pcm_peak_gbs;
  if (find_setting(settings, "NVLINK_BW_GB_S") != nullptr) {
    const std::optional<double> link = setting_number(settings, "NVLINK_BW_GB_S");
    return link && std::isfinite(*link) && *link > 0.0 ? *link : 0.0;
  }
  if (binds_remote_memory(settings)) return socket_link_peak(settings);
  return dram_peak(settings);
}

}  // namespace qorm
