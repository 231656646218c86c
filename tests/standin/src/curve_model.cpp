// The simulated machine: smooth bandwidth and latency per point, and the text of its files.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

#include "standin.hpp"

namespace standin {

namespace {

const double kCacheLine = 64.0;
const double kPauseScale = 40.0;  // the pause at which bandwidth has fallen to half its peak
// The clock rate used only for the cycles line of the "counters" latency format.
const double kCoreGhz = 3.0;

// Counts written the way the counting tool prints them: 12,345,678.
std::string grouped(double value) {
  // Rounds to the nearest whole count first; e.g. 1234567 gives "1234567", and a comma goes before
  // each digit with a multiple of three digits after it, giving "1,234,567".
  std::string digits = std::to_string(static_cast<unsigned long long>(std::llround(value)));
  std::string out;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

std::string fixed(double value, int decimals) {
  char buffer[64];
  // "%.*f" takes the number of decimals from the argument, e.g. fixed(1.0, 9) gives "1.000000000".
  std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
  return buffer;
}

std::string right(const std::string& text, size_t width) {
  // Pads on the left to `width`; longer text is returned whole, never cut.
  return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

bool is_rising(const Knobs& knobs, long long ratio) {
  return std::find(knobs.rising_ratios.begin(), knobs.rising_ratios.end(), ratio) !=
         knobs.rising_ratios.end();
}

}  // namespace

// A deterministic spread of +-0.3 % so that samples differ but runs repeat exactly.
double jitter(long long ratio, long long pause, long long sample) {
  // Mixes the three inputs into one 64-bit value and then scrambles it with shifts and a multiply,
  // so neighbouring points and samples get unrelated offsets.
  uint64_t h = static_cast<uint64_t>(ratio) * 0x9E3779B97F4A7C15ULL ^
               static_cast<uint64_t>(pause) * 0xC2B2AE3D27D4EB4FULL ^
               static_cast<uint64_t>(sample) * 0x165667B19E3779F9ULL;
  h ^= h >> 29;
  h *= 0xBF58476D1CE4E5B9ULL;
  h ^= h >> 32;
  // h % 2001 lies in 0..2000, which maps onto -1.0..+1.0 in steps of 0.001 before the 0.003 scale;
  // e.g. a remainder of 1500 gives +0.0015.
  return (static_cast<double>(h % 2001) / 1000.0 - 1.0) * 0.003;
}

// Reads are a little faster than writes; a longer pause means less load, so less bandwidth.
// A "rising" mix instead gains about 5 % at every step of the quick run's extra sweeps.
double point_bandwidth_gbs(const Knobs& knobs, long long ratio, long long pause) {
  // The peak runs linearly from 0.8 × peak_bw for pure writes to peak_bw for pure reads; e.g. with
  // peak_bw 60, ratio 50 gives 54 GB/s.
  double peak = knobs.peak_bw * (0.8 + 0.2 * static_cast<double>(ratio) / 100.0);
  double p = static_cast<double>(pause);
  // Normal mixes halve at pause 40 (54 → 27). Rising mixes start at half the peak at pause 0 and
  // grow with (1 + pause)^0.1.
  double bandwidth = is_rising(knobs, ratio) ? peak * 0.5 * std::pow(1.0 + p, 0.1)
                                             : peak / (1.0 + p / kPauseScale);
  // bw_floor clamps both shapes from below.
  return std::max(bandwidth, knobs.bw_floor);
}

// Latency climbs steeply as the memory fills up and settles at the unloaded value when idle.
double point_latency_ns(const Knobs& knobs, long long ratio, long long pause) {
  // Writes cost up to 10 % more at idle: ratio 100 gives unloaded_ns, ratio 0 gives 1.1 ×
  // unloaded_ns, and ratio 50 with 90 ns gives 94.5 ns.
  double base = knobs.unloaded_ns * (1.0 + 0.1 * static_cast<double>(100 - ratio) / 100.0);
  // Load is bandwidth as a share of peak_bw, capped at 1, so latency tops out at three times the
  // base; e.g. 90 ns at full load gives 270 ns.
  double load = std::min(point_bandwidth_gbs(knobs, ratio, pause) / knobs.peak_bw, 1.0);
  return base * (1.0 + 2.0 * load * load * load);
}

std::string bandwidth_file_text(const Knobs& knobs, long long ratio, long long pause,
                                long long samples) {
  std::string text = "# memory traffic counters, read ratio " + std::to_string(ratio) + ", pause " +
                     std::to_string(pause) + "\n";
  for (long long s = 0; s < samples; ++s) {
    // Each sample's elapsed time differs slightly, so the counts are not exact multiples of one
    // another.
    double seconds = 1.0 + 0.000123 * static_cast<double>(s + 1);
    double bandwidth = point_bandwidth_gbs(knobs, ratio, pause) * (1.0 + jitter(ratio, pause, s));
    // Bytes moved divided by the 64-byte line gives the number of memory transactions; e.g. 60
    // GB/s over about 1 s is roughly 937.6 million lines.
    double lines = bandwidth * 1e9 * seconds / kCacheLine;
    double reads = std::round(lines * static_cast<double>(ratio) / 100.0);
    // Writes are the remainder of the rounded total, so reads plus writes always equals
    // round(lines).
    double writes = std::round(lines) - reads;
    text += "\n Performance counter stats for 'system wide':\n\n";
    text += right(grouped(reads), 18) + "      uncore_imc/cas_count_read/\n";
    text += right(grouped(writes), 18) + "      uncore_imc/cas_count_write/\n\n";
    text += right(fixed(seconds, 9), 18) + " seconds time elapsed\n";
  }
  return text;
}

std::string latency_file_text(const Knobs& knobs, long long ratio, long long pause,
                              long long samples) {
  std::string text;
  for (long long s = 0; s < samples; ++s) {
    // The jitter arguments are swapped relative to bandwidth, so a point's latency noise follows
    // another sequence unless ratio equals pause.
    double latency = point_latency_ns(knobs, ratio, pause) * (1.0 + jitter(pause, ratio, s));
    text += "\n Performance counter stats for 'ptr_chase' (read ratio " + std::to_string(ratio) +
            ", pause " + std::to_string(pause) + "):\n\n";
    if (knobs.latency_format == "counters") {
      // One second at 3 GHz: the reader derives the time per access from cycles / accesses.
      text += right(grouped(kCoreGhz * 1e9), 18) + "      cycles\n";
      // Reading back cycles / accesses gives 3e9 × latency / 1e9 = 3 × latency cycles, i.e. the
      // latency in ns at 3 GHz; e.g. 100 ns gives 10,000,000 accesses.
      text += right(grouped(1e9 / latency), 18) + "      accesses\n\n";
      text += right(fixed(1.0, 9), 18) + " seconds time elapsed\n";
    } else {
      text += right(grouped(2000000), 18) + "      accesses\n";
      // The plain mean sits 0.4 % above the interquartile mean, as outliers would push it.
      text += right(fixed(latency * 1.004, 3), 18) + "      mean_ns\n";
      text += right(fixed(latency, 3), 18) + "      iqr_mean_ns\n\n";
      text += right(fixed(0.172, 9), 18) + " seconds time elapsed\n";
    }
  }
  return text;
}

std::string plotter_text(const Invocation& invocation, const Options& options) {
  std::string text =
      "# Qorm measurement settings\n"
      "[machine]\n"
      "CPU_MODEL=Stand-in Processor 9000\n"
      "CPU_FREQ=3.0\nCPU_BASE_FREQ=3.0\nCPU_MAX_FREQ=4.0\n"
      "CACHE_LINE_SIZE=64\nTLB_NS=7.5\nPAGE_WALK_LAT_NS=25\n"
      "MEM_TYPE=DDR5\nMEM_FREQ=4800\nN_CHANNELS=2 x 64\nBUS_WIDTH=64\n"
      "MEMORY_BINDING=local\n"
      "[tools]\n"
      "MEASURER=perf\n"
      "READ_EVENT=uncore_imc/cas_count_read/\nWRITE_EVENT=uncore_imc/cas_count_write/\n"
      "LATENCY_TOOL=ptr_chase\n"
      "[run]\n";
  text += std::string("MULTISEQ=") + (options.multiseq ? "1" : "0") + "\n";
  text += std::string("PROFILE=") + (options.profile ? "1" : "0") + "\n";
  text += "REPETITIONS=" + std::to_string(options.repetitions) + "\n";
  // Extra plotter lines from the knobs come after the [run] settings, in knob order and unchecked.
  for (const auto& [key, value] : invocation.knobs.plotter) text += key + "=" + value + "\n";
  return text;
}

// The processed curves as the benchmark's own post-processing leaves them.
std::string processed_csv_text(const Knobs& knobs, const std::vector<long long>& ratios,
                               const std::vector<long long>& pauses, long long samples) {
  std::string text = "read_pct_rounded,pause,bandwidth_mean,latency_mean\n";
  for (long long ratio : ratios) {
    for (long long pause : pauses) {
      double bandwidth = 0;
      double latency = 0;
      for (long long s = 0; s < samples; ++s) {
        // These are the same jittered values the per-point files are built from, so the CSV means
        // agree with those files.
        bandwidth += point_bandwidth_gbs(knobs, ratio, pause) * (1.0 + jitter(ratio, pause, s));
        latency += point_latency_ns(knobs, ratio, pause) * (1.0 + jitter(pause, ratio, s));
      }
      double count = static_cast<double>(samples);
      text += std::to_string(ratio) + "," + std::to_string(pause) + "," +
              fixed(bandwidth / count, 6) + "," + fixed(latency / count, 6) + "\n";
    }
  }
  return text;
}

std::string score_file_text(const std::string& overall_score) {
  // The score is inserted as raw text, so it must already be a valid JSON value.
  return "{\n  \"per_ratio\": {},\n  \"overall_score\": " + overall_score +
         ",\n  \"bw_theoretical_gbs\": 76.8\n}";
}

}  // namespace standin
