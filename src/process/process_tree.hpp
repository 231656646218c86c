// Stopping a child together with every process it started.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "process/process_id_cell.hpp"

namespace qorm {

struct StopOptions {
  // How long the child may take to end after SIGTERM before the tree is killed.
  std::chrono::milliseconds grace{4000};
};

// Stops the child in the cell and everything it started: its descendants, its process group
// and the traffic generators it recorded in process-id files. A cell holding 0 does nothing.
// Safe to call from any thread while another thread owns and waits for the child.
void stop_process_tree(const ProcessIdCell& cell, const StopOptions& options = {});

// The ids of all descendants of pid, found through `ps`; empty when `ps` cannot be run.
std::vector<int32_t> list_descendants(pid_t pid);

// (process id, parent process id) pairs, one per usable line of `ps -o pid=,ppid=` output.
std::vector<std::pair<int32_t, int32_t>> parse_ps_pairs(std::string_view text);

}  // namespace qorm
