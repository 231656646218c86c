// The export step at the end of a run: CSV, PDF report, score file and descriptor in every
// measurement folder's "processed" folder.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>

#include "common/result.hpp"
#include "exports/export_deadline.hpp"

namespace qorm {

enum class ExportEnd { finished, cancelled };

// Exports every measurement folder of the run, in the listing order, within `budget`. A folder
// that fails is skipped; the step ends as cancelled only when the cancel flag is set at its end.
// Score files are made for full runs only.
ExportEnd export_run_results(const std::atomic<bool>& cancel, bool full_run,
                             const std::filesystem::path& run_folder,
                             std::chrono::steady_clock::duration budget);

// One folder: memory_curves.csv (when the raw files give points), memory_curves.pdf,
// qorm_score.json (a full run with a known peak, and never over an existing one) and
// gui-export.json, each moved into place whole. The reason when the folder failed.
Status export_measurement_folder(const std::filesystem::path& folder, bool full_run,
                                 const ExportStop& stop);

}  // namespace qorm
