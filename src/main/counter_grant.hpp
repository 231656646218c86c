// Lowering the kernel's performance-counter setting to 0: directly as root, else through pkexec
// and the system's sysctl tool.
#pragma once

#include <filesystem>
#include <vector>

#include "common/result.hpp"
#include "paths/counter_access.hpp"

namespace qorm {

// Where the grant writes and what it runs; the defaults are the machine's own.
struct CounterGrantSetup {
  std::filesystem::path setting = perf_paranoid_setting_path;
  // The sysctl tool: the first of these that is a regular file.
  std::vector<std::filesystem::path> sysctl_candidates = {"/usr/sbin/sysctl", "/sbin/sysctl"};
  int time_limit_seconds = 120;
};

// The access record after the change, or the text that says why nothing changed. Blocks while
// pkexec asks the user (up to the time limit). Takes no workspace guard: the caller holds it.
Result<CounterAccess> grant_counter_access(const CounterGrantSetup& setup = {});

}  // namespace qorm
