// The build worker: make, then make install, in the checkout, with progress per output line.
#include <system_error>
#include <thread>

#include "common/os_error.hpp"
#include "paths/checkout.hpp"
#include "paths/checkout_link.hpp"
#include "process/child_start.hpp"
#include "setup/repository_address.hpp"
#include "setup/setup_child.hpp"
#include "setup/setup_events.hpp"
#include "setup/setup_workers.hpp"

namespace qorm {
namespace {

constexpr std::string_view operation = "build";
// Each output line moves the bar this share of the way to the stage's end.
constexpr double line_step = 0.035;

std::string failed_build_text(const OutputHistory& history, std::string_view address) {
  const std::string detail = without_repository_credentials(history.joined(), address);
  return "Qorm could not be compiled.\n\n" +
         (detail.empty() ? std::string("The compiler did not provide any more detail.") : detail);
}

Status run_stage(const BuildWorkerInput& input, const BuildStage& stage) {
  Shell& shell = *input.shell;
  emit_setup_progress(shell, operation, stage.label, stage.start);
  double f = stage.start;
  SetupChildJob job;
  job.command.program = stage.program;
  job.command.args = stage.args;
  job.command.working_folder = input.root;
  job.command.set_env = {{"TERM", "dumb"}, {"QORM_GUI_SKIP", "1"}};
  job.limit = input.limit;
  job.start_failure = [&stage](const std::string& error) {
    return "Qorm could not be compiled because " + stage.program +
           " could not be started: " + error;
  };
  job.on_line = [&](const std::string&) {
    f = f + (stage.end - f) * line_step;
    emit_setup_progress(shell, operation, stage.label, std::min(f, stage.end));
  };
  OutputHistory history;
  auto status = run_setup_child(*input.setup, job, history);
  if (!status) return status.take_error();
  if (!exited_successfully(*status)) return fail(failed_build_text(history, input.address));
  emit_setup_progress(shell, operation, stage.label, stage.end);
  return {};
}

Status build_steps(const BuildWorkerInput& input) {
  if (auto linked = link_gui_into_checkout(input.root); !linked) return linked;
  for (const BuildStage& stage : build_stages()) {
    if (auto ran = run_stage(input, stage); !ran) return ran;
  }
  return check_benchmark_binaries(input.root, default_binary_path(input.root));
}

}  // namespace

BuildStage build_stage(std::string program, std::vector<std::string> args, std::string label,
                       double start, double end) {
  return BuildStage{std::move(program), std::move(args), std::move(label), start, end};
}

std::vector<BuildStage> build_stages() {
  return {build_stage("make", {"--no-print-directory"}, "Compiling Qorm", 0.01, 0.74),
          build_stage("make", {"--no-print-directory", "install"}, "Preparing Qorm for this system",
                      0.76, 0.99)};
}

void build_worker(BuildWorkerInput input) {
  Status built = build_steps(input);
  if (!built) {
    end_setup(*input.setup);
    emit_setup_failed(*input.shell, built.error());
    return;
  }
  emit_setup_progress(*input.shell, operation, "Qorm is ready", 1.0);
  end_setup(*input.setup);
  emit_setup_done(*input.shell, operation, input.root);
}

Status start_build_worker(BuildWorkerInput input) {
  auto setup = input.setup;
  try {
    std::thread(build_worker, std::move(input)).detach();
  } catch (const std::system_error& error) {
    end_setup(*setup);
    return fail(os_error_text(error.code().value()));
  }
  return {};
}

}  // namespace qorm
