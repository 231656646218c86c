// The run commands: start_run hands its arguments to the run start, cancel_run stops the run and
// waits for its worker to let go.
#include <cstdlib>

#include "common/display_text.hpp"
#include "main/command_bodies.hpp"
#include "runner/run_control.hpp"
#include "runner/run_start.hpp"

namespace qorm {

Result<Json> start_run_command(App& app, CommandArgs& args) {
  const auto mode = run_mode_from_name(args.text("mode"));
  if (!mode) std::abort();  // the argument reader admits only the mode names
  std::optional<RunTier> tier;
  if (const auto tier_name = args.optional_text("tier")) {
    tier = run_tier_from_name(*tier_name);
    if (!tier) std::abort();  // likewise for the tier names
  }
  auto folder = start_benchmark_run(app.shell, app.run_state, *mode, tier, args.flag("livePlot"),
                                    args.optional_text("stamp"));
  if (!folder) return folder.take_error();
  return Json(*folder);
}

Result<Json> cancel_run_command(App& app, CommandArgs& args) {
  const bool discard = args.optional_flag("discardOutput").value_or(false);
  const auto folder = cancel_run_blocking(*app.run_state, discard);
  if (!folder) return folder.take_error();
  if (!*folder) return Json(nullptr);
  return Json(display_path(**folder));
}

}  // namespace qorm
