// The score of a measurement folder's curves against the machine's theoretical peak.
#pragma once

#include <optional>
#include <vector>

#include "live/ratio_curve.hpp"
#include "metrics/score_file.hpp"

namespace qorm {

// Per mix: efficiency = the highest-bandwidth point's bandwidth / peak, area = the trapezoidal
// area of the latency excess over the curve's lowest latency along bandwidth / peak, and
// score = efficiency / (area + 1) x 100. Points need a finite bandwidth of at least 0 and a finite
// latency above 0; a mix with fewer than two is skipped. The overall score is the geometric mean
// of the mixes' scores. None when no mix could be scored. `peak_gbs` must be finite and above 0.
std::optional<ScoreReport> compute_run_score(const std::vector<RatioCurve>& curves,
                                             double peak_gbs);

// `value` rounded to `decimals` places: value x 10^decimals to the nearest integer, ties to even.
double round_to_decimals(double value, int decimals);

}  // namespace qorm
