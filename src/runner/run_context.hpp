// The working context of one run, owned by its worker thread.
#pragma once

#include <atomic>
#include <deque>
#include <filesystem>
#include <memory>
#include <string>

#include "common/shell.hpp"
#include "runner/run_limits.hpp"
#include "runner/run_state.hpp"

namespace qorm {

struct RunContext {
  // The application handle; it lives as long as the process.
  Shell* shell = nullptr;
  std::filesystem::path root;
  // The newest 40 lines of the current phase's output, oldest first.
  std::deque<std::string> output_tail;
  std::shared_ptr<RunState> state;
  // Set by the installation watchdog when the checkout's programs have been gone too long.
  std::shared_ptr<std::atomic<bool>> installation_gone = std::make_shared<std::atomic<bool>>(false);
  // The current phase covers [base, base + span] of the whole run.
  double progress_base = 0.0;
  double progress_span = 1.0;
  // The highest fraction sent so far; never decreases.
  double last_fraction = 0.0;
  bool add_profile = false;
  bool multiseq = false;
  bool first_phase = true;
  RunLimits limits;
};

}  // namespace qorm
