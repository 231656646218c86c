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

// How the last step reaches the child's process group.
enum class GroupSignal {
  // Through the child's process descriptor where the kernel can (Linux 6.9 and later), which
  // also reaches the group after the child was reaped; by id otherwise.
  through_descriptor,
  // By id, and only while the child is not reaped: what older kernels always do.
  by_id,
};

struct StopOptions {
  // How long the child may take to end after SIGTERM before the tree is killed.
  std::chrono::milliseconds grace{4000};
  GroupSignal group_signal = GroupSignal::through_descriptor;
};

// Stops the child in the cell and everything it started: its descendants, its process group
// and the traffic generators it recorded in process-id files. A cell holding 0 does nothing.
// Every process is signalled through a descriptor taken when it was found; each `ps` on the way
// may take two seconds at most.
// Safe to call from any thread while another thread owns and waits for the child.
void stop_process_tree(const ProcessIdCell& cell, const StopOptions& options = {});

// The ids of all descendants of pid, found through `ps`; empty when `ps` cannot be run or takes
// longer than two seconds.
std::vector<int32_t> list_descendants(pid_t pid);

// (process id, parent process id) pairs, one per usable line of `ps -o pid=,ppid=` output.
std::vector<std::pair<int32_t, int32_t>> parse_ps_pairs(std::string_view text);

}  // namespace qorm
