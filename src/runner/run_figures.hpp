// The headline figures of a run from its metrics summary, and what the worker stores in the
// record at a run's end.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "common/result.hpp"
#include "metrics/metrics_summary.hpp"
#include "runner/run_record.hpp"

namespace qorm {

// A summary gives figures with data; a failed summary gives `hasData` false and nothing else.
Figures figures_from_summary(const Result<MetricsSummary>& summary);

struct RunEndFigures {
  Figures figures;
  std::optional<std::uint64_t> data_stamp;
};

// The figures of the run folder's metrics summary and its data stamp, for the run record.
RunEndFigures run_end_figures(const std::filesystem::path& run_folder,
                              const std::filesystem::path& root);

}  // namespace qorm
