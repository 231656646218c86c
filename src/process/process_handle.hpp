// A process reached through a process descriptor, so that a signal can never reach another
// process that later got the same id; with the facts of /proc that tell a process's origin.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string_view>

namespace qorm {

class ProcessHandle {
 public:
  // Opens the process `pid`; none when it is gone. Where the kernel gives no descriptor (no
  // pidfd_open, no descriptor left) the handle falls back to signals by id.
  static std::optional<ProcessHandle> open(pid_t pid);

  ProcessHandle(ProcessHandle&& other) noexcept;
  ProcessHandle& operator=(ProcessHandle&& other) noexcept;
  ProcessHandle(const ProcessHandle&) = delete;
  ProcessHandle& operator=(const ProcessHandle&) = delete;
  ~ProcessHandle();

  pid_t pid() const { return pid_; }
  bool has_descriptor() const { return pidfd_ >= 0; }
  // 0 or -1 with errno, as kill does.
  int signal(int number) const;
  // The group the process leads, through the descriptor (Linux 6.9 and later). This reaches the
  // group's remaining members even after the process was reaped, and never a later group that
  // reuses the id; fails with EINVAL where the kernel cannot do it or there is no descriptor.
  int signal_group(int number) const;
  // The process still exists (possibly as a zombie).
  bool alive() const { return signal(0) == 0; }

 private:
  ProcessHandle(pid_t pid, int pidfd) : pid_(pid), pidfd_(pidfd) {}
  pid_t pid_ = 0;
  int pidfd_ = -1;
};

// What /proc says about a process: its effective user, its session and when it started (clock
// ticks since boot).
struct ProcessFacts {
  uid_t effective_uid = 0;
  pid_t session = 0;
  uint64_t start_ticks = 0;
};

// The facts of process `pid`, or none when it is gone or /proc cannot tell.
std::optional<ProcessFacts> read_process_facts(pid_t pid);

// The session and start time from the text of /proc/<pid>/stat (fields 6 and 22; the command
// name in parentheses may hold blanks and parentheses of its own).
std::optional<ProcessFacts> parse_process_stat(std::string_view stat);

}  // namespace qorm
