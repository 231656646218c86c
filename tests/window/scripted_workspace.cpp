// The scripted command layer's workspace guard.
#include "scripted_workspace.hpp"

#include <array>
#include <optional>
#include <string_view>

namespace qorm::test {

namespace {

// The commands that take the workspace guard; guarded() compares the name against each entry in
// turn, so a command missing from this list is admitted with no guard at all.
constexpr std::array<std::string_view, 13> guarded_commands = {
    "system_report",       "grant_counter_access", "locate_qorm",
    "install_qorm",        "build_qorm",           "start_run",
    "list_runs",           "load_metrics",         "delete_run",
    "save_results",        "saved_results",        "export_encrypted_run",
    "import_encrypted_run"};

}  // namespace

bool ScriptedWorkspace::guarded(const std::string& command) {
  for (std::string_view name : guarded_commands)
    if (name == command) return true;
  return false;
}

bool ScriptedWorkspace::admit(const std::string& command, Responder& respond) {
  // A cancel takes no guard. Its responder is wrapped so that a successful answer clears the
  // running flag before the page's own responder sees it.
  if (command == "cancel_run") {
    // The program answers a cancel once the run worker has let the running flag go.
    respond = [flags = flags_, inner = std::move(respond)](Result<Json> answer) {
      if (answer.ok()) flags->run_state->running->store(false);
      inner(std::move(answer));
    };
    return true;
  }
  if (!guarded(command)) return true;
  auto guard = begin_workspace_operation(*flags_->run_state);
  // When the guard is refused, the refusal goes straight to the caller's responder and the command
  // body never runs.
  if (!guard) {
    respond(guard.take_error());
    return false;
  }
  // The guard lives in a shared optional so the wrapped responder keeps it alive until the answer,
  // and reset() releases it before any flag is raised.
  auto held = std::make_shared<std::optional<WorkspaceGuard>>(std::move(*guard));
  // The end counters are captured at admission. If run_ends is 2 here and a run:done arrives
  // before the answer, it becomes 3, and the late start_run answer raises no running flag.
  respond = [flags = flags_, held, command, run_ends = flags_->run_ends,
             setup_ends = flags_->setup_ends, inner = std::move(respond)](Result<Json> answer) {
    held->reset();
    if (answer.ok() && command == "start_run" && flags->run_ends == run_ends)
      flags->run_state->running->store(true);
    // A setup counts as started only when the answer is a success that carries a non-null value.
    if (answer.ok() && !answer->is_null() &&
        (command == "install_qorm" || command == "build_qorm") && flags->setup_ends == setup_ends)
      flags->run_state->setup_active = true;
    inner(std::move(answer));
  };
  return true;
}

void ScriptedWorkspace::saw_event(const std::string& event) {
  // The counter is bumped before the flag is cleared, so every answer admitted before this event
  // finds a changed counter.
  if (event == "run:done" || event == "run:failed" || event == "run:stale") {
    ++flags_->run_ends;
    flags_->run_state->running->store(false);
  }
  if (event == "setup:done" || event == "setup:failed") {
    ++flags_->setup_ends;
    flags_->run_state->setup_active = false;
  }
}

}  // namespace qorm::test
