// Running a short child such as `ps` to its end, within a time limit, and collecting its
// standard output.
#pragma once

#include <chrono>
#include <string>

#include "common/result.hpp"
#include "process/child_command.hpp"

namespace qorm {

inline constexpr const char* kShortChildTimedOutText = "The program did not finish in time.";

// Starts the command like start_stoppable_child, reads both streams until they close, reaps the
// child and returns its standard output bytes (standard error is read and dropped). A child
// still running, or still holding its streams open, when `limit` has passed is killed with its
// process group and reaped, and the call fails with kShortChildTimedOutText.
Result<std::string> run_to_completion(const ChildCommand& command, std::chrono::milliseconds limit);

}  // namespace qorm
