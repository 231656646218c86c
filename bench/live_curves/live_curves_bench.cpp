// The live curves of a detailed run: a real 30,600-point detailed run of the stand-in with live
// curves on (at zero time per point, so the thread polls at a short interval), the bytes of
// "run:curves" it sent, and the time of one cycle of the live thread on the finished run's
// folder against stat-ing the same files with no other work. Extrapolates the bytes to a real
// 24-hour run polled every 15 seconds. Fails when the run or its curves misbehave.
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "live/measurement_folders.hpp"
#include "run_records/recording_shell.hpp"
#include "runner/live_curves.hpp"
#include "runner/run_limits.hpp"
#include "runner/run_start.hpp"
#include "runner/run_state.hpp"
#include "standin/standin_fixture.hpp"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr double detailed_points = 30600.0;
constexpr double detailed_seconds = 86400.0;
constexpr double full_run_interval = 15.0;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The best of `rounds` timings of `work`, in seconds.
template <typename Work>
double best_of(int rounds, Work&& work) {
  double best = 1e300;
  for (int round = 0; round < rounds; ++round) {
    const auto start = Clock::now();
    work();
    best = std::min(best, seconds_since(start));
  }
  return best;
}

int fail(const char* what) {
  std::fprintf(stderr, "live curves bench: %s\n", what);
  return 1;
}

}  // namespace

int main() {
  using namespace qorm;
  auto checkout = standin::Checkout::create();
  if (!checkout.ok()) {
    std::fprintf(stderr, "could not build the stand-in: %s\n", checkout.error().c_str());
    return 1;
  }
  checkout->set_knobs("grid=real\npoint_ms=0\n");
  ::setenv("QORM_ROOT", checkout->root().c_str(), 1);
  ::unsetenv("QORM_BINARY");
  RunLimits limits;
  limits.first_phase_delay = std::chrono::milliseconds(0);
  limits.live_interval_full = std::chrono::milliseconds(100);
  set_run_limits(limits);

  // Kept alive to the end: the worker may still send its last event after the flag clears.
  static testing::RecordingShell shell;
  auto state = std::make_shared<RunState>();
  const auto started = Clock::now();
  const auto folder =
      start_benchmark_run(shell, state, RunMode::full, RunTier::detailed, true, std::nullopt);
  if (!folder.ok()) return fail(folder.error().c_str());
  if (!shell.wait_for_any({"run:done", "run:failed", "run:stale"}, std::chrono::minutes(20))) {
    return fail("the run did not end within twenty minutes");
  }
  while (state->running->load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const double run_seconds = seconds_since(started);
  if (shell.events().back().name != "run:done") return fail("the run did not reach run:done");

  // The payloads as the page receives them.
  const auto sent = shell.events_named("run:curves");
  if (sent.empty()) return fail("no run:curves during a run with live curves");
  double total_bytes = 0.0;
  size_t previous = 0;
  size_t largest = 0;
  for (const auto& event : sent) {
    const size_t bytes = json_compact(event.payload).size();
    if (bytes < previous) return fail("a later run:curves carried fewer points");
    previous = bytes;
    largest = std::max(largest, bytes);
    total_bytes += static_cast<double>(bytes);
  }

  // One cycle on the finished folder: unchanged (the cost of looking), and with one point
  // changed (reading it, building every curve and the payload), against stat-ing the same files.
  const fs::path run_folder(*folder);
  MeasurementCache cache;
  const auto all = read_live_curves(run_folder, cache);
  if (!all) return fail("the finished run gives no curves");
  size_t points = 0;
  for (const auto& curve : *all) points += curve.points.size();
  if (points != static_cast<size_t>(detailed_points)) return fail("the run has not 30600 points");
  const size_t full_payload = json_compact(live_curves_payload(*all)).size();
  const double bytes_per_point = static_cast<double>(full_payload) / detailed_points;

  const auto measurement = list_measurement_folders(run_folder).front();
  const double floor = best_of(5, [&] {
    struct stat info {};
    for (const auto& entry : fs::directory_iterator(measurement / "lat")) {
      const auto name = entry.path().filename().string();
      ::stat(entry.path().c_str(), &info);
      ::stat((measurement / "bw" / ("bw_" + name.substr(4))).c_str(), &info);
    }
  });
  const double unchanged = best_of(5, [&] {
    if (read_live_curves(run_folder, cache)) std::abort();  // nothing changed
  });
  const auto touched = measurement / "lat" / "lat_100_0.txt";
  int round = 0;
  const double changed = best_of(5, [&] {
    // A new latency for one point, as the benchmark's next repetition would write.
    std::ofstream(touched, std::ios::trunc)
        << " Performance counter stats for './ptr_chase':\n    iqr_mean_ns: " << 100 + ++round
        << "\n";
    const auto curves = read_live_curves(run_folder, cache);
    if (!curves) std::abort();  // the changed pair must be read again
    (void)json_compact(live_curves_payload(*curves)).size();
  });

  // A real detailed run: a cycle every 15 s over 24 h, each carrying every point so far.
  const double cycles = detailed_seconds / full_run_interval;
  const double real_total = bytes_per_point * detailed_points * (cycles + 1.0) / 2.0;
  std::printf("detailed run with live curves against the stand-in (%.1f s, polled every 100 ms)\n",
              run_seconds);
  std::printf("  run:curves events            %zu\n", sent.size());
  std::printf("  run:curves bytes in all      %.1f MB\n", total_bytes / 1e6);
  std::printf("  largest payload              %.3f MB\n", static_cast<double>(largest) / 1e6);
  std::printf("  payload of all 30600 points  %.3f MB (%.1f bytes per point)\n",
              static_cast<double>(full_payload) / 1e6, bytes_per_point);
  std::printf("real 24 h detailed run, a cycle every 15 s (%.0f cycles)\n", cycles);
  std::printf("  run:curves bytes in all      %.2f GB (grows with the square of the run)\n",
              real_total / 1e9);
  std::printf("  bytes per second, on average %.1f kB/s\n", real_total / detailed_seconds / 1e3);
  std::printf("live thread, one cycle at 30600 points\n");
  std::printf("  floor: stat every file pair  %.2f ms\n", floor * 1e3);
  std::printf("  cycle with nothing changed   %.2f ms (ratio %.2f)\n", unchanged * 1e3,
              unchanged / floor);
  std::printf("  cycle with one point changed %.2f ms (ratio %.2f), payload included\n",
              changed * 1e3, changed / floor);
  std::printf("  share of the 15 s interval   %.4f\n", changed / full_run_interval);
  return 0;
}
