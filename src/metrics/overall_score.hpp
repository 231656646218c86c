// Reading back the overall score of a measurement folder from its processed/qorm_score.json.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace qorm {

// The score in the text of a score file: the top-level number "overall_score" (an integer
// counts), when finite and not below zero; none for any other shape, invalid JSON or trailing
// text.
std::optional<double> parse_overall_score(std::string_view text);

// parse_overall_score of `measurement_folder`/processed/qorm_score.json; none when the file is
// missing or unreadable.
std::optional<double> read_overall_score(const std::filesystem::path& measurement_folder);

}  // namespace qorm
