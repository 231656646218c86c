// Starting a benchmark run: under the workspace guard, check the checkout, reserve the run
// folder, write the first record, raise the run flags and start the worker thread.
#include "runner/run_start.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>
#include <thread>

#include "common/app_identity.hpp"
#include "common/display_text.hpp"
#include "common/os_error.hpp"
#include "live/text_rules.hpp"
#include "paths/checkout.hpp"
#include "paths/workspace.hpp"
#include "process/child_start.hpp"
#include "process/timed_run.hpp"
#include "runner/run_limits.hpp"
#include "runner/run_names.hpp"
#include "runner/run_record.hpp"
#include "runner/run_worker.hpp"

namespace qorm {

namespace {

// Absolute but not canonical: a relative QORM_ROOT or QORM_BINARY must not point the benchmark,
// which runs inside the checkout, at a folder relative to the checkout.
std::filesystem::path absolute_path(const std::filesystem::path& path) {
  std::error_code error;
  auto absolute = std::filesystem::absolute(path, error);
  // On failure the path is used as given.
  return error ? path : absolute;
}

}  // namespace

Result<std::filesystem::path> reserve_run_folder(const std::filesystem::path& root,
                                                 const std::string& name) {
  // Tries name, then name_1 to name_999, so 1000 names in all. mkdir either creates the folder or
  // fails, which lets EEXIST mean "taken, try the next" even against a concurrent start. With "x"
  // and "x_1" present, the result is root/x_2. Any other error stops at once.
  for (int suffix = 0; suffix <= max_folder_suffix; ++suffix) {
    const auto folder = root / (suffix == 0 ? name : name + "_" + std::to_string(suffix));
    if (::mkdir(folder.c_str(), 0700) == 0) return folder;
    if (errno != EEXIST) return fail("Could not create the results folder: " + last_os_error());
  }
  return fail("Could not reserve a unique results folder.");
}

std::optional<std::string> checkout_revision(const std::filesystem::path& root,
                                             std::chrono::seconds limit) {
  ChildCommand git;
  git.program = "git";
  git.args = {"rev-parse", "HEAD"};
  git.working_folder = root;
  // A failed start, a timeout or a non-zero exit from git gives none. Stdout is trimmed, so the
  // trailing line feed is dropped.
  const auto output = run_with_timeout(git, static_cast<int>(limit.count()));
  if (!output || !exited_successfully(output->status)) return std::nullopt;
  return std::string(trim_white_space(display_text(output->stdout_bytes)));
}

std::string run_platform() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#else
  return "linux-unknown";
#endif
}

Result<std::string> start_benchmark_run(Shell& shell, const std::shared_ptr<RunState>& state,
                                        RunMode mode, std::optional<RunTier> tier, bool live_plot,
                                        const std::optional<std::string>& stamp) {
  // The guard is taken first, so no other guarded command can change the checkout while the
  // binaries are checked and the folder is reserved. It refuses at once while a run or setup is
  // active.
  auto guard = begin_workspace_operation(*state);
  if (!guard) return guard.take_error();
  const RunLimits limits = run_limits();

  const auto root = absolute_path(workspace_root());
  const auto program = absolute_path(qorm_binary_path());
  if (auto checked = check_benchmark_binaries(root, program); !checked) {
    return checked.take_error();
  }

  auto reserved = reserve_run_folder(root, new_run_folder_name(mode, stamp));
  if (!reserved) return reserved.take_error();
  const std::filesystem::path folder = *reserved;

  Manifest record;
  record.mode = mode;
  record.tier = tier;
  // 0 until the worker completes the record.
  record.finished_at = 0;
  record.gui_version = std::string(app_version);
  record.status = RunStatus::running;
  record.started_at = unix_now();
  record.live_plot = live_plot;
  record.benchmark_binary = display_path(program);
  record.platform = run_platform();
  // A checkout that git cannot read still starts; the revision is then written as null.
  record.checkout_revision = checkout_revision(root, limits.probe_timeout);
  // The record exists before the running flag is raised. A process that dies after this point
  // leaves a "running" record that mark_interrupted_runs later turns into "interrupted".
  if (auto written = write_run_record(folder, record); !written) {
    // Nothing of the run exists yet: leave no empty folder behind.
    std::error_code ignored;
    std::filesystem::remove(folder, ignored);
    return written.take_error();
  }

  // The flags left by an earlier run are cleared before running goes up. The guard is released
  // only afterwards: from then on begin_workspace_operation refuses because running is true, so no
  // guarded command can slip in between.
  state->cancel->store(false);
  state->discard_output.store(false);
  state->running->store(true);
  state->run_folder.store(folder);
  guard->release();

  RunJob job{&shell, state, root, mode, live_plot, tier, program, folder, limits};
  try {
    // The detached worker owns its job, and the shared state pointer keeps RunState alive for it.
    std::thread(run_worker, std::move(job)).detach();
  } catch (const std::system_error& error) {
    // clear_if empties the slot only while it still holds this run's folder.
    state->run_folder.clear_if(folder);
    state->running->store(false);
    return fail("Could not start the benchmark run: " + os_error_text(error.code().value()));
  }
  return display_path(folder);
}

}  // namespace qorm
