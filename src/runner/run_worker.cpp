// The run worker: one thread per run that drives the pipeline and then settles the run, either
// deleting its folder (cancelled, output discarded) or completing its record.
#include "runner/run_worker.hpp"

#include <algorithm>
#include <system_error>

#include "common/display_text.hpp"
#include "common/os_error.hpp"
#include "exports/export_step.hpp"
#include "live/text_rules.hpp"
#include "process/child_start.hpp"
#include "process/timed_run.hpp"
#include "runner/live_curves.hpp"
#include "runner/phase_runner.hpp"
#include "runner/quick_run.hpp"
#include "runner/run_control.hpp"
#include "runner/run_events.hpp"
#include "runner/run_figures.hpp"
#include "runner/run_names.hpp"

namespace qorm {

namespace {

constexpr std::string_view full_run_stage =
    "Measuring bandwidth and latency across every read/write mix";

// Deletes the folder of a run whose output was discarded; tells the page when that fails.
void delete_run_folder(Shell& shell, const std::filesystem::path& folder) {
  std::error_code error;
  (void)std::filesystem::symlink_status(folder, error);
  if (error) return;  // already gone, with the checkout perhaps
  std::filesystem::remove_all(folder, error);
  if (!error) return;
  shell.emit("run:cleanup-failed", Json("The incomplete data in " + display_path(folder) +
                                        " could not be deleted: " + os_error_text(error.value())));
}

void complete_run_record(const std::filesystem::path& folder, const std::filesystem::path& root,
                         bool succeeded, bool cancelled) {
  auto record = read_run_record(folder);
  if (!record) return;  // the folder or the checkout is gone
  record->status = cancelled   ? RunStatus::cancelled
                   : succeeded ? RunStatus::completed
                               : RunStatus::failed;
  record->completed = succeeded && !cancelled;
  record->finished_at = unix_now();
  const auto end = run_end_figures(folder, root);
  record->figures = end.figures;
  record->data_stamp = end.data_stamp;
  (void)write_run_record(folder, *record);  // a record left "running" is swept at the next start
}

}  // namespace

void read_offered_options(RunContext& context, std::string_view help_text) {
  const std::string text = display_text(help_text);
  const auto words = split_white_space(text);
  const auto offers = [&](std::string_view option) {
    return std::find(words.begin(), words.end(), option) != words.end();
  };
  context.add_profile = offers("--profile") && !offers("--no-profile");
  context.multiseq = offers("--multiseq");
}

bool run_benchmark_pipeline(RunContext& context, RunMode mode, std::optional<RunTier> tier,
                            bool live_plot, const std::filesystem::path& program,
                            const std::filesystem::path& run_folder) {
  Shell& shell = *context.shell;

  ChildCommand probe;
  probe.program = program.native();
  probe.args = {"--help"};
  probe.working_folder = context.root;
  const auto help = run_with_timeout(probe, static_cast<int>(context.limits.probe_timeout.count()));
  if (!help) {
    emit_run_failed(shell, "Could not check the Qorm installation: " + help.error());
    return false;
  }
  if (!exited_successfully(help->status)) {
    emit_run_failed(shell,
                    "Qorm could not report its supported options. Recompile the selected "
                    "installation and try again.");
    return false;
  }
  read_offered_options(context, help->stdout_bytes);
  if (context.state->cancel->load()) return false;

  shell.emit("run:plan", run_plan_json(run_plan_for(mode, tier)));
  LiveCurvesThread live_curves;  // joined on every way out, before the export step
  if (live_plot) {
    // Checked before any phase starts, so a refusal leaves no benchmark behind.
    const auto started =
        live_curves.start(shell, run_folder,
                          mode == RunMode::full ? context.limits.live_interval_full
                                                : context.limits.live_interval_quick);
    if (!started) {
      if (!context.state->cancel->load()) {
        emit_run_failed(shell, "Could not start the benchmark: " + started.error());
      }
      return false;
    }
  }

  bool measured = false;
  if (mode == RunMode::full) {
    context.progress_base = 0.0;
    context.progress_span = measurement_fraction;
    auto args = multiseq_folder_args(run_folder);
    args.push_back("--tier=" + std::string(run_tier_name(tier.value_or(RunTier::standard))));
    measured = run_benchmark_phase(context, full_run_stage, program, args);
  } else {
    measured = run_quick_sequence(context, program, run_folder);
  }
  live_curves.stop();
  if (!measured || context.state->cancel->load()) return false;

  raise_last_fraction(context, std::max(context.last_fraction, 0.97));
  emit_run_progress(shell, RunProgress{context.last_fraction, "", std::nullopt});
  emit_run_stage(shell,
                 mode == RunMode::full ? "Drawing your bandwidth-latency curves"
                                       : "Putting your results together",
                 "Almost there", false);
  if (export_run_results(*context.state->cancel, mode == RunMode::full, run_folder,
                         context.limits.export_budget) == ExportEnd::cancelled) {
    return false;
  }
  set_run_progress(context, "", 0.995);
  return true;
}

void run_worker(RunJob job) {
  RunContext context;
  context.shell = job.shell;
  context.root = job.root;
  context.state = job.state;
  context.limits = job.limits;

  const bool succeeded = run_benchmark_pipeline(context, job.mode, job.tier, job.live_plot,
                                                job.program, job.run_folder);

  RunState& state = *job.state;
  const auto settle = settle_run_decision(state, job.run_folder);
  if (settle.discard) {
    delete_run_folder(*job.shell, job.run_folder);
  } else {
    complete_run_record(job.run_folder, job.root, succeeded, settle.cancelled);
  }
  clear_run_folder_if(state.discard_folder, job.run_folder);
  clear_run_folder_if(state.run_folder, job.run_folder);
  state.running->store(false);

  // The settle decision, not the flag as it stands now: a cancel arriving after the record was
  // completed must not hide the run's end from the page.
  if (succeeded && !settle.cancelled) {
    Json done = Json::object();
    done["folder"] = display_path(job.run_folder);
    done["mode"] = run_mode_name(job.mode);
    job.shell->emit("run:done", done);
  }
}

}  // namespace qorm
