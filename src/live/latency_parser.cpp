// Latency per memory access, in ns, from the text of the benchmark's latency files.
#include "live/latency_parser.hpp"

#include <cmath>

#include "live/decimal_number.hpp"
#include "live/text_rules.hpp"

namespace qorm {

namespace {

constexpr std::string_view block_header = "Performance counter stats";

bool is_usable_latency(const std::optional<double>& value) {
  return value && std::isfinite(*value) && *value > 0;
}

std::string_view without_trailing_user_marks(std::string_view token) {
  while (token.ends_with(":u")) token.remove_suffix(2);
  return token;
}

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// A raw event name: a lower-case "r" followed by one or more hexadecimal digits.
bool is_raw_event_name(std::string_view token) {
  if (token.size() < 2 || token[0] != 'r') return false;
  for (size_t i = 1; i < token.size(); ++i) {
    if (!is_hex_digit(token[i])) return false;
  }
  return true;
}

std::optional<std::string_view> raw_event_token(std::string_view line) {
  WhiteSpaceTokens tokens(line);
  std::string_view token;
  while (tokens.next(token)) {
    const std::string_view name = without_trailing_user_marks(token);
    if (is_raw_event_name(name)) return name;
  }
  return std::nullopt;
}

std::optional<double> statistic_block_latency(std::string_view block) {
  std::optional<double> iqr;
  std::optional<double> mean;
  Lines lines(block);
  std::string_view line;
  while (lines.next(line)) {
    if (contains(line, "iqr_mean_ns")) {
      iqr = parse_counter_value(line);
    } else if (contains(line, "mean_ns") && !contains(line, "cycles")) {
      mean = parse_counter_value(line);
    }
  }
  // A present but unusable iqr does not fall back to the mean.
  const std::optional<double> value = iqr ? iqr : mean;
  if (!is_usable_latency(value)) return std::nullopt;
  return value;
}

// The settings a counter block uses, looked up once per file rather than once per block.
struct LatencySettings {
  double cpu_freq = 0.0;
  double base = 0.0;
  double max = 0.0;
  double tlb = 10.0;
  double page_walk = 0.0;
};

LatencySettings latency_settings(const PlotterSettings& settings) {
  LatencySettings numbers;
  numbers.cpu_freq = setting_number(settings, "CPU_FREQ").value_or(0.0);
  numbers.base = setting_number(settings, "CPU_BASE_FREQ").value_or(numbers.cpu_freq);
  numbers.max = setting_number(settings, "CPU_MAX_FREQ").value_or(numbers.cpu_freq);
  numbers.tlb = setting_number(settings, "TLB_NS").value_or(10.0);
  const double page_walk = setting_number(settings, "PAGE_WALK_LAT_NS").value_or(0.0);
  numbers.page_walk = page_walk >= 0 ? page_walk : 0.0;  // NaN gives 0 as well
  return numbers;
}

// The core clock in GHz for a block timed by elapsed time only: the measured rate when it is
// plausible against the configured clocks, else a configured clock, else whatever is known.
double clock_without_thread_time(double cycles, double elapsed, const LatencySettings& settings) {
  const double measured = cycles / elapsed / 1e9;
  const double cpu_freq = settings.cpu_freq;
  const double base = settings.base;
  const double max = settings.max;
  if (measured > 0 && measured >= 0.7 * base && (max <= 0 || measured <= 1.1 * max)) {
    return measured;
  }
  for (const double configured : {cpu_freq, base, max}) {
    if (configured > 0) return configured;
  }
  if (measured > 0) return measured;
  return 3.0;
}

// Time in ns spent on address translation: page walks and TLB misses from the first two raw
// events, read by the formula the first event's name selects.
double translation_overhead_ns(const std::vector<RawCounterEvent>& events, double ghz,
                               const LatencySettings& settings) {
  const double tlb = settings.tlb;
  const double page_walk = settings.page_walk;
  const double c0 = events.size() > 0 ? events[0].value : 0.0;
  const double c1 = events.size() > 1 ? events[1].value : 0.0;
  const std::string_view first = events.empty() ? std::string_view() : events[0].name;
  if (first == "r2d" || first == "r34") {
    const double extra = c1 - c0;
    return c0 * page_walk + (extra > 0 ? extra : 0.0) * tlb;
  }
  if (first == "rf045") return c0 * page_walk + c1 * tlb;
  return c0 / ghz + c1 * tlb;
}

// The latency of one counter block; `lower` is scratch space for the lower-cased lines.
std::optional<double> block_latency_ns(std::string_view block, const LatencySettings& settings,
                                       std::string& lower) {
  std::optional<double> accesses;
  std::optional<double> cycles;
  std::optional<double> thread_time;
  std::optional<double> elapsed;
  // Only the first two raw events are ever used; later ones are not kept.
  std::vector<RawCounterEvent> events;

  Lines lines(block);
  std::string_view line;
  while (lines.next(line)) {
    ascii_lower_into(line, lower);
    if (contains(lower, "cycles") && !contains(lower, "instructions")) {
      cycles = parse_counter_value(line);
    } else if (contains(lower, "accesses")) {
      accesses = parse_counter_value(line);
    } else if (contains(lower, "seconds thread cpu time")) {
      thread_time = parse_counter_value(line);
    } else if (contains(lower, "seconds time elapsed")) {
      elapsed = parse_counter_value(line);
    } else if (const std::optional<std::string_view> name = raw_event_token(line)) {
      const std::optional<double> value = parse_counter_value(line);
      if (value && events.size() < 2) {
        events.push_back(RawCounterEvent{*value, ascii_lower(*name)});
      }
    }
  }

  if (!accesses || !(*accesses > 0)) return std::nullopt;
  // The thread CPU time decides when it is present, even when it is not positive.
  const std::optional<double> time_s = thread_time ? thread_time : elapsed;
  if (!time_s || !(*time_s > 0)) return std::nullopt;

  double time_ns;
  if (cycles && *cycles > 0) {
    double ghz;
    if (thread_time) {
      ghz = *cycles / *thread_time / 1e9;
      time_ns = *thread_time * 1e9;
    } else {
      ghz = clock_without_thread_time(*cycles, *elapsed, settings);
      time_ns = *cycles / ghz;
    }
    const double busy = time_ns - translation_overhead_ns(events, ghz, settings);
    time_ns = busy > 0 ? busy : 0.0;  // NaN gives 0 as well
  } else {
    time_ns = *time_s * 1e9;
  }

  const double latency = time_ns / *accesses;
  if (!std::isfinite(latency) || !(latency > 0)) return std::nullopt;
  return latency;
}

}  // namespace

std::optional<double> parse_counter_value(std::string_view line) {
  WhiteSpaceTokens tokens(line);
  std::string_view token;
  while (tokens.next(token)) {
    if (const std::optional<double> value = parse_decimal_without_commas(token)) return value;
  }
  return std::nullopt;
}

std::optional<double> counter_block_latency_ns(std::string_view block,
                                               const PlotterSettings& settings) {
  std::string lower;
  return block_latency_ns(block, latency_settings(settings), lower);
}

std::vector<double> parse_latency_text(std::string_view text, const PlotterSettings& settings) {
  std::vector<double> latencies;
  const LatencySettings numbers = latency_settings(settings);
  std::string lower;
  size_t header = text.find(block_header);
  while (header != std::string_view::npos) {
    const size_t start = header + block_header.size();
    const size_t next = text.find(block_header, start);
    const std::string_view block =
        text.substr(start, next == std::string_view::npos ? std::string_view::npos : next - start);
    // "iqr_mean_ns" holds "mean_ns", so one search finds either kind of statistic block.
    const bool statistic = contains(block, "mean_ns");
    const std::optional<double> latency =
        statistic ? statistic_block_latency(block) : block_latency_ns(block, numbers, lower);
    if (latency) latencies.push_back(*latency);
    header = next;
  }
  return latencies;
}

}  // namespace qorm
