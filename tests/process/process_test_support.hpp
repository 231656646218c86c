// Shared pieces of the child-process tests: private temporary folders and process checks.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "support/scoped_env.hpp"
#include "support/temp_folder.hpp"

namespace qorm::testing {

// A private folder that is removed again; TMPDIR points to it for the test's lifetime, so that
// process-id files are planted and read there and never in the shared /tmp.
class PrivateTmpdir {
 public:
  const std::filesystem::path& path() const { return folder_.path(); }

 private:
  TempFolder folder_;
  ScopedEnv tmpdir_{"TMPDIR", folder_.path().string()};
};

// The state letter of /proc/<pid>/stat, or nothing when the process is gone.
inline std::optional<char> process_state(pid_t pid) {
  std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
  std::size_t close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size()) return std::nullopt;
  return stat[close + 2];
}

// Gone, or a zombie whose parent (possibly init) has not reaped it yet.
inline bool process_ended(pid_t pid) {
  std::optional<char> state = process_state(pid);
  return !state || *state == 'Z' || *state == 'X';
}

inline bool wait_until(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Reads a process id that a child script writes into a file once it is ready.
inline pid_t wait_for_recorded_pid(const std::filesystem::path& file) {
  pid_t pid = 0;
  wait_until([&] {
    std::string text = read_text(file);
    if (text.empty() || text.back() != '\n') return false;
    pid = static_cast<pid_t>(std::stol(text));
    return true;
  });
  return pid;
}

inline std::chrono::milliseconds elapsed_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               start);
}

}  // namespace qorm::testing
