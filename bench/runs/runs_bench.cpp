// The program's own cost of a full run: the real 7,650-point standard plan against the stand-in
// benchmark at zero time per point. Prints the CPU time this process spent per point (the
// stand-in's own time is not counted) and the rate of run events; fails nothing.
#include <stdlib.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

#include "run_records/recording_shell.hpp"
#include "runner/run_limits.hpp"
#include "runner/run_record.hpp"
#include "runner/run_start.hpp"
#include "runner/run_state.hpp"
#include "standin/standin_fixture.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// User and system CPU time of this process's own threads, in seconds.
double own_cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& time) {
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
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
  set_run_limits(limits);

  // Kept alive to the end: the worker may still send its last event after the flag clears.
  static testing::RecordingShell shell;
  auto state = std::make_shared<RunState>();
  const double cpu_before = own_cpu_seconds();
  const auto wall_before = Clock::now();
  const auto folder =
      start_benchmark_run(shell, state, RunMode::full, RunTier::standard, false, std::nullopt);
  if (!folder.ok()) {
    std::fprintf(stderr, "the run did not start: %s\n", folder.error().c_str());
    return 1;
  }
  if (!shell.wait_for_any({"run:done", "run:failed", "run:stale"}, std::chrono::minutes(10))) {
    std::fprintf(stderr, "the run did not end within ten minutes\n");
    return 1;
  }
  while (state->running->load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const double wall = std::chrono::duration<double>(Clock::now() - wall_before).count();
  const double cpu = own_cpu_seconds() - cpu_before;

  const auto events = shell.events();
  const auto progress = shell.events_named("run:progress").size();
  const std::string last = events.empty() ? "none" : events.back().name;
  constexpr double points = 7650.0;
  std::printf("full standard run against the stand-in: ended with %s\n", last.c_str());
  std::printf("  wall time                 %.3f s\n", wall);
  std::printf("  program CPU time          %.3f s\n", cpu);
  std::printf("  program CPU per point     %.4f ms (aim: under 2 ms)\n", cpu / points * 1000.0);
  std::printf("  ratio to the aim          %.3f\n", cpu / points * 1000.0 / 2.0);
  std::printf("  events                    %zu (%zu progress)\n", events.size(), progress);
  std::printf("  event rate                %.0f events/s\n",
              static_cast<double>(events.size()) / wall);
  return last == "run:done" ? 0 : 1;
}
