// The workspace guard and the busy question over RunState.
#include "runner/run_state.hpp"

namespace qorm {

void WorkspaceGuard::release() {
  if (held_) {
    held_->store(false);
    held_.reset();
  }
}

Result<WorkspaceGuard> begin_workspace_operation(RunState& state) {
  bool expected = false;
  if (!state.workspace_held->compare_exchange_strong(expected, true)) {
    return fail(workspace_held_text);
  }
  WorkspaceGuard guard(state.workspace_held);
  if (state.closing.load() || state.running->load() || state.setup_active.load()) {
    return fail(workspace_active_text);  // the guard's end releases the lock again
  }
  return guard;
}

bool is_workspace_busy(RunState& state) {
  if (state.running->load()) return true;
  if (state.setup_active.load()) return true;
  // Reading the flag answers what a try-and-release would, without the moment in which a
  // concurrent guarded command would find the lock taken by this question.
  return state.workspace_held->load();
}

}  // namespace qorm
