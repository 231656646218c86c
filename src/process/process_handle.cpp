// A process reached through a process descriptor, and the facts of /proc about it.
#include "process/process_handle.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <string>
#include <utility>
#include <vector>

namespace qorm {
namespace {

// PIDFD_SIGNAL_PROCESS_GROUP of Linux 6.9, absent from older kernel headers.
constexpr unsigned kSignalProcessGroup = 1u << 2;

// Reads the file in 4 KiB chunks and stops once more than 65536 bytes have arrived, so the text
// can end up to one chunk past that. It returns none when the open or any read fails, so a process
// that vanished mid-read looks the same as an unreadable one.
std::optional<std::string> read_small_proc_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (got == 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
    if (text.size() > 65536) break;  // /proc/<pid>/status is a few KiB
  }
  ::close(fd);
  return text;
}

// Accepts only text that is a number in full: "12" gives 12, while "12x", an empty string or a
// value past Number's range give none.
template <typename Number>
std::optional<Number> parse_number(std::string_view text) {
  Number value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The effective user id from the "Uid:" line of /proc/<pid>/status (real, effective, ...).
std::optional<uid_t> effective_uid_of(std::string_view status) {
  std::size_t at = 0;
  while (at < status.size()) {
    std::size_t end = status.find('\n', at);
    if (end == std::string_view::npos) end = status.size();
    std::string_view line = status.substr(at, end - at);
    at = end + 1;
    if (!line.starts_with("Uid:")) continue;
    std::vector<std::string_view> fields;
    // Fields begin after the four letters of "Uid:" and split at tabs or spaces, with runs of
    // blanks skipped. For example, "Uid:\t1000\t1001\t1000\t1000" gives fields[1] = "1001", the
    // effective id. Only the first "Uid:" line is used.
    std::size_t start = 4;
    for (std::size_t i = 4; i <= line.size(); ++i) {
      if (i == line.size() || line[i] == '\t' || line[i] == ' ') {
        if (i > start) fields.push_back(line.substr(start, i - start));
        start = i + 1;
      }
    }
    if (fields.size() < 2) return std::nullopt;
    return parse_number<uid_t>(fields[1]);
  }
  return std::nullopt;
}

}  // namespace

std::optional<ProcessHandle> ProcessHandle::open(pid_t pid) {
  // Zero and negative ids are refused, since the fallback kill would read them as a process group
  // or as every process.
  if (pid <= 0) return std::nullopt;
  // A process descriptor is always close-on-exec.
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0u));
  // Only ESRCH means the process is gone. Any other failure keeps a handle with pidfd -1, whose
  // signal falls back to kill by id.
  if (pidfd < 0 && errno == ESRCH) return std::nullopt;
  return ProcessHandle(pid, pidfd);
}

// The moved-from handle keeps pid 0 and no descriptor, so its destructor closes nothing.
ProcessHandle::ProcessHandle(ProcessHandle&& other) noexcept
    : pid_(std::exchange(other.pid_, 0)), pidfd_(std::exchange(other.pidfd_, -1)) {}

ProcessHandle& ProcessHandle::operator=(ProcessHandle&& other) noexcept {
  if (this != &other) {
    // This handle's own descriptor is closed before it takes over the other's, so it is not
    // leaked.
    if (pidfd_ >= 0) ::close(pidfd_);
    pid_ = std::exchange(other.pid_, 0);
    pidfd_ = std::exchange(other.pidfd_, -1);
  }
  return *this;
}

ProcessHandle::~ProcessHandle() {
  if (pidfd_ >= 0) ::close(pidfd_);
}

int ProcessHandle::signal(int number) const {
  if (pidfd_ >= 0) {
    // With a descriptor, the signal reaches only the process it was opened on, never a later
    // process that reuses the id.
    return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd_, number, nullptr, 0u));
  }
  return ::kill(pid_, number);
}

int ProcessHandle::signal_group(int number) const {
  if (pidfd_ < 0) {
    // With no descriptor, the call fails at once and there is no fallback to a kill by group id.
    errno = EINVAL;
    return -1;
  }
  return static_cast<int>(
      ::syscall(SYS_pidfd_send_signal, pidfd_, number, nullptr, kSignalProcessGroup));
}

std::optional<ProcessFacts> parse_process_stat(std::string_view stat) {
  // The last ')' ends the command name, which may hold ')' or blanks itself. In "42 (a) b) S 1",
  // the text after it yields "S" first, which is field 3.
  const std::size_t close = stat.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  // Fields from the third (state) on, split at blanks.
  std::vector<std::string_view> fields;
  std::size_t start = close + 1;
  for (std::size_t i = close + 1; i <= stat.size(); ++i) {
    if (i == stat.size() || stat[i] == ' ' || stat[i] == '\n') {
      if (i > start) fields.push_back(stat.substr(start, i - start));
      start = i + 1;
    }
  }
  // Field n of the line is fields[n - 3].
  if (fields.size() < 20) return std::nullopt;
  // fields[3] is field 6 (the session) and fields[19] is field 22 (the start time), and each must
  // parse in full.
  const auto session = parse_number<pid_t>(fields[6 - 3]);
  const auto start_ticks = parse_number<uint64_t>(fields[22 - 3]);
  if (!session || !start_ticks) return std::nullopt;
  ProcessFacts facts;
  facts.session = *session;
  facts.start_ticks = *start_ticks;
  return facts;
}

std::optional<ProcessFacts> read_process_facts(pid_t pid) {
  if (pid <= 0) return std::nullopt;
  const std::string folder = "/proc/" + std::to_string(pid);
  const auto stat = read_small_proc_file(folder + "/stat");
  const auto status = read_small_proc_file(folder + "/status");
  // The facts are returned only when both files can be read and both the stat fields and the Uid
  // line parse.
  if (!stat || !status) return std::nullopt;
  auto facts = parse_process_stat(*stat);
  const auto uid = effective_uid_of(*status);
  if (!facts || !uid) return std::nullopt;
  facts->effective_uid = *uid;
  return facts;
}

}  // namespace qorm
