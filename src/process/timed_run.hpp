// Running a child to completion under a time limit while capturing its output.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "common/result.hpp"
#include "process/child_command.hpp"
#include "process/child_start.hpp"
#include "process/process_tree.hpp"

namespace qorm {

inline constexpr const char* kTimedOutText =
    "The operation timed out. Try again after checking the local tools.";
inline constexpr const char* kOutputKeptOpenText = "A child process kept its output open.";

struct ChildOutput {
  // The newest 1 MiB of each stream, as bytes.
  std::string stdout_bytes;
  std::string stderr_bytes;
  // The wait status; read it with exited_successfully, exit_code and terminating_signal.
  int status = 0;
};

struct TimedRunOptions {
  // How long each output stream may stay open after the child has exited.
  std::chrono::milliseconds output_wait{2000};
  StopOptions stop;
  // Told the child's cell once it runs, so that another thread can stop it meanwhile.
  std::function<void(const ProcessIdCell&)> on_started;
};

// Runs the command (standard input at the null device, output piped, own session) and blocks
// until it exits or the limit passes. A start failure is the operating system's error text.
Result<ChildOutput> run_with_timeout(const ChildCommand& command, int seconds,
                                     const TimedRunOptions& options = {});

}  // namespace qorm
