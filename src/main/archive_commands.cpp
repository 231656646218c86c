// The capture and archive commands: saving the results screen as PNG and PDF, finding that
// capture again, and exporting and restoring a run as an encrypted archive through the native
// file dialogs. Each holds the workspace guard until it answers.
#include <filesystem>

#include "common/display_text.hpp"
#include "exports/results_capture.hpp"
#include "main/command_bodies.hpp"
#include "paths/workspace.hpp"
#include "runner/run_figures.hpp"
#include "runner/run_names.hpp"
#include "runner/run_record.hpp"
#include "secure_export/archive_export.hpp"
#include "secure_export/archive_restore.hpp"
#include "secure_export/secret_wipe.hpp"

namespace qorm {

namespace {

// add_archive_filter: the one filter of both archive dialogs.
FileFilter add_archive_filter() {
  return FileFilter{"Encrypted Qorm archive", "qormenc"};
}

// The saved run the page names, checked to lie in the workspace.
Result<std::filesystem::path> saved_run_folder(const std::string& folder) {
  // Resolves the page's name against the workspace root, then checks the result against the same
  // root. Either failure goes back to the page unchanged.
  const std::filesystem::path root = workspace_root();
  auto run = resolve_saved_run_folder(folder, root);
  if (!run) return run.take_error();
  return check_run_in_workspace(*run, root);
}

// Gives a run without a readable record (a legacy run) one, so that its archive restores.
Status ensure_run_record(const std::filesystem::path& run) {
  // A run that already has a readable record returns at once, so no existing record is ever
  // overwritten.
  if (read_run_record(run)) return {};
  const RunNameParts name = parse_run_folder_name(run.filename().native());
  if (!name.mode) return fail("The run type could not be identified.");
  Manifest record;
  record.mode = *name.mode;
  // The finish time comes from the seconds in the folder name when it has them, and otherwise from
  // the current time.
  record.finished_at = name.seconds ? *name.seconds : unix_now();
  record.gui_version = "unknown (legacy run)";
  record.status = RunStatus::legacy;
  record.live_plot = false;
  const RunEndFigures figures = run_end_figures(run, workspace_root());
  record.figures = figures.figures;
  record.data_stamp = figures.data_stamp;
  return write_run_record(run, record);
}

// Compares whole path components, not characters, so "/w/run" does not contain "/w/runs". An empty
// `folder` contains every path. No normalising is done here, which is why the caller passes a
// canonical path.
bool lies_within(const std::filesystem::path& path, const std::filesystem::path& folder) {
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
    if (p == path.end() || *p != *f) return false;
  }
  return true;
}

// The destination with its folder in canonical form, refused inside the run folder.
Result<std::filesystem::path> archive_destination(const std::filesystem::path& chosen,
                                                  const std::filesystem::path& run) {
  const char* outside = "Save the encrypted archive outside the run's data folder.";
  // A bare name such as "x.qormenc" has no parent path, and a path ending in a separator has an
  // empty file name; both are refused.
  if (!chosen.has_parent_path() || chosen.filename().empty()) return fail(outside);
  std::error_code error;
  // canonical fails when the parent does not exist, and that is refused too. Resolving links and
  // ".." first means a path like "run/sub/../x" is still caught inside the run.
  const auto parent = std::filesystem::canonical(chosen.parent_path(), error);
  if (error || lies_within(parent, run)) return fail(outside);
  return parent / chosen.filename();
}

}  // namespace

Result<Json> save_results_command(App& app, CommandArgs& args) {
  // A refused guard answers before any path is resolved or any file is written.
  auto guard = begin_workspace_operation(*app.run_state);
  if (!guard) return guard.take_error();
  auto run = saved_run_folder(args.text("folder"));
  if (!run) return run.take_error();
  const auto& png = args.values().at("png").get_ref<const std::string&>();
  auto saved = save_results_capture(*run, png, args.number("scale"));
  if (!saved) return saved.take_error();
  return saved_results_json(*saved);
}

Result<Json> saved_results_command(App& app, CommandArgs& args) {
  auto guard = begin_workspace_operation(*app.run_state);
  if (!guard) return guard.take_error();
  auto run = saved_run_folder(args.text("folder"));
  if (!run) return run.take_error();
  auto saved = find_saved_results(*run);
  if (!saved) return saved.take_error();
  // Answers null when the run has no saved capture yet; this is not an error.
  if (!*saved) return Json(nullptr);
  return saved_results_json(**saved);
}

Result<Json> export_encrypted_run_command(App& app, CommandArgs& args) {
  // The password is copied and the argument is zeroed before the first early return, so a refused
  // guard or path still leaves no plain copy in `args`.
  const SecretText password(args.text("password"));
  args.wipe("password");
  auto guard = begin_workspace_operation(*app.run_state);
  if (!guard) return guard.take_error();
  const std::filesystem::path root = workspace_root();
  auto run = resolve_saved_run_folder(args.text("folder"), root);
  if (!run) return run.take_error();
  // The record is written before the dialog opens, so the archive always contains one, even when
  // the run is legacy.
  if (Status recorded = ensure_run_record(*run); !recorded) return recorded.take_error();

  const std::string default_name = display_text(run->filename().native()) + ".qormenc";
  auto chosen =
      app.shell.choose_save_file("Export encrypted results", add_archive_filter(), default_name);
  if (!chosen) return chosen.take_error();
  // A cancelled dialog answers null, with no error and nothing written.
  if (!*chosen) return Json(nullptr);
  auto destination = archive_destination(**chosen, *run);
  if (!destination) return destination.take_error();
  if (Status written = write_encrypted_archive(*run, *destination, password.view()); !written) {
    return written.take_error();
  }
  // Answers with the path the user chose, not with the canonicalised destination.
  return Json(display_path(**chosen));
}

Result<Json> import_encrypted_run_command(App& app, CommandArgs& args) {
  const SecretText password(args.text("password"));
  args.wipe("password");
  auto guard = begin_workspace_operation(*app.run_state);
  if (!guard) return guard.take_error();
  auto chosen = app.shell.choose_open_file("Restore encrypted results", add_archive_filter());
  if (!chosen) return chosen.take_error();
  if (!*chosen) return Json(nullptr);
  auto restored = restore_encrypted_archive(**chosen, password.view(), workspace_root());
  if (!restored) return restored.take_error();
  return Json(display_path(*restored));
}

}  // namespace qorm
