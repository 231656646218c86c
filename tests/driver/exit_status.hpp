// How a driver process ended, as a text a test can compare: a driver killed by a signal must
// never pass for one that exited normally.
#pragma once

#include <sys/wait.h>

#include <string>

namespace qorm::testing {

// "exit N" for a normal exit, "signal N" for a driver killed by a signal, else "status N".
inline std::string how_it_ended(int status) {
  if (WIFEXITED(status)) return "exit " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
  return "status " + std::to_string(status);
}

}  // namespace qorm::testing
