// The figures of a saved run: the measurement folder that describes the loaded system, its
// per-mix peaks, the unloaded latency, the theoretical peak and the score or why there is none.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"
#include "live/plotter_settings.hpp"
#include "live/ratio_curve.hpp"

namespace qorm {

// The peak of one read/write mix.
struct RatioPeak {
  std::int64_t ratio = 0;                // read percentage (100 means reads only)
  double bandwidth_gbs = 0.0;            // the curve's highest bandwidth
  double latency_ns = 0.0;               // the latency of that same point
  double full_load_bandwidth_gbs = 0.0;  // the bandwidth of the curve's last (heaviest) point
};

struct MetricsSummary {
  std::string directory;  // chosen measurement folder, relative to the workspace root when below it
  std::string kernel;     // its own name, or "measurement"
  double unloaded_latency_ns = 0.0;
  double peak_bandwidth_gbs = 0.0;
  std::int64_t peak_bandwidth_ratio = 0;
  double peak_sustained_gbs = 0.0;     // mean of the per-mix peaks
  std::vector<RatioPeak> ratio_peaks;  // by read percentage, highest first
  std::uint64_t ratio_count = 0;
  double theoretical_gbs = 0.0;  // rounded to 0.1 GB/s; 0 when unknown
  std::optional<double> qorm_score;
  std::optional<std::string> score_unavailable_reason;  // none exactly when there is a score
  std::vector<RatioCurve> curves;
  std::vector<std::pair<std::string, std::string>> system;  // selected settings, in key order
};

inline constexpr const char* unknown_peak_reason =
    "The theoretical peak for this machine is unknown, so the curve family cannot be scored "
    "against it.";
inline constexpr const char* no_score_reason =
    "This saved run has no Qorm Score. Its measurements remain available.";

// Summarises `run_folder` (its "load" sub-folder when there is one). Reads files only. Fails with
// "No Qorm measurement data found under {}" or with the readers' texts joined by "; ".
Result<MetricsSummary> summarise_run_metrics(const std::filesystem::path& run_folder,
                                             const std::filesystem::path& root);

// The smallest latency over every point of `curves`, folded into `minimum` (NaN skipped).
double min_latency_over_curves(const std::vector<RatioCurve>& curves, double minimum);

// The smallest latency above 0 over every point of every list, or none when there is none.
std::optional<double> curves_have_positive_latency(
    const std::vector<std::vector<RatioCurve>>& lists);

// The settings that the summary shows as facts about the machine, in key order.
std::vector<std::pair<std::string, std::string>> system_fact_entries(
    const PlotterSettings& settings);

// The text the summary gives when a run has no score: with a theoretical peak that rounds to
// nothing (or is not a finite number, which the peak rule already reads as unknown) the peak is
// the reason, else the missing score file.
const char* score_unavailable_text(double theoretical_peak_gbs);

// `value` rounded to 0.1, halves away from zero.
double round_to_tenth(double value);

// `path` without the leading components of `root` when `root` is a leading part of it
// (compared component by component), else the whole path; in display form.
std::string path_below_root(const std::filesystem::path& path, const std::filesystem::path& root);

// The compact JSON object of a summary, its thirteen keys in order.
Json metrics_summary_json(const MetricsSummary& summary);

// The "ratioPeaks" and "system" members of that object.
void write_ratio_peaks_json(Json& object, const std::vector<RatioPeak>& peaks);
void write_system_facts_json(Json& object,
                             const std::vector<std::pair<std::string, std::string>>& system);

}  // namespace qorm
