// The score of a measurement folder's curves against the machine's theoretical peak.
#include "exports/run_score.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

namespace qorm {

namespace {

// The total order of doubles as a signed integer, so -0 sorts before +0.
std::int64_t total_order_key(double value) {
  // For negative values every bit except the sign is flipped, so more negative values get lower
  // keys. -0.0 maps to -1 and +0.0 maps to 0.
  const auto bits = std::bit_cast<std::int64_t>(value);
  return bits < 0 ? bits ^ std::numeric_limits<std::int64_t>::max() : bits;
}

bool scorable(const CurvePoint& point) {
  // Latency must be above zero, because each latency is later divided by the lowest one.
  return std::isfinite(point.bandwidth_gbs) && point.bandwidth_gbs >= 0.0 &&
         std::isfinite(point.latency_ns) && point.latency_ns > 0.0;
}

}  // namespace

double round_to_decimals(double value, int decimals) {
  const double scale = std::pow(10.0, decimals);
  // nearbyint follows the current rounding mode, which by default rounds ties to even.
  return std::nearbyint(value * scale) / scale;
}

std::optional<ScoreReport> compute_run_score(const std::vector<RatioCurve>& curves,
                                             double peak_gbs) {
  ScoreReport report;
  for (const RatioCurve& curve : curves) {
    std::vector<CurvePoint> points;
    std::copy_if(curve.points.begin(), curve.points.end(), std::back_inserter(points), scorable);
    // A curve needs two scorable points to form at least one trapezoid.
    if (points.size() < 2) continue;
    // The stable sort keeps the input order among equal bandwidths.
    std::stable_sort(points.begin(), points.end(), [](const CurvePoint& a, const CurvePoint& b) {
      return total_order_key(a.bandwidth_gbs) < total_order_key(b.bandwidth_gbs);
    });
    double lowest = points.front().latency_ns;
    for (const CurvePoint& point : points) lowest = std::min(lowest, point.latency_ns);

    // After the sort, the last point has the largest bandwidth. The negated test also skips a NaN
    // efficiency.
    const double efficiency = points.back().bandwidth_gbs / peak_gbs;
    if (!(efficiency > 0.0)) continue;
    const auto excess = [&](const CurvePoint& point) {
      return std::max(point.latency_ns / lowest - 1.0, 0.0);
    };
    double area = 0.0;
    // Example with peak 100 and points (0 GB/s, 100 ns) and (50 GB/s, 150 ns): the excesses are 0
    // and 0.5 and the width is 0.5, so area = 0.125. Efficiency is 0.5, so the score is 0.5 /
    // 1.125 × 100 = 44.4444.
    for (size_t i = 1; i < points.size(); ++i) {
      area = area + ((excess(points[i - 1]) + excess(points[i])) *
                     ((points[i].bandwidth_gbs - points[i - 1].bandwidth_gbs) / peak_gbs)) *
                        0.5;
    }
    const double score = efficiency / (area + 1.0) * 100.0;
    if (!std::isfinite(score)) continue;
    // A later curve with the same ratio replaces the earlier entry.
    report.per_ratio[curve.ratio] = RatioScore{
        round_to_decimals(efficiency, 6), round_to_decimals(area, 6), round_to_decimals(score, 4)};
  }
  if (report.per_ratio.empty()) return std::nullopt;

  double log_sum = 0.0;
  for (const auto& [ratio, scored] : report.per_ratio) {
    // The 1e-12 floor keeps a zero score from making the log −∞. Scores of 50 and 200 give
    // exp(mean log) = 100.
    log_sum += std::log(std::max(scored.score, 1e-12));
  }
  report.overall_score =
      round_to_decimals(std::exp(log_sum / static_cast<double>(report.per_ratio.size())), 4);
  report.bw_theoretical_gbs = round_to_decimals(peak_gbs, 4);
  return report;
}

}  // namespace qorm
