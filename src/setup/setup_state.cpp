// The setup guard over SetupState.
#include "setup/setup_state.hpp"

namespace qorm {

Status begin_setup(SetupState& setup) {
  // The guard is local, so it is released when this function returns; only the busy flag below
  // keeps the setup marked as running.
  auto guard = begin_workspace_operation(*setup.run_state);
  if (!guard) return guard.take_error();
  bool expected = false;
  // Only one caller can change busy from false to true. The others get the running text and leave
  // cancel untouched.
  if (!setup.busy.compare_exchange_strong(expected, true)) {
    return fail(setup_running_text);
  }
  // Clears any cancellation left over from an earlier setup, so it cannot stop this one.
  setup.cancel.store(false);
  setup.run_state->setup_active.store(true);
  return {};
}

void end_setup(SetupState& setup) {
  setup.child.clear();
  setup.busy.store(false);
  setup.run_state->setup_active.store(false);
}

}  // namespace qorm
