// The quick run: sweeps three read/write mixes at growing pauses until their bandwidth stops
// climbing, then measures the unloaded latency with one lightly loaded read-only generator.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "runner/run_context.hpp"

namespace qorm {

// What is known of one read/write mix while its peak bandwidth is being looked for.
struct RatioProbe {
  std::optional<double> best;       // highest bandwidth read so far, GB/s
  std::optional<double> reference;  // the last reading that rose by more than 2 %
  unsigned since = 0;               // readable probes since the reference was set
  unsigned probes = 0;              // readable probes in all
  unsigned unreadable = 0;          // unreadable probes in a row
  std::uint32_t ratio = 0;
  bool done = false;
};

using QuickProbes = std::array<RatioProbe, 3>;

QuickProbes new_quick_probes();

// Applies one reading to a mix; `may_finish` says whether the mix may be given up or called
// finished at this point.
void update_probe(RatioProbe& probe, std::optional<double> reading, bool may_finish);

// How sure the run is of being done with the mixes, after `measured_pauses` pauses.
double quick_run_confidence(const QuickProbes& probes, unsigned measured_pauses);

// "{}m {}s" from a minute up, else "{}s".
std::string format_estimate(double seconds);

// The time still to go after `elapsed_seconds`, from the confidence.
std::string quick_run_estimate(const QuickProbes& probes, unsigned measured_pauses,
                               double elapsed_seconds);

// The pause after `pause`: the larger of ceil(pause x 1.7) and pause + 2.
std::uint64_t next_extra_pause(std::uint64_t pause);

// The largest "Max BW Achieved:" figure of the lines.
std::optional<double> parse_max_bw_achieved(const std::deque<std::string>& lines);

// The mean bandwidth of a mix at a pause from the first measurement folder below the run's
// "load" folder that has its bandwidth file; with `fallback`, else the output's own figure.
std::optional<double> read_load_level_bandwidth(const std::deque<std::string>& tail,
                                                const std::filesystem::path& run_folder,
                                                std::uint32_t ratio, std::uint64_t pause,
                                                bool fallback);

// The whole quick sequence; false as soon as a phase fails or is cancelled.
bool run_quick_sequence(RunContext& context, const std::filesystem::path& program,
                        const std::filesystem::path& run_folder);

}  // namespace qorm
