// Reading back the overall score of a measurement folder from its processed/qorm_score.json.
#include "metrics/overall_score.hpp"

#include <cmath>

#include "common/json.hpp"
#include "live/bounded_read.hpp"
#include "metrics/score_file.hpp"

namespace qorm {

std::optional<double> parse_overall_score(std::string_view text) {
  const auto document = parse_json(text);
  if (!document || !document->is_object()) return std::nullopt;
  const auto found = document->find("overall_score");
  if (found == document->end() || !found->is_number()) return std::nullopt;
  const double score = found->get<double>();
  // -0.0 >= 0.0 holds: a negative zero counts as zero.
  if (!std::isfinite(score) || score < 0.0) return std::nullopt;
  return score;
}

std::optional<double> read_overall_score(const std::filesystem::path& measurement_folder) {
  const auto text =
      read_regular_file(measurement_folder / "processed" / score_file_name, small_file_cap, true);
  if (!text) return std::nullopt;
  return parse_overall_score(*text);
}

}  // namespace qorm
