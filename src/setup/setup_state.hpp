// The process-wide setup state shared by the setup commands, the clone and build workers and
// the close handling, and the setup guard that brackets one clone or build.
#pragma once

#include <atomic>
#include <memory>

#include "common/result.hpp"
#include "process/process_id_cell.hpp"
#include "runner/run_state.hpp"

namespace qorm {

// One per process, created at start-up after the RunState it points to.
struct SetupState {
  explicit SetupState(std::shared_ptr<RunState> run_state) : run_state(std::move(run_state)) {}

  // Set at creation, never changed.
  const std::shared_ptr<RunState> run_state;
  // The git or make child of the running worker.
  Slot<ProcessIdCell> child;
  // A clone or build worker owns the setup.
  std::atomic<bool> busy{false};
  // The running setup is asked to stop; workers look at it at least every 100 ms.
  std::atomic<bool> cancel{false};
};

inline constexpr const char* setup_running_text = "Another setup operation is already running.";

// Marks a setup as active under the workspace guard, which is let go before returning.
// A refusal of the guard comes back unchanged.
Status begin_setup(SetupState& setup);

// Empties the child slot and clears the busy and setup-active flags; cannot fail.
void end_setup(SetupState& setup);

}  // namespace qorm
