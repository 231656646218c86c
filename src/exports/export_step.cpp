// The export step at the end of a run: CSV, PDF report, score file and descriptor in every
// measurement folder's "processed" folder.
#include "exports/export_step.hpp"

#include <cmath>
#include <system_error>

#include "common/os_error.hpp"
#include "exports/curves_csv.hpp"
#include "exports/export_descriptor.hpp"
#include "exports/pdf_report.hpp"
#include "exports/run_score.hpp"
#include "live/curves_reader.hpp"
#include "live/measurement_folders.hpp"
#include "live/plotter_settings.hpp"
#include "live/raw_measurements.hpp"
#include "metrics/score_file.hpp"
#include "metrics/theoretical_peak.hpp"
#include "paths/atomic_write.hpp"

namespace qorm {

Status export_measurement_folder(const std::filesystem::path& folder, bool full_run,
                                 const ExportStop& stop) {
  const Error cancelled = fail(std::string(export_cancelled_text));
  // This first check reads only the deadline. The cancel flag is read by export_run_results before
  // each folder and by every later stop.reached() check.
  if (std::chrono::steady_clock::now() >= stop.deadline) return cancelled;

  auto curves = read_run_curves(folder);
  if (!curves) return curves.take_error();
  // An empty curve list fails before the processed folder is created, so such a folder gets
  // nothing from this step.
  if (curves->empty()) return fail("No usable measurements to export.");

  const auto processed = folder / "processed";
  std::error_code error;
  std::filesystem::create_directories(processed, error);
  if (error) return fail(os_error_text(error.value()));

  // The read's own result is dropped. memory_curves.csv is written only when the cache ends up
  // holding measured points; otherwise the CSV is skipped and the PDF still follows.
  MeasurementCache cache;
  (void)read_raw_measurements(folder, cache);
  if (!cache.measured_points.empty()) {
    // The CSV builder also watches `stop`, and its cancellation ends the folder before any PDF is
    // made.
    auto csv = memory_curves_csv(cache.measured_points, stop);
    if (!csv) return csv.take_error();
    auto written = write_file_atomically(processed / "memory_curves.csv", *csv);
    if (!written) return written;
  }

  const double peak = theoretical_peak_gbs(read_plotter_settings(folder));
  std::optional<ScoreReport> score;
  // compute_run_score can still return none (for example, no curve with two scorable points), and
  // then no score file is written.
  if (full_run && std::isfinite(peak) && peak > 0.0) score = compute_run_score(*curves, peak);

  // Both the flag and the deadline are checked here, before the PDF, which is the largest piece of
  // work in the folder.
  if (stop.reached()) return cancelled;
  auto pdf = write_pdf_report(*curves, score, peak, stop);
  if (!pdf) return pdf.take_error();
  auto written = write_file_atomically(processed / "memory_curves.pdf", *pdf);
  if (!written) return written;

  const auto score_path = processed / std::string(score_file_name);
  (void)std::filesystem::symlink_status(score_path, error);
  // Any symlink_status error, not only "not found", is read as no file, and a new score file is
  // then attempted.
  const bool score_file_exists = !error;  // a dangling link counts: it is never replaced either
  if (score && !score_file_exists) {
    // The benchmark may write its own file meanwhile; that one is kept too.
    auto placed = write_new_file_atomically(score_path, write_score_json(*score));
    if (!placed) return placed.take_error();
  }

  std::uint64_t points = 0;
  // The count uses every stored point, including those with non-finite values that the PDF and the
  // score leave out.
  for (const RatioCurve& curve : *curves) points += curve.points.size();
  // The descriptor is written last, so it is only present after the CSV, PDF and score steps all
  // succeeded.
  written = write_file_atomically(processed / "gui-export.json",
                                  export_descriptor_json(full_run, points));
  if (!written) return written;
  return {};
}

ExportEnd export_run_results(const std::atomic<bool>& cancel, bool full_run,
                             const std::filesystem::path& run_folder,
                             std::chrono::steady_clock::duration budget) {
  // One deadline covers the whole run. With a 30 s budget and a first folder that takes 25 s, the
  // second folder has 5 s, and folders after the deadline fail at their first check.
  const ExportStop stop{&cancel, std::chrono::steady_clock::now() + budget};
  for (const auto& folder : list_measurement_folders(run_folder)) {
    if (cancel.load()) break;
    // A failed folder is only skipped; its reason goes nowhere.
    (void)export_measurement_folder(folder, full_run, stop);
  }
  // Running out of budget still ends as finished; only the flag decides cancelled.
  return cancel.load() ? ExportEnd::cancelled : ExportEnd::finished;
}

}  // namespace qorm
