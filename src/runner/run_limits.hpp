// The time limits of a run in one record, so that tests can shorten the long ones.
#pragma once

#include <chrono>

namespace qorm {

struct RunLimits {
  // Wait before the first phase's child starts, so a cancel right after the start costs nothing.
  std::chrono::milliseconds first_phase_delay{1000};
  // The options probe and the revision probe.
  std::chrono::seconds probe_timeout{5};
  // How often the installation watchdog looks at the checkout, and how long the programs may
  // stay missing before the run is stopped.
  std::chrono::milliseconds watchdog_interval{10'000};
  std::chrono::milliseconds watchdog_grace{15'000};
  // How long a phase's output is still read once its child has ended or a stop was asked for;
  // a stray process that keeps the pipe open cannot hold the run beyond this.
  std::chrono::milliseconds output_drain{2000};
  // How often the live-curve thread rereads the run's files in a full and in a quick run.
  std::chrono::milliseconds live_interval_full{15'000};
  std::chrono::milliseconds live_interval_quick{250};
  // Budget of the export step.
  std::chrono::seconds export_budget{900};
  // How long cancel_run waits for the worker to let go of the running flag.
  std::chrono::milliseconds cancel_wait{8000};
};

// The limits of the next runs; defaults unless a test has set others.
RunLimits run_limits();
void set_run_limits(const RunLimits& limits);

}  // namespace qorm
