// Stopping a run and letting go of its folders: shared by cancel_run, close_application and the
// run worker.
#include "runner/run_control.hpp"

#include <chrono>
#include <thread>

#include "process/process_tree.hpp"
#include "runner/run_limits.hpp"

namespace qorm {

std::optional<std::filesystem::path> stop_current_run(RunState& state, bool discard) {
  std::optional<std::filesystem::path> folder;
  // Under the discard-folder slot's lock, so that the worker's settle decision sees either none
  // of these writes or all of them.
  state.discard_folder.with_lock([&](std::optional<std::filesystem::path>& discard_folder) {
    state.cancel->store(true);
    state.discard_output.store(discard);
    folder = state.run_folder.get();
    discard_folder = discard ? folder : std::nullopt;
  });
  if (const auto child = state.child.get()) stop_process_tree(*child);
  return folder;
}

void clear_run_folder_if(Slot<std::filesystem::path>& slot, const std::filesystem::path& folder) {
  slot.clear_if(folder);
}

SettleDecision settle_run_decision(RunState& state, const std::filesystem::path& run_folder) {
  SettleDecision decision;
  state.discard_folder.with_lock([&](std::optional<std::filesystem::path>& discard_folder) {
    decision.cancelled = state.cancel->load();
    decision.discard = decision.cancelled && state.discard_output.load();
    if (decision.discard) return;
    if (discard_folder && *discard_folder == run_folder) discard_folder.reset();
    state.run_folder.clear_if(run_folder);
  });
  return decision;
}

Result<std::optional<std::filesystem::path>> cancel_run_blocking(RunState& state, bool discard) {
  const auto folder = stop_current_run(state, discard);
  const auto deadline = std::chrono::steady_clock::now() + run_limits().cancel_wait;
  while (state.running->load()) {
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (state.running->load()) return fail(workers_did_not_stop_text);
  return folder;
}

}  // namespace qorm
