// The figures of a saved run: the measurement folder that describes the loaded system, its
// per-mix peaks, the unloaded latency, the theoretical peak and the score or why there is none.
#include "metrics/metrics_summary.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <string_view>
#include <system_error>

#include "common/display_text.hpp"
#include "live/curve_json.hpp"
#include "live/curves_reader.hpp"
#include "live/measurement_folders.hpp"
#include "live/text_rules.hpp"
#include "metrics/overall_score.hpp"
#include "metrics/theoretical_peak.hpp"

namespace qorm {

namespace {

namespace fs = std::filesystem;

// The total order of doubles as a signed integer: -NaN < -inf < ... < -0 < +0 < ... < +inf < +NaN.
std::int64_t total_order_key(double value) {
  const auto bits = std::bit_cast<std::int64_t>(value);
  // Positive doubles already order by their bit patterns, but negative ones read as negative
  // integers that rise with magnitude, so flipping every bit except the sign reverses them: -0.0
  // (pattern INT64_MIN) maps to -1, just below +0.0 at 0.
  return bits < 0 ? bits ^ std::numeric_limits<std::int64_t>::max() : bits;
}

// The highest-bandwidth point of a curve with points; the later of equal points wins.
const CurvePoint& peak_point(const RatioCurve& curve) {
  const CurvePoint* best = &curve.points.front();
  for (const CurvePoint& point : curve.points) {
    // Comparing keys rather than doubles orders NaN too, so a positive NaN bandwidth outranks
    // every number; >= lets a later equal point take over, and front() above needs at least one
    // point, which is why ratio_peaks_of skips empty curves.
    if (total_order_key(point.bandwidth_gbs) >= total_order_key(best->bandwidth_gbs)) {
      best = &point;
    }
  }
  return *best;
}

std::vector<RatioPeak> ratio_peaks_of(const std::vector<RatioCurve>& curves) {
  std::vector<RatioPeak> peaks;
  for (const RatioCurve& curve : curves) {
    if (curve.points.empty()) continue;
    const CurvePoint& peak = peak_point(curve);
    // The full-load figure is the last point whatever its bandwidth, so it differs from the peak
    // when the curve falls off at the heaviest load.
    peaks.push_back(RatioPeak{curve.ratio, peak.bandwidth_gbs, peak.latency_ns,
                              curve.points.back().bandwidth_gbs});
  }
  // Highest read percentage first; being stable, the sort keeps curves with the same ratio in
  // their input order.
  std::stable_sort(peaks.begin(), peaks.end(),
                   [](const RatioPeak& a, const RatioPeak& b) { return a.ratio > b.ratio; });
  return peaks;
}

bool has_points(const std::vector<RatioCurve>& curves) {
  return std::any_of(curves.begin(), curves.end(),
                     [](const RatioCurve& curve) { return !curve.points.empty(); });
}

// Components of a path that name something: "a//b/./c/" gives "a", "b", "c" (a leading "/" kept).
std::vector<std::string> named_components(const fs::path& path) {
  std::vector<std::string> parts;
  for (const fs::path& part : path) {
    const std::string& text = part.native();
    // Iterating a path yields an empty element for a trailing separator; that element and any "."
    // are dropped, while ".." stays.
    if (text.empty() || text == ".") continue;
    parts.push_back(text);
  }
  return parts;
}

std::string last_name_or(const fs::path& folder, std::string_view fallback) {
  const auto parts = named_components(folder);
  if (parts.empty()) return std::string(fallback);
  const std::string& last = parts.back();
  // A bare root ("/"), a ".." or a name that is not valid UTF-8 gives the fallback, so a chosen
  // folder of "/" alone is reported as "measurement".
  if (last == "/" || last == ".." || !is_valid_utf8(last)) return std::string(fallback);
  return last;
}

// Every latency of the idle measurements below run_folder/idle, in folder and curve order.
std::vector<std::vector<RatioCurve>> idle_curves(const fs::path& run_folder) {
  std::vector<std::vector<RatioCurve>> lists;
  for (const fs::path& folder : list_measurement_folders(run_folder / "idle")) {
    auto curves = read_run_curves(folder);
    if (curves) lists.push_back(std::move(*curves));
  }
  return lists;
}

}  // namespace

// Starting from +infinity, as summarise_run_metrics does, curves without any non-NaN latency
// return infinity unchanged; zero and negative latencies are kept.
double min_latency_over_curves(const std::vector<RatioCurve>& curves, double minimum) {
  for (const RatioCurve& curve : curves) {
    for (const CurvePoint& point : curve.points) {
      if (!std::isnan(point.latency_ns) && point.latency_ns < minimum) minimum = point.latency_ns;
    }
  }
  return minimum;
}

std::optional<double> curves_have_positive_latency(
    const std::vector<std::vector<RatioCurve>>& lists) {
  std::optional<double> minimum;
  for (const auto& curves : lists) {
    for (const RatioCurve& curve : curves) {
      for (const CurvePoint& point : curve.points) {
        // The > 0.0 test also turns away NaN, since every comparison with NaN is false.
        if (point.latency_ns > 0.0 && (!minimum || point.latency_ns < *minimum)) {
          minimum = point.latency_ns;
        }
      }
    }
  }
  return minimum;
}

std::vector<std::pair<std::string, std::string>> system_fact_entries(
    const PlotterSettings& settings) {
  // In key byte order, which is the order the settings map iterates in.
  static constexpr std::array<std::string_view, 6> fact_keys = {
      "BUS_WIDTH", "CPU_FREQ", "MEMORY_BINDING", "MEM_FREQ", "N_CHANNELS", "N_CORES"};
  std::vector<std::pair<std::string, std::string>> facts;
  for (const auto& [key, value] : settings) {
    if (std::find(fact_keys.begin(), fact_keys.end(), key) != fact_keys.end()) {
      facts.emplace_back(key, value);
    }
  }
  return facts;
}

double round_to_tenth(double value) {
  // std::round takes halves away from zero: 0.25 becomes 2.5, then 3, then 0.3.
  return std::round(value * 10.0) / 10.0;
}

const char* score_unavailable_text(double theoretical_peak_gbs) {
  const double rounded = round_to_tenth(theoretical_peak_gbs);
  // A peak of 0.04 rounds to 0.0 and so counts as unknown, as does NaN; only a peak that survives
  // rounding blames the missing score.
  return std::isfinite(rounded) && rounded > 0.0 ? no_score_reason : unknown_peak_reason;
}

std::string path_below_root(const fs::path& path, const fs::path& root) {
  const auto parts = named_components(path);
  const auto root_parts = named_components(root);
  // Components compare whole, so root /ws/r is not a leading part of /ws/runs, and a trailing
  // slash or "." on either side makes no difference.
  if (root_parts.size() > parts.size() ||
      !std::equal(root_parts.begin(), root_parts.end(), parts.begin())) {
    return display_path(path);
  }
  fs::path below;
  // Example: root /ws and path /ws/runs/a leave runs/a; equal component lists leave below empty.
  for (size_t i = root_parts.size(); i < parts.size(); ++i) below /= parts[i];
  return display_path(below);
}

Result<MetricsSummary> summarise_run_metrics(const fs::path& run_folder, const fs::path& root) {
  std::error_code error;
  const fs::path load = run_folder / "load";
  // The error_code overload reports failure instead of throwing, and any failure counts as no load
  // folder.
  const fs::path base = fs::is_directory(load, error) ? load : run_folder;

  const auto folders = list_measurement_folders(base);
  if (folders.empty()) return fail("No Qorm measurement data found under " + display_path(base));

  std::string problems;
  const fs::path* chosen = nullptr;
  std::vector<RatioCurve> curves;
  // The first folder that reads and has a point wins and ends the loop; earlier problems matter
  // only when none wins, e.g. an unreadable folder then an empty one gives the read error, "; ",
  // then "no curves to summarise".
  for (const fs::path& folder : folders) {
    auto read = read_run_curves(folder);
    std::string problem;
    if (!read) {
      problem = read.error();
    } else if (!has_points(*read)) {
      problem = "no curves to summarise";
    } else {
      chosen = &folder;
      curves = std::move(*read);
      break;
    }
    if (!problems.empty()) problems += "; ";
    problems += problem;
  }
  if (chosen == nullptr) return fail(problems);

  const PlotterSettings settings = read_plotter_settings(*chosen);
  const double load_minimum =
      min_latency_over_curves(curves, std::numeric_limits<double>::infinity());

  MetricsSummary summary;
  summary.ratio_peaks = ratio_peaks_of(curves);
  // front() is valid: the chosen curves have a point, so ratio_peaks has at least one entry.
  const RatioPeak* overall = &summary.ratio_peaks.front();
  double sum = 0.0;
  for (const RatioPeak& peak : summary.ratio_peaks) {
    // With >= the last of equal peaks wins, and ratio_peaks runs from the highest read percentage
    // down, so a tie between mixes 100 and 50 reports 50.
    if (total_order_key(peak.bandwidth_gbs) >= total_order_key(overall->bandwidth_gbs)) {
      overall = &peak;
    }
    sum += peak.bandwidth_gbs;
  }
  summary.peak_bandwidth_gbs = overall->bandwidth_gbs;
  summary.peak_bandwidth_ratio = overall->ratio;
  summary.ratio_count = summary.ratio_peaks.size();
  // ratio_count is at least 1 here, so the mean of the per-mix peaks never divides by zero.
  summary.peak_sustained_gbs = sum / static_cast<double>(summary.ratio_count);
  summary.system = system_fact_entries(settings);
  summary.directory = path_below_root(*chosen, root);
  summary.kernel = last_name_or(*chosen, "measurement");

  const double theoretical = theoretical_peak_gbs(settings);
  summary.qorm_score = read_overall_score(*chosen);
  // The reason is set only when no score was read, so exactly one of the two ends up present.
  if (!summary.qorm_score) summary.score_unavailable_reason = score_unavailable_text(theoretical);
  summary.theoretical_gbs = round_to_tenth(theoretical);

  const auto idle_minimum = curves_have_positive_latency(idle_curves(run_folder));
  // A positive idle latency is preferred; without one the loaded minimum stands in, which is
  // infinity when every loaded latency is NaN.
  summary.unloaded_latency_ns = idle_minimum.value_or(load_minimum);
  summary.curves = std::move(curves);
  return summary;
}

void write_ratio_peaks_json(Json& object, const std::vector<RatioPeak>& peaks) {
  Json list = Json::array();
  for (const RatioPeak& peak : peaks) {
    Json entry = Json::object();
    entry["ratio"] = peak.ratio;
    entry["bandwidthGbs"] = peak.bandwidth_gbs;
    entry["latencyNs"] = peak.latency_ns;
    entry["fullLoadBandwidthGbs"] = peak.full_load_bandwidth_gbs;
    list.push_back(std::move(entry));
  }
  object["ratioPeaks"] = std::move(list);
}

void write_system_facts_json(Json& object,
                             const std::vector<std::pair<std::string, std::string>>& system) {
  Json facts = Json::object();
  for (const auto& [key, value] : system) facts[key] = value;
  object["system"] = std::move(facts);
}

Json metrics_summary_json(const MetricsSummary& summary) {
  Json object = Json::object();
  object["directory"] = summary.directory;
  object["kernel"] = summary.kernel;
  object["unloadedLatencyNs"] = summary.unloaded_latency_ns;
  object["peakBandwidthGbs"] = summary.peak_bandwidth_gbs;
  object["peakBandwidthRatio"] = summary.peak_bandwidth_ratio;
  object["peakSustainedGbs"] = summary.peak_sustained_gbs;
  // The helpers append to the same object, so calling them here places ratioPeaks between
  // peakSustainedGbs and ratioCount.
  write_ratio_peaks_json(object, summary.ratio_peaks);
  object["ratioCount"] = summary.ratio_count;
  object["theoreticalGbs"] = summary.theoretical_gbs;
  // A missing score or reason is written as null, so both keys are always present.
  object["qormScore"] = summary.qorm_score ? Json(*summary.qorm_score) : Json(nullptr);
  object["scoreUnavailableReason"] =
      summary.score_unavailable_reason ? Json(*summary.score_unavailable_reason) : Json(nullptr);
  write_curves_json(object, summary.curves);
  write_system_facts_json(object, summary.system);
  return object;
}

}  // namespace qorm
