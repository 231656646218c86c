// The clone worker: git clone into the chosen folder with progress from git's own lines, then
// the new checkout is linked and remembered.
#include <system_error>
#include <thread>

#include "common/os_error.hpp"
#include "paths/checkout.hpp"
#include "paths/checkout_link.hpp"
#include "paths/workspace.hpp"
#include "process/child_start.hpp"
#include "setup/clone_progress.hpp"
#include "setup/repository_address.hpp"
#include "setup/setup_child.hpp"
#include "setup/setup_events.hpp"
#include "setup/setup_workers.hpp"

namespace qorm {
namespace {

constexpr std::string_view operation = "clone";
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  if (from.empty()) return text;
  for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) {
    text.replace(at, from.size(), to);
  }
  return text;
}

std::string trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\n\r\f\v");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\n\r\f\v");
  return std::string(text.substr(first, last - first + 1));
}

Result<std::filesystem::path> clone_steps(const CloneWorkerInput& input) {
  Shell& shell = *input.shell;
  emit_setup_progress(shell, operation, "Connecting to the Qorm repository", 0.01);
  CloneProgress progress;
  SetupChildJob job;
  job.command.program = "git";
  job.command.args = {"clone", "--progress", "--", input.address, input.destination.string()};
  job.command.set_env = {{"GIT_TERMINAL_PROMPT", "0"}};
  job.limit = input.limit;
  job.start_failure = [](const std::string& error) {
    return "Qorm could not be downloaded because Git is unavailable: " + error;
  };
  job.on_line = [&](const std::string& line) {
    if (const auto step = progress.advance(line)) {
      emit_setup_progress(shell, operation, step->label, step->value);
    }
  };
  OutputHistory history;
  auto status = run_setup_child(*input.setup, job, history);
  if (!status) return fail(without_repository_credentials(status.error(), input.address));
  if (!exited_successfully(*status)) {
    return fail(
        "Qorm could not be downloaded. If this repository requires access, sign in with your "
        "Git credential manager and try again.\n\n" +
        clone_failure_detail(history.joined(), input.address));
  }
  emit_setup_progress(shell, operation, "Checking the downloaded files", 0.94);
  const auto root = checkout_root_of(input.destination);
  if (!root) return fail(invalid_download_error());
  if (auto linked = link_gui_into_checkout(*root); !linked) return linked.take_error();
  return remember_workspace_root(input.config_dir, *root);
}

}  // namespace

std::string invalid_download_error() {
  return invalid_download_text;
}

std::string clone_failure_detail(std::string_view joined_history, std::string_view address) {
  std::string detail =
      replace_all(std::string(joined_history), address, address_without_user_info(address));
  detail = trimmed(without_repository_credentials(detail, address));
  return detail.empty() ? "Git did not provide any more detail." : detail;
}

void clone_worker(CloneWorkerInput input) {
  auto root = clone_steps(input);
  if (!root) {
    end_setup(*input.setup);
    emit_setup_failed(*input.shell, root.error());
    return;
  }
  emit_setup_progress(*input.shell, operation, "Qorm is ready to compile", 1.0);
  end_setup(*input.setup);
  emit_setup_done(*input.shell, operation, *root);
}

Status start_clone_worker(CloneWorkerInput input) {
  auto setup = input.setup;
  try {
    std::thread(clone_worker, std::move(input)).detach();
  } catch (const std::system_error& error) {
    end_setup(*setup);
    return fail(os_error_text(error.code().value()));
  }
  return {};
}

}  // namespace qorm
