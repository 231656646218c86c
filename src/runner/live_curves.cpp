// The live-curve thread: while a run measures, it rereads the run's raw files at an interval and
// sends the curves as "run:curves" whenever a point was added or changed.
#include "runner/live_curves.hpp"

#include <system_error>

#include "common/os_error.hpp"
#include "live/curve_json.hpp"
#include "live/measurement_folders.hpp"
#include "runner/phase_runner.hpp"

namespace qorm {

std::filesystem::path live_curves_base(const std::filesystem::path& run_folder) {
  const auto load = run_folder / "load";
  std::error_code error;
  return std::filesystem::is_directory(load, error) ? load : run_folder;
}

std::optional<std::vector<RatioCurve>> read_live_curves(const std::filesystem::path& run_folder,
                                                        MeasurementCache& cache) {
  const auto folders = list_measurement_folders(live_curves_base(run_folder));
  if (folders.empty()) return std::nullopt;
  return read_raw_measurements(folders.front(), cache);
}

Json live_curves_payload(const std::vector<RatioCurve>& curves) {
  Json payload = Json::object();
  write_curves_json(payload, curves);
  return payload;
}

void live_curves_worker(LiveCurvesJob job) {
  MeasurementCache cache;
  while (sleep_unless_stopped(*job.stop, job.interval)) {
    // Missing folders and half-written files are silent: the page keeps what it has.
    if (auto curves = read_live_curves(job.run_folder, cache)) {
      job.shell->emit("run:curves", live_curves_payload(*curves));
    }
  }
}

Status LiveCurvesThread::start(Shell& shell, const std::filesystem::path& run_folder,
                               std::chrono::nanoseconds interval) {
  stop();
  stop_flag_ = std::make_shared<std::atomic<bool>>(false);
  try {
    thread_ =
        std::thread(live_curves_worker, LiveCurvesJob{&shell, run_folder, interval, stop_flag_});
  } catch (const std::system_error& error) {
    return fail(os_error_text(error.code().value()));
  }
  return {};
}

void LiveCurvesThread::stop() {
  if (!thread_.joinable()) return;
  stop_flag_->store(true);
  thread_.join();
}

}  // namespace qorm
