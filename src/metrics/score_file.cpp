// The score file qorm_score.json of a measurement folder: its record and its exact bytes.
#include "metrics/score_file.hpp"

#include "common/json.hpp"

namespace qorm {

std::string write_score_json(const ScoreReport& report) {
  // The map is ordered by the numeric key, and the JSON object keeps insertion order, so 100
  // follows 50 in the file.
  Json per_ratio = Json::object();
  for (const auto& [ratio, score] : report.per_ratio) {
    Json entry = Json::object();
    entry["efficiency"] = score.efficiency;
    entry["area_excess"] = score.area_excess;
    entry["score"] = score.score;
    per_ratio[std::to_string(ratio)] = std::move(entry);
  }
  Json document = Json::object();
  document["per_ratio"] = std::move(per_ratio);
  document["overall_score"] = report.overall_score;
  document["bw_theoretical_gbs"] = report.bw_theoretical_gbs;
  return json_pretty(document);
}

}  // namespace qorm
