// The quick run: sweeps three read/write mixes at growing pauses until their bandwidth stops
// climbing, then measures the unloaded latency with one lightly loaded read-only generator.
#include "runner/quick_run.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "live/counter_bandwidth.hpp"
#include "live/decimal_number.hpp"
#include "live/measurement_folders.hpp"
#include "live/plotter_settings.hpp"
#include "live/text_rules.hpp"
#include "runner/phase_runner.hpp"
#include "runner/run_events.hpp"

namespace qorm {

namespace {

// Stage text for the initial sweep; each extra sweep starts from it and may add the best bandwidth
// read so far.
constexpr std::string_view peak_stage = "Measuring peak bandwidth";
// These six pauses are measured for all three mixes in one phase and count as six of the 24
// allowed pauses, so at most 18 one-pause sweeps follow.
const std::vector<std::uint64_t> initial_pauses = {0, 3, 5, 10, 15, 20};
// Each extra pause comes from next_extra_pause, so the pauses run 34, 58, 99, 169 and so on.
constexpr std::uint64_t first_extra_pause = 34;
constexpr unsigned max_pauses = 24;
// A reading resets the reference only when it is more than 2 % above it: with reference 40, it
// must exceed 40.8.
constexpr double rise_factor = 1.02;
// A mix finishes after at least 5 readable probes with 3 of them since the last rise; 2 unreadable
// probes in a row give it up.
constexpr unsigned probes_to_finish = 5;
constexpr unsigned flat_probes_to_finish = 3;
constexpr unsigned unreadable_to_give_up = 2;
// The first unloaded attempt uses this pause, and each later attempt doubles it, reaching
// 16,000,000 on the fifth.
constexpr std::uint64_t unloaded_pause = 1'000'000;
constexpr int unloaded_attempts = 5;
constexpr double unloaded_bandwidth_limit = 5.0;
// The initial sweep's share of the run's progress, 0 to 0.8.
constexpr double peak_sweep_end = 0.8;

// The larger of two optional values; a missing or NaN value never wins.
std::optional<double> larger(std::optional<double> current, std::optional<double> candidate) {
  // A missing or NaN candidate leaves `current` as it is, and any number replaces a missing or NaN
  // `current`.
  if (!candidate || std::isnan(*candidate)) return current;
  if (!current || std::isnan(*current) || *candidate > *current) return candidate;
  return current;
}

}  // namespace

// The mixes are in the order 100, 50, 0, which is the ratio list the initial sweep passes.
QuickProbes new_quick_probes() {
  QuickProbes probes;
  probes[0].ratio = 100;
  probes[1].ratio = 50;
  probes[2].ratio = 0;
  return probes;
}

// Trace of readings 10, 20, 30, 30.3, 30.5, 30.4 with may_finish on the last: 30 becomes the
// reference, the next three do not pass 30.6, so since reaches 3 with 6 probes and the mix is
// done.
void update_probe(RatioProbe& probe, std::optional<double> reading, bool may_finish) {
  // An unreadable probe leaves `since` and `probes` as they are and only counts toward giving up.
  if (!reading) {
    probe.unreadable += 1;
    if (probe.unreadable >= unreadable_to_give_up && may_finish) probe.done = true;
    return;
  }
  const double bandwidth = *reading;
  probe.unreadable = 0;
  probe.probes += 1;
  probe.best = larger(probe.best, bandwidth);
  // The first readable value always becomes the reference.
  if (!probe.reference || bandwidth > *probe.reference * rise_factor) {
    probe.reference = bandwidth;
    probe.since = 0;
    return;
  }
  probe.since += 1;
  if (probe.probes >= probes_to_finish && probe.since >= flat_probes_to_finish && may_finish) {
    probe.done = true;
  }
}

double quick_run_confidence(const QuickProbes& probes, unsigned measured_pauses) {
  double sum = 0.0;
  for (const auto& probe : probes) {
    // A mix that is not done counts for at most 0.9. For example, since 1 and probes 6 give 0.9 ×
    // 1/3 = 0.3.
    sum += probe.done ? 1.0 : 0.9 * std::min({probe.since / 3.0, probe.probes / 5.0, 1.0});
  }
  const double n = measured_pauses;
  // The mean over the three mixes has a floor that grows with the pauses measured: after 6 pauses
  // the floor is 6/18 ≈ 0.33, after 24 it is 0.67.
  return std::max(sum / static_cast<double>(probes.size()), n / (n + 12.0));
}

std::string format_estimate(double seconds) {
  // A negative estimate shows as "0s", and 125.4 rounds to 125, giving "2m 5s".
  const auto whole = static_cast<long long>(std::round(std::max(seconds, 0.0)));
  if (whole >= 60) return std::to_string(whole / 60) + "m " + std::to_string(whole % 60) + "s";
  return std::to_string(whole) + "s";
}

std::string quick_run_estimate(const QuickProbes& probes, unsigned measured_pauses,
                               double elapsed_seconds) {
  const double confidence = quick_run_confidence(probes, measured_pauses);
  // Remaining time assumes elapsed time covers `confidence` of the work: 60 s at 0.4 gives 150 −
  // 60 = 90 s, shown as "1m 30s".
  return format_estimate(elapsed_seconds / confidence - elapsed_seconds);
}

std::uint64_t next_extra_pause(std::uint64_t pause) {
  const auto grown = static_cast<std::uint64_t>(std::ceil(static_cast<double>(pause) * 1.7));
  // The +2 floor governs small pauses: 0 becomes 2 and 1 becomes 3; from 34 on, the 1.7 factor
  // governs.
  return std::max(grown, pause + 2);
}

std::optional<double> parse_max_bw_achieved(const std::deque<std::string>& lines) {
  constexpr std::string_view marker = "Max BW Achieved:";
  std::optional<double> largest;
  for (const auto& line : lines) {
    const auto found = line.find(marker);
    if (found == std::string::npos) continue;
    std::string_view after = std::string_view(line).substr(found + marker.size());
    // Only the figure right after each marker is read, even when a second marker follows on the
    // same line.
    after = after.substr(0, after.find(marker));
    const auto words = split_white_space(after);
    if (words.empty()) continue;
    const auto value = parse_decimal(words.front());
    if (!value) continue;
    // A NaN counts only while nothing else has been read.
    if (!largest || std::isnan(*largest) || *value > *largest) largest = value;
  }
  return largest;
}

std::optional<double> read_load_level_bandwidth(const std::deque<std::string>& tail,
                                                const std::filesystem::path& run_folder,
                                                std::uint32_t ratio, std::uint64_t pause,
                                                bool fallback) {
  std::vector<std::filesystem::path> folders;
  // Takes the first folder in sorted order whose bandwidth file gives any values; for example,
  // values 10, 12 and 14 give 12.
  find_measurement_folders(run_folder / "load", folders, 0);
  sort_measurement_folders(folders);
  const std::string file_name =
      "bw_" + std::to_string(ratio) + "_" + std::to_string(pause) + ".txt";
  for (const auto& folder : folders) {
    const auto values =
        parse_counter_bandwidth(folder / "bw" / file_name, read_plotter_settings(folder));
    if (values.empty()) continue;
    double sum = 0.0;
    for (const double value : values) sum += value;
    return sum / static_cast<double>(values.size());
  }
  // The output's figure is the largest across the whole tail, so it is used only when the caller
  // asks for it.
  if (fallback) return parse_max_bw_achieved(tail);
  return std::nullopt;
}

bool run_quick_sequence(RunContext& context, const std::filesystem::path& program,
                        const std::filesystem::path& run_folder) {
  auto probes = new_quick_probes();
  const auto start = std::chrono::steady_clock::now();
  const auto elapsed = [&] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };

  // Peak sweep: all three mixes at the six initial pauses in one phase.
  context.progress_base = 0.0;
  context.progress_span = peak_sweep_end;
  // A phase that fails or is cancelled ends the sequence at once.
  if (!run_benchmark_phase(context, peak_stage, program,
                           load_sweep_args(run_folder, {100, 50, 0}, initial_pauses))) {
    return false;
  }
  // Readings are applied in ascending pause order, and a mix may finish or be given up only on the
  // last pause.
  for (std::size_t index = 0; index < initial_pauses.size(); ++index) {
    const bool last_pause = index + 1 == initial_pauses.size();
    for (auto& probe : probes) {
      update_probe(probe,
                   read_load_level_bandwidth(context.output_tail, run_folder, probe.ratio,
                                             initial_pauses[index], false),
                   last_pause);
    }
  }
  unsigned measured = static_cast<unsigned>(initial_pauses.size());
  set_run_progress(context, quick_run_estimate(probes, measured, elapsed()), peak_sweep_end);

  // Extra sweeps, one pause each, for the mixes still climbing.
  std::uint64_t pause = first_extra_pause;
  // Stops when every mix is done or 24 pauses have been measured.
  while (measured < max_pauses &&
         std::any_of(probes.begin(), probes.end(), [](const auto& probe) { return !probe.done; })) {
    // The pointers refer to elements of the fixed-size array, which stays in place for the whole
    // loop.
    std::vector<RatioProbe*> probing;
    std::vector<std::uint32_t> ratios;
    std::optional<double> best;
    for (auto& probe : probes) {
      if (probe.done) continue;
      probing.push_back(&probe);
      ratios.push_back(probe.ratio);
      best = larger(best, probe.best);
    }
    std::string stage(peak_stage);
    if (best) {
      char so_far[64];
      // "%.0f" shows whole GB/s, for example " · 42 GB/s so far".
      std::snprintf(so_far, sizeof so_far, " \u00b7 %.0f GB/s so far", *best);
      stage += so_far;
    }
    // The target approaches 0.95 without reaching it: 6 measured pauses give ≈0.812, and 23 give
    // 0.89.
    const double target = peak_sweep_end + (measurement_fraction - peak_sweep_end) *
                                               (static_cast<double>(measured) - 5.0) /
                                               (static_cast<double>(measured) + 7.0);
    context.progress_base = context.last_fraction;
    // The span is zero when progress has already passed the target, so a phase never moves
    // progress back.
    context.progress_span = std::max(target - context.last_fraction, 0.0);
    if (!run_benchmark_phase(context, stage, program,
                             load_sweep_args(run_folder, ratios, {pause}))) {
      return false;
    }
    // Only when a single mix runs can the output's largest figure belong to that mix, so only then
    // is it allowed as a fallback.
    const bool single = probing.size() == 1;
    std::vector<std::optional<double>> readings;
    for (const auto* probe : probing) {
      readings.push_back(
          read_load_level_bandwidth(context.output_tail, run_folder, probe->ratio, pause, single));
    }
    for (std::size_t index = 0; index < probing.size(); ++index) {
      update_probe(*probing[index], readings[index], true);
    }
    // Progress is raised to the target even if the phase reported less.
    set_run_progress(context, quick_run_estimate(probes, measured + 1, elapsed()), target);
    // Every mix still probing shares this pause in the next sweep.
    pause = next_extra_pause(pause);
    measured += 1;
  }

  // Unloaded latency: one read-only generator, paused longer on each attempt until it hardly
  // loads the memory.
  for (int attempt = 1; attempt <= unloaded_attempts; ++attempt) {
    const std::uint64_t idle_pause = unloaded_pause << (attempt - 1);
    const std::string_view stage = attempt == 1
                                       ? "Measuring unloaded latency"
                                       : "Measuring unloaded latency \u00b7 settling it further";
    context.progress_base = context.last_fraction;
    // Each attempt covers half of what remains up to 0.95, so repeated attempts never reach it.
    context.progress_span = std::max(measurement_fraction - context.last_fraction, 0.0) * 0.5;
    auto args = multiseq_folder_args(run_folder / "idle");
    args.push_back("--ratio=100");
    args.push_back("--pause=" + std::to_string(idle_pause));
    args.push_back("--repetitions=1");
    if (!run_benchmark_phase(context, stage, program, args)) return false;
    const auto bandwidth = parse_max_bw_achieved(context.output_tail);
    // Done once the figure is missing, NaN or at most 5. After five attempts that stay above it,
    // the sequence still succeeds.
    if (!bandwidth || !(*bandwidth > unloaded_bandwidth_limit)) return true;
  }
  return true;
}

}  // namespace qorm
