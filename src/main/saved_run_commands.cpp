// The saved-run commands: load_metrics gives one run's figures and curves, list_runs one page of
// the run history, delete_run removes a run folder. Each holds the workspace guard throughout.
#include "common/display_text.hpp"
#include "main/command_bodies.hpp"
#include "metrics/metrics_summary.hpp"
#include "paths/workspace.hpp"
#include "runner/run_folder_removal.hpp"
#include "runner/run_list.hpp"
#include "runner/run_names.hpp"

namespace qorm {

Result<Json> load_metrics_command(App& app, CommandArgs& args) {
  auto guard = begin_workspace_operation(*app.run_state);
  if (!guard) return guard.take_error();
  const auto root = workspace_root();
  const auto folder = resolve_saved_run_folder(args.text("folder"), root);
  if (!folder) return folder.take_error();
  const auto summary = summarise_run_metrics(*folder, root);
  if (!summary) return summary.take_error();
  return metrics_summary_json(*summary);
}

Result<Json> list_runs_command(App& app, CommandArgs& args) {
  RunListFilter filter;
  filter.query = normalise_run_query(args.optional_text("query").value_or(""));
  filter.mode = args.optional_text("mode").value_or("all");
  filter.status = args.optional_text("status").value_or("all");
  const std::uint64_t offset = args.optional_count("offset").value_or(0);

  auto guard = begin_workspace_operation(*app.run_state);
  if (!guard) return guard.take_error();
  const auto root = workspace_root();
  std::optional<std::string> skip_name;
  if (const auto discarded = app.run_state->discard_folder.get()) {
    skip_name = discarded->filename().native();
  }
  return run_page_json(list_saved_runs(root, skip_name, filter, offset));
}

Result<Json> delete_run_command(App& app, CommandArgs& args) {
  auto guard = begin_workspace_operation(*app.run_state);
  if (!guard) return guard.take_error();
  const std::filesystem::path given = args.text("folder");
  // Deleting through a link would remove another run than the one the path names.
  if (leads_through_a_link(given)) {
    return fail("Could not delete " + display_path(given) +
                ": the path leads through a symbolic link to another folder.");
  }
  const auto folder = resolve_saved_run_folder(given, workspace_root());
  if (!folder) return folder.take_error();
  if (auto removed = remove_folder_tree(*folder); !removed) {
    return fail("Could not delete " + display_path(*folder) + ": " + removed.error());
  }
  return Json(nullptr);
}

}  // namespace qorm
