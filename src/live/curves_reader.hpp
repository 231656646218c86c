// The curves of one measurement folder: from its raw files, else from processed/memory_curves.csv.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "live/ratio_curve.hpp"

namespace qorm {

// The raw files' curves when they give at least one point, otherwise the curves of the folder's
// processed/memory_curves.csv; else an English text that says why there are none.
Result<std::vector<RatioCurve>> read_run_curves(const std::filesystem::path& folder);

// The curves of the text of a memory_curves.csv: columns found by name in the header, rows with a
// ratio in 0..100 and positive bandwidth and latency kept, one curve per rounded ratio (ascending),
// points by descending pause. `csv_path` names the file in the error when no row is usable.
Result<std::vector<RatioCurve>> parse_curves_csv(std::string_view text,
                                                 const std::filesystem::path& csv_path);

}  // namespace qorm
