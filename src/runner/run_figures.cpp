// The headline figures of a run from its metrics summary, and what the worker stores in the
// record at a run's end.
#include "runner/run_figures.hpp"

#include "runner/data_stamp.hpp"

namespace qorm {

Figures figures_from_summary(const Result<MetricsSummary>& summary) {
  if (!summary) return Figures{};
  Figures figures;
  figures.has_data = true;
  figures.peak_bandwidth_gbs = summary->peak_bandwidth_gbs;
  figures.unloaded_latency_ns = summary->unloaded_latency_ns;
  figures.qorm_score = summary->qorm_score;
  figures.ratio_count = summary->ratio_count;
  return figures;
}

RunEndFigures run_end_figures(const std::filesystem::path& run_folder,
                              const std::filesystem::path& root) {
  return RunEndFigures{figures_from_summary(summarise_run_metrics(run_folder, root)),
                       compute_data_stamp(run_folder)};
}

}  // namespace qorm
