// Starting the desktop's opener program: a child with every standard stream on the null device,
// optionally as another user, that is reaped in the background once it ends.
#include "main/opener_child.hpp"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>

#include "common/os_error.hpp"

namespace qorm {

namespace {

[[noreturn]] void report_and_exit(int report_fd, int error) {
  ssize_t ignored = ::write(report_fd, &error, sizeof error);
  (void)ignored;
  ::_exit(127);
}

// Closes every descriptor from 3 up except `keep` (the start report, closed by exec).
void close_other_descriptors(int keep) {
  const unsigned kept = static_cast<unsigned>(keep);
  const bool below = kept == 3 || ::syscall(SYS_close_range, 3u, kept - 1, 0u) == 0;
  if (below && ::syscall(SYS_close_range, kept + 1, ~0u, 0u) == 0) return;
  long limit = ::sysconf(_SC_OPEN_MAX);
  if (limit < 0 || limit > 1048576) limit = 1048576;
  for (int fd = 3; fd < limit; ++fd) {
    if (fd != keep) ::close(fd);
  }
}

// Between fork and exec: async-signal-safe calls only, everything prepared by the parent.
[[noreturn]] void run_opener(const OpenerLaunch& launch, const char* program, char* const* argv,
                             char* const* envp, int null_fd, int report_fd) {
  for (int stream = 0; stream <= 2; ++stream) {
    if (::dup2(null_fd, stream) != stream) report_and_exit(report_fd, errno);
  }
  close_other_descriptors(report_fd);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  ::sigaction(SIGPIPE, &default_action, nullptr);
  if (launch.identity) {
    // Groups first: once the user id is dropped, the group calls are no longer allowed.
    if (::setgroups(0, nullptr) != 0) report_and_exit(report_fd, errno);
    if (::setgid(launch.identity->second) != 0) report_and_exit(report_fd, errno);
    if (::setuid(launch.identity->first) != 0) report_and_exit(report_fd, errno);
  }
  ::execve(program, argv, envp);
  report_and_exit(report_fd, errno);
}

void wait_for_exactly(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

// Reaps the child once it ends, whenever that is (an opener may stay as long as the browser it
// became), without holding up the caller and without touching any other child.
void watch_child_exit(pid_t pid) {
  try {
    std::thread(wait_for_exactly, pid).detach();
  } catch (const std::system_error&) {
    // No thread to be had: the child stays unreaped until the program ends, which is better
    // than blocking the main thread for as long as the opener runs.
  }
}

// Moves fd above the standard streams, so that placing them cannot overwrite it.
bool lift_above_standard_streams(int& fd) {
  if (fd > 2) return true;
  const int lifted = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (lifted < 0) return false;
  ::close(fd);
  fd = lifted;
  return true;
}

}  // namespace

Result<pid_t> start_opener_child(const OpenerLaunch& launch) {
  const std::string program = launch.program.string();
  std::vector<std::string> argv_storage = launch.argv;
  std::vector<std::string> env_storage = launch.environment;
  std::vector<char*> argv;
  for (auto& word : argv_storage) argv.push_back(word.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& entry : env_storage) envp.push_back(entry.data());
  envp.push_back(nullptr);

  int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null_fd < 0) return fail(last_os_error());
  int report[2] = {-1, -1};
  if (::pipe2(report, O_CLOEXEC) != 0 || !lift_above_standard_streams(null_fd) ||
      !lift_above_standard_streams(report[0]) || !lift_above_standard_streams(report[1])) {
    Error error = fail(last_os_error());
    for (int fd : {null_fd, report[0], report[1]}) {
      if (fd >= 0) ::close(fd);
    }
    return error;
  }

  const pid_t pid = ::fork();
  if (pid == 0) run_opener(launch, program.c_str(), argv.data(), envp.data(), null_fd, report[1]);
  const int fork_error = errno;
  ::close(null_fd);
  ::close(report[1]);
  if (pid < 0) {
    ::close(report[0]);
    return fail(os_error_text(fork_error));
  }

  int child_error = 0;
  ssize_t got;
  do {
    got = ::read(report[0], &child_error, sizeof child_error);
  } while (got < 0 && errno == EINTR);
  ::close(report[0]);
  if (got == static_cast<ssize_t>(sizeof child_error)) {
    // The child ended before exec: reap exactly it, at once.
    wait_for_exactly(pid);
    return fail(os_error_text(child_error));
  }
  watch_child_exit(pid);
  return pid;
}

}  // namespace qorm
