// The live-curve thread: while a run measures, it rereads the run's raw files at an interval and
// sends the curves as "run:curves" whenever a point was added or changed.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "common/result.hpp"
#include "common/shell.hpp"
#include "live/ratio_curve.hpp"
#include "live/raw_measurements.hpp"

namespace qorm {

struct LiveCurvesJob {
  Shell* shell = nullptr;
  std::filesystem::path run_folder;
  std::chrono::nanoseconds interval{0};
  std::shared_ptr<std::atomic<bool>> stop;
};

// The thread body: sleeps an interval, then sends the curves when they changed; ends within a
// second of the stop flag being set, plus a cycle under way.
void live_curves_worker(LiveCurvesJob job);

// The folder whose measurement folders the live chart follows: the run's "load" folder when it is
// a directory (a quick run), else the run folder. A quick run's single idle point never replaces
// the loaded curves, as in the run's summary.
std::filesystem::path live_curves_base(const std::filesystem::path& run_folder);

// One cycle: every point of the first measurement folder below the base when this call added or
// changed one; none otherwise (also while there is no folder yet).
std::optional<std::vector<RatioCurve>> read_live_curves(const std::filesystem::path& run_folder,
                                                        MeasurementCache& cache);

// The compact "run:curves" payload: {"curves":[...]}.
Json live_curves_payload(const std::vector<RatioCurve>& curves);

// Owns the thread of one run: started on demand, stopped and joined by stop() or at the end of
// its scope, so no path of the pipeline leaves it running into the export step.
class LiveCurvesThread {
 public:
  LiveCurvesThread() = default;
  LiveCurvesThread(const LiveCurvesThread&) = delete;
  LiveCurvesThread& operator=(const LiveCurvesThread&) = delete;
  ~LiveCurvesThread() { stop(); }

  // Fails with the system's text when the thread cannot be made; nothing runs then.
  Status start(Shell& shell, const std::filesystem::path& run_folder,
               std::chrono::nanoseconds interval);
  // Sets the stop flag and waits for the thread; harmless when none runs.
  void stop();

 private:
  std::shared_ptr<std::atomic<bool>> stop_flag_;
  std::thread thread_;
};

}  // namespace qorm
