// The process-id files in which the benchmark records the traffic generators of a process.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <vector>

namespace qorm {

// TMPDIR when set, else /tmp.
std::filesystem::path process_id_file_folder();

// Reads and deletes every "traffic_gen_pid_{pid}_*.tmp" file in folder and returns the ids they
// hold, ascending and without duplicates. The folder is writable by every user, so only regular
// files (not links) owned by this user count, and only ids above 1 that are not this process.
std::vector<int32_t> take_recorded_process_ids(const std::filesystem::path& folder, pid_t pid);

}  // namespace qorm
