// The score file qorm_score.json of a measurement folder: its record and its exact bytes.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace qorm {

// Name of the score file inside a measurement folder's "processed" folder.
inline constexpr std::string_view score_file_name = "qorm_score.json";

// The score of one read/write mix; values arrive rounded by the score computation.
struct RatioScore {
  double efficiency = 0.0;   // highest bandwidth as a fraction of the theoretical peak
  double area_excess = 0.0;  // bandwidth-weighted excess latency area of the curve
  double score = 0.0;
};

struct ScoreReport {
  std::map<std::int64_t, RatioScore> per_ratio;  // by read percentage, ascending
  double overall_score = 0.0;
  double bw_theoretical_gbs = 0.0;
};

// The complete file content: pretty JSON with a two-space indent, keys in record order, the
// mixes in ascending numeric order, no line feed after the final "}". Callers store it with
// write_file_atomically.
std::string write_score_json(const ScoreReport& report);

}  // namespace qorm
