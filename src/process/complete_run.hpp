// Running a short child such as `ps` to its end and collecting its standard output.
#pragma once

#include <string>

#include "common/result.hpp"
#include "process/child_command.hpp"

namespace qorm {

// Starts the command like start_stoppable_child, reads both streams until they close, reaps the
// child and returns its standard output bytes (standard error is read and dropped). No time limit.
Result<std::string> run_to_completion(const ChildCommand& command);

}  // namespace qorm
