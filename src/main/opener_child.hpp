// Starting the desktop's opener program: a child with every standard stream on the null device,
// optionally as another user, that is reaped in the background once it ends.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"

namespace qorm {

struct OpenerLaunch {
  // Absolute path of the program file.
  std::filesystem::path program;
  // Including the program name as the first word.
  std::vector<std::string> argv;
  // "NAME=value" entries, the child's whole environment.
  std::vector<std::string> environment;
  // When set, the child drops to this user and group (no supplementary groups) before exec.
  std::optional<std::pair<uid_t, gid_t>> identity;
};

// Starts the child and returns its id once the program runs. Descriptors 0 to 2 are the null
// device and no other descriptor is open in it. A failed start (program missing, a failing
// identity change) is that call's operating-system error text. The child is reaped when it
// ends, through a watch on exactly its id; the caller never waits for it.
Result<pid_t> start_opener_child(const OpenerLaunch& launch);

}  // namespace qorm
