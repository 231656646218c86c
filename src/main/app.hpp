// What every command body is given: the desktop, the two shared states and the task runtime.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>

#include "common/shell.hpp"
#include "main/task_runtime.hpp"
#include "runner/run_state.hpp"
#include "setup/setup_state.hpp"

namespace qorm {

// Lives as long as the process; command tasks hold it by reference.
struct App {
  Shell& shell;
  std::shared_ptr<RunState> run_state;
  std::shared_ptr<SetupState> setup_state;
  TaskRuntime& tasks;
  // The configuration folder that holds settings.json and the lock file.
  std::filesystem::path config_dir;
  // Set once an orderly shutdown without a page (a quit signal, no window left) is under way.
  std::shared_ptr<std::atomic<bool>> shutting_down = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace qorm
