// The window-free part of start-up: the configuration folder, the single-instance lock, the
// remembered checkout, the two shared states and the sweep of runs an earlier process left.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "common/result.hpp"
#include "runner/run_state.hpp"
#include "setup/setup_state.hpp"

namespace qorm {

inline constexpr const char* lock_file_name = "qorm-gui.lock";
inline constexpr const char* already_open_text = "Qorm is already open. Use the existing window.";

struct StartupState {
  // The locked "qorm-gui.lock"; kept open until the process ends, so the lock ends with it.
  int lock_fd = -1;
  std::shared_ptr<RunState> run_state;
  std::shared_ptr<SetupState> setup_state;
};

// Creates `config_dir` with its parents, takes the lock, restores the remembered checkout from
// settings.json, creates the shared states and marks unfinished runs of the checkout as
// interrupted. Fails with the operating system's text or the already-open text.
Result<StartupState> start_up(const std::filesystem::path& config_dir);

// Takes the exclusive lock on the open lock file `fd` without waiting. Fails with the
// already-open text when another process holds it, and with the system's text for any other
// failure.
Status take_instance_lock(int fd);

// The report of a failed start-up hook as written to standard error before the process ends.
std::string startup_failure_report(const std::string& error);

}  // namespace qorm
