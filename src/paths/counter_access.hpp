// The kernel's performance-counter setting: reading its level, whether rights can be asked for,
// and the access record that the system check and the grant answer with.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "common/result.hpp"

namespace qorm {

// The running kernel's setting; tests pass a file of their own wherever a setting path is taken.
inline constexpr const char* perf_paranoid_setting_path = "/proc/sys/kernel/perf_event_paranoid";
// The level that lets an unprivileged process read the memory controller's counters.
inline constexpr std::int64_t counter_access_target = 0;
inline constexpr const char* counter_access_command = "sudo sysctl -w kernel.perf_event_paranoid=0";
// Named in texts as the place to make the setting permanent; never written by the program.
inline constexpr const char* counter_access_persist_path = "/etc/sysctl.d/99-qorm.conf";

struct CounterAccess {
  // The current level, none when it cannot be read.
  std::optional<std::int64_t> value;
  // This level is what keeps the counters out of reach.
  bool blocking = false;
  std::int64_t target = counter_access_target;
  std::string command = counter_access_command;
  std::string persist_path = counter_access_persist_path;
  // The program runs as root, or pkexec can ask for rights.
  bool can_elevate = false;
};

// The level in `setting`: a signed decimal integer once white space is trimmed; none for a file
// that cannot be read, is not UTF-8 or holds anything else.
std::optional<std::int64_t> read_perf_paranoid(
    const std::filesystem::path& setting = perf_paranoid_setting_path);

// The pkexec that would be started: an executable file in an absolute folder of PATH.
std::optional<std::filesystem::path> find_pkexec();
bool pkexec_available();

// The effective user id is 0, or pkexec_available.
bool can_elevate_counter_access();

// The record after a grant: the level read back and no longer above the target, or the text
// that says why not.
Result<CounterAccess> counter_access_status(
    const std::filesystem::path& setting = perf_paranoid_setting_path);

}  // namespace qorm
