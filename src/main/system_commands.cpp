// The system card's commands: the system check's report, and lowering the kernel's
// performance-counter setting.
#include "main/command_bodies.hpp"
#include "main/counter_grant.hpp"
#include "main/system_report_json.hpp"
#include "setup/system_check.hpp"

namespace qorm {

// Runs on the blocking pool (see the command table): the dry run takes seconds.
Result<Json> system_report_command(App& app, CommandArgs&) {
  auto guard = begin_workspace_operation(*app.run_state);
  if (!guard) return guard.take_error();
  const SystemReport report = run_system_check();
  guard->release();
  return system_report_json(report);
}

// Holds the guard while pkexec asks the user, so nothing else touches the workspace meanwhile.
Result<Json> grant_counter_access_command(App& app, CommandArgs&) {
  auto guard = begin_workspace_operation(*app.run_state);
  if (!guard) return guard.take_error();
  const auto access = grant_counter_access();
  guard->release();
  if (!access) return access.take_error();
  return counter_access_json(*access);
}

}  // namespace qorm
