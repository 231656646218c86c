// Stopping a run and letting go of its folders: shared by cancel_run, close_application and the
// run worker.
#pragma once

#include <filesystem>
#include <optional>

#include "common/result.hpp"
#include "runner/run_state.hpp"

namespace qorm {

// Asks the current run to stop, keeping or discarding its output, and stops the running
// benchmark child's tree. Returns the run folder that was current, if any. Never fails.
std::optional<std::filesystem::path> stop_current_run(RunState& state, bool discard);

// Empties the slot when it holds `folder` (compared component by component).
void clear_run_folder_if(Slot<std::filesystem::path>& slot, const std::filesystem::path& folder);

struct SettleDecision {
  bool cancelled = false;
  bool discard = false;
};

// The worker's decision at the end of a run, taken in one step with stop_current_run's writes:
// either the folder is to be deleted, or the run is let go of (its folder leaves the run-folder
// and discard-folder slots at once), so a later discarding stop can no longer hide a folder
// that is kept.
SettleDecision settle_run_decision(RunState& state, const std::filesystem::path& run_folder);

inline constexpr const char* workers_did_not_stop_text =
    "The benchmark workers did not stop within eight seconds.";

// The body of cancel_run: stops the run and waits (the cancel wait of run_limits, 8 s) for the
// worker to clear the running flag. The folder that was current, none, or the text above.
Result<std::optional<std::filesystem::path>> cancel_run_blocking(RunState& state, bool discard);

}  // namespace qorm
