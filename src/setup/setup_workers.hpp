// The clone and build workers: each runs on a thread of its own inside the setup guard, turns
// its child's output into "setup:progress" and ends with one "setup:done" or "setup:failed".
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "common/shell.hpp"
#include "setup/setup_state.hpp"

namespace qorm {

// One make run of a build.
struct BuildStage {
  std::string program;
  std::vector<std::string> args;
  std::string label;
  double start = 0.0;
  double end = 0.0;
};

BuildStage build_stage(std::string program, std::vector<std::string> args, std::string label,
                       double start, double end);

// "make --no-print-directory" (Compiling Qorm, 0.01 to 0.74), then the same with "install"
// (Preparing Qorm for this system, 0.76 to 0.99).
std::vector<BuildStage> build_stages();

struct BuildWorkerInput {
  Shell* shell = nullptr;
  std::filesystem::path root;
  std::shared_ptr<SetupState> setup;
  // The configured repository address, whose credentials never reach a failure text.
  std::string address{};
  // For each make run.
  std::chrono::seconds limit{1800};
};

struct CloneWorkerInput {
  Shell* shell = nullptr;
  std::string address;
  std::filesystem::path destination;
  std::filesystem::path config_dir;
  std::shared_ptr<SetupState> setup;
  std::chrono::seconds limit{900};
};

void build_worker(BuildWorkerInput input);
void clone_worker(CloneWorkerInput input);

// Starts the worker on a detached thread. When no thread can be started the setup is ended and
// the error is the operating system's text.
Status start_build_worker(BuildWorkerInput input);
Status start_clone_worker(CloneWorkerInput input);

inline constexpr const char* invalid_download_text =
    "The downloaded folder is not a valid Qorm checkout.";
std::string invalid_download_error();

// The detail of a failed clone: git's last lines with the address's user information removed,
// or "Git did not provide any more detail.".
std::string clone_failure_detail(std::string_view joined_history, std::string_view address);

}  // namespace qorm
