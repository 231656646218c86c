// Stopping a child together with every process it started.
#include "process/process_tree.hpp"

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <thread>

#include "common/display_text.hpp"
#include "process/complete_run.hpp"
#include "process/decimal_id.hpp"
#include "process/pid_files.hpp"

namespace qorm {
namespace {

using Clock = std::chrono::steady_clock;

// PIDFD_SIGNAL_PROCESS_GROUP of Linux 6.9, absent from older kernel headers.
constexpr unsigned kSignalProcessGroup = 1u << 2;

// The stopped child, reached through a process descriptor where the kernel has them, so that
// signals sent to it can never reach another process that later got the same id.
struct ChildTarget {
  pid_t pid = 0;
  int pidfd = -1;

  int signal(int number) const {
    if (pidfd >= 0) {
      return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, number, nullptr, 0u));
    }
    return ::kill(pid, number);
  }

  // The group that the child leads. Through the descriptor this reaches the group's remaining
  // members even after the child was reaped, and never a later group that reuses the id; fails
  // with EINVAL where the kernel cannot do that.
  int signal_group(int number) const {
    if (pidfd < 0) {
      errno = EINVAL;
      return -1;
    }
    return static_cast<int>(
        ::syscall(SYS_pidfd_send_signal, pidfd, number, nullptr, kSignalProcessGroup));
  }
};

// Opens the child named by the cell, or nothing when the cell is empty or the child was reaped.
std::optional<ChildTarget> open_child(const ProcessIdCell& cell) {
  if (!cell) return std::nullopt;
  uint32_t id = cell->load();
  if (id == 0) return std::nullopt;
  ChildTarget target;
  target.pid = static_cast<pid_t>(id);
  // A process descriptor is always close-on-exec.
  target.pidfd = static_cast<int>(::syscall(SYS_pidfd_open, target.pid, 0u));
  // Gone already: reaped by its owner. Other failures (an old kernel, no descriptor left) fall
  // back to signals by id.
  if (target.pidfd < 0 && errno == ESRCH) return std::nullopt;
  // The owner empties the cell before reaping, so an unchanged cell after the open means the
  // descriptor refers to our child.
  if (cell->load() != id) {
    if (target.pidfd >= 0) ::close(target.pidfd);
    return std::nullopt;
  }
  return target;
}

bool is_zombie(pid_t pid) {
  ChildCommand ps{"ps", {"-o", "state=", "-p", std::to_string(pid)}, {}, {}, {}};
  Result<std::string> output = run_to_completion(ps);
  if (!output) return false;
  std::string state = display_text(*output);
  std::size_t start = state.find_first_not_of(" \t\r\n");
  return start != std::string::npos && state[start] == 'Z';
}

void wait_for_exit(const ChildTarget& child, std::chrono::milliseconds grace) {
  const auto deadline = Clock::now() + grace;
  while (child.signal(0) == 0) {
    if (is_zombie(child.pid)) return;
    if (Clock::now() >= deadline) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// A recorded id counts only when it is part of what the child started: a member of its session
// or one of its descendants. The files sit in a folder every user can write.
bool belongs_to_child(int32_t id, pid_t child, const std::vector<int32_t>& descendants) {
  if (::getsid(id) == child) return true;
  return std::find(descendants.begin(), descendants.end(), id) != descendants.end();
}

std::size_t utf8_space_length(std::string_view text, std::size_t at) {
  unsigned char c = static_cast<unsigned char>(text[at]);
  if (c == ' ' || (c >= 0x09 && c <= 0x0d)) return 1;
  auto next = [&](std::size_t i) {
    return at + i < text.size() ? static_cast<unsigned char>(text[at + i]) : 0;
  };
  if (c == 0xc2 && (next(1) == 0x85 || next(1) == 0xa0)) return 2;
  if (c == 0xe1 && next(1) == 0x9a && next(2) == 0x80) return 3;  // U+1680
  if (c == 0xe2 && next(1) == 0x80 &&
      (next(2) <= 0x8a || next(2) == 0xa8 || next(2) == 0xa9 || next(2) == 0xaf)) {
    return next(2) >= 0x80 ? 3 : 0;  // U+2000..U+200A, U+2028, U+2029, U+202F
  }
  if (c == 0xe2 && next(1) == 0x81 && next(2) == 0x9f) return 3;  // U+205F
  if (c == 0xe3 && next(1) == 0x80 && next(2) == 0x80) return 3;  // U+3000
  return 0;
}

std::vector<std::string_view> split_at_spaces(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t start = 0, at = 0;
  while (at < line.size()) {
    std::size_t space = utf8_space_length(line, at);
    if (space == 0) {
      ++at;
      continue;
    }
    if (at > start) fields.push_back(line.substr(start, at - start));
    at += space;
    start = at;
  }
  if (at > start) fields.push_back(line.substr(start, at - start));
  return fields;
}

}  // namespace

std::vector<std::pair<int32_t, int32_t>> parse_ps_pairs(std::string_view text) {
  std::vector<std::pair<int32_t, int32_t>> pairs;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    std::vector<std::string_view> fields = split_at_spaces(line);
    if (fields.size() < 2) continue;
    std::optional<int32_t> pid = parse_decimal_id(fields[0]);
    std::optional<int32_t> parent = parse_decimal_id(fields[1]);
    if (pid && parent) pairs.emplace_back(*pid, *parent);
  }
  return pairs;
}

std::vector<int32_t> list_descendants(pid_t pid) {
  std::vector<int32_t> found;
  Result<std::string> output = run_to_completion({"ps", {"-axo", "pid=,ppid="}, {}, {}, {}});
  if (!output) return found;
  const auto pairs = parse_ps_pairs(display_text(*output));
  std::vector<int32_t> stack{static_cast<int32_t>(pid)};
  while (!stack.empty()) {
    int32_t parent = stack.back();
    stack.pop_back();
    for (const auto& [child, child_parent] : pairs) {
      if (child_parent != parent) continue;
      if (std::find(found.begin(), found.end(), child) != found.end()) continue;
      found.push_back(child);
      stack.push_back(child);
    }
  }
  return found;
}

void stop_process_tree(const ProcessIdCell& cell, const StopOptions& options) {
  std::optional<ChildTarget> child = open_child(cell);
  if (!child) return;
  const pid_t pid = child->pid;

  std::vector<int32_t> first = list_descendants(pid);
  std::vector<int32_t> recorded = take_recorded_process_ids(process_id_file_folder(), pid);

  child->signal(SIGTERM);
  wait_for_exit(*child, options.grace);

  for (int32_t id : recorded) {
    if (!belongs_to_child(id, pid, first)) continue;
    ::kill(-id, SIGKILL);
    ::kill(id, SIGKILL);
  }

  // Once its owner has reaped the child, its id may name another process: a listing taken then
  // is not used. (The child's own descendants were re-parented when it ended anyway.)
  std::vector<int32_t> all = list_descendants(pid);
  if (child->signal(0) != 0) all.clear();
  all.insert(all.end(), first.begin(), first.end());
  std::sort(all.begin(), all.end());
  all.erase(std::unique(all.begin(), all.end()), all.end());
  for (auto id = all.rbegin(); id != all.rend(); ++id) {
    if (*id > 1) ::kill(*id, SIGKILL);
  }

  // The child leads its own process group, which also holds grandchildren that were re-parented
  // and so missed by both snapshots.
  if (child->signal_group(SIGKILL) != 0 && errno == EINVAL) {
    // Kernels before 6.9 cannot signal a group through the descriptor. A full cell means the
    // child is not reaped, so the group id is still ours.
    uint32_t still = cell->load();
    if (still != 0) ::kill(-static_cast<pid_t>(still), SIGKILL);
  }
  if (child->pidfd >= 0) ::close(child->pidfd);
}

}  // namespace qorm
