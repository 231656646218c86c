// Starting a child that can be stopped as a tree, and waiting for it.
#include "process/child_start.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "common/os_error.hpp"

extern char** environ;

namespace qorm {
namespace {

// Everything the child needs, prepared before fork: after fork in a threaded program the child
// may only make async-signal-safe calls, so no allocation happens there.
struct ExecPlan {
  std::vector<std::string> candidates;  // paths tried in order, as execvpe would
  std::vector<std::string> argv_storage;
  std::vector<std::string> env_storage;
  std::vector<char*> argv;
  std::vector<char*> envp;
  std::string working_folder;
  bool change_folder = false;
};

std::string_view env_name(std::string_view entry) {
  return entry.substr(0, entry.find('='));
}

std::vector<std::string> child_environment(const ChildCommand& command) {
  std::vector<std::string> result;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    std::string_view name = env_name(text);
    bool dropped = false;
    for (const auto& unset : command.unset_env) dropped = dropped || name == unset;
    for (const auto& [set_name, value] : command.set_env) dropped = dropped || name == set_name;
    if (!dropped) result.emplace_back(text);
  }
  for (const auto& [name, value] : command.set_env) result.push_back(name + "=" + value);
  return result;
}

std::vector<std::string> program_candidates(const std::string& program,
                                            const std::vector<std::string>& environment) {
  if (program.find('/') != std::string::npos) return {program};
  std::string search = "/usr/local/bin:/usr/bin:/bin";
  for (const auto& entry : environment) {
    if (env_name(entry) == "PATH") search = entry.substr(5);
  }
  std::vector<std::string> result;
  std::size_t start = 0;
  while (true) {
    std::size_t end = search.find(':', start);
    std::string folder = search.substr(start, end == std::string::npos ? end : end - start);
    // An empty entry names the working folder.
    result.push_back(folder.empty() ? program : folder + "/" + program);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return result;
}

ExecPlan plan_exec(const ChildCommand& command) {
  ExecPlan plan;
  plan.env_storage = child_environment(command);
  plan.candidates = program_candidates(command.program, plan.env_storage);
  plan.argv_storage.push_back(command.program);
  plan.argv_storage.insert(plan.argv_storage.end(), command.args.begin(), command.args.end());
  for (auto& arg : plan.argv_storage) plan.argv.push_back(arg.data());
  plan.argv.push_back(nullptr);
  for (auto& entry : plan.env_storage) plan.envp.push_back(entry.data());
  plan.envp.push_back(nullptr);
  if (command.working_folder) {
    plan.change_folder = true;
    plan.working_folder = command.working_folder->string();
  }
  return plan;
}

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Keeps fd clear of 0..2, so that placing the standard streams cannot overwrite it.
bool lift_above_standard_streams(int& fd) {
  if (fd > 2) return true;
  int lifted = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (lifted < 0) return false;
  ::close(fd);
  fd = lifted;
  return true;
}

[[noreturn]] void report_and_exit(int report_fd, int error) {
  ssize_t ignored = ::write(report_fd, &error, sizeof error);
  (void)ignored;
  ::_exit(127);
}

// Closes every descriptor from 3 up, except keep (the start report pipe, close-on-exec).
void close_inherited_descriptors(int keep) {
  const unsigned kept = static_cast<unsigned>(keep);
  bool below = kept == 3 || ::syscall(SYS_close_range, 3u, kept - 1, 0u) == 0;
  if (below && ::syscall(SYS_close_range, kept + 1, ~0u, 0u) == 0) return;
  // Kernels before 5.9: close by number up to the descriptor limit.
  long limit = ::sysconf(_SC_OPEN_MAX);
  if (limit < 0 || limit > 1048576) limit = 1048576;
  for (int fd = 3; fd < limit; ++fd) {
    if (fd != keep) ::close(fd);
  }
}

bool place(int from, int to) {
  if (from == to) return ::fcntl(to, F_SETFD, 0) == 0;
  return ::dup2(from, to) == to;
}

// In the child: lead a new session and a new process group whose id is the child's own, so the
// whole tree can be stopped through the group.
bool start_new_session() {
  return ::setsid() >= 0;
}

// The child between fork and exec: async-signal-safe calls only.
[[noreturn]] void run_child(const ExecPlan& plan, int null_fd, int out_fd, int err_fd,
                            int report_fd) {
  if (!start_new_session()) report_and_exit(report_fd, errno);
  if (!place(null_fd, 0) || !place(out_fd, 1) || !place(err_fd, 2)) {
    report_and_exit(report_fd, errno);
  }
  if (plan.change_folder && ::chdir(plan.working_folder.c_str()) != 0) {
    report_and_exit(report_fd, errno);
  }
  close_inherited_descriptors(report_fd);
  // The calling thread may block signals or ignore SIGPIPE; the program gets the defaults.
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::signal(SIGPIPE, SIG_DFL);

  int error = ENOENT;
  bool denied = false;
  for (const auto& candidate : plan.candidates) {
    ::execve(candidate.c_str(), plan.argv.data(), plan.envp.data());
    error = errno;
    if (error == EACCES) denied = true;
    // Like execvpe: a missing or unusable entry moves on to the next folder.
    if (error != ENOENT && error != EACCES && error != ENOTDIR && error != ENODEV &&
        error != ETIMEDOUT && error != ESTALE) {
      break;
    }
  }
  report_and_exit(report_fd, denied && error != ENOEXEC ? EACCES : error);
}

Status reap_after_exit(pid_t pid, const ProcessIdCell& cell, int* status) {
  // Empty the cell while the exited child is still a zombie, whose id cannot be reused yet.
  if (cell) {
    uint32_t expected = static_cast<uint32_t>(pid);
    cell->compare_exchange_strong(expected, 0);
  }
  while (::waitpid(pid, status, 0) < 0) {
    if (errno != EINTR) return fail(last_os_error());
  }
  return {};
}

}  // namespace

Result<StartedChild> start_stoppable_child(const ChildCommand& command) {
  ExecPlan plan = plan_exec(command);
  int null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (null_fd < 0) return fail(last_os_error());
  int out[2] = {-1, -1}, err[2] = {-1, -1}, report[2] = {-1, -1};
  auto close_all = [&] {
    for (int* fd : {&null_fd, &out[0], &out[1], &err[0], &err[1], &report[0], &report[1]}) {
      close_fd(*fd);
    }
  };
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0 ||
      ::pipe2(report, O_CLOEXEC) != 0) {
    Error error = fail(last_os_error());
    close_all();
    return error;
  }
  for (int* fd : {&null_fd, &out[0], &out[1], &err[0], &err[1], &report[0], &report[1]}) {
    if (!lift_above_standard_streams(*fd)) {
      Error error = fail(last_os_error());
      close_all();
      return error;
    }
  }

  pid_t pid = ::fork();
  if (pid < 0) {
    Error error = fail(last_os_error());
    close_all();
    return error;
  }
  if (pid == 0) run_child(plan, null_fd, out[1], err[1], report[1]);

  close_fd(null_fd);
  close_fd(out[1]);
  close_fd(err[1]);
  close_fd(report[1]);
  // The report pipe closes at exec; an error number arrives when the start failed.
  int child_error = 0;
  ssize_t got;
  do {
    got = ::read(report[0], &child_error, sizeof child_error);
  } while (got < 0 && errno == EINTR);
  close_fd(report[0]);
  if (got > 0) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    close_all();
    return fail(os_error_text(got == sizeof child_error ? child_error : EIO));
  }

  StartedChild child;
  child.pid = pid;
  child.cell = make_process_id_cell();
  child.cell->store(static_cast<uint32_t>(pid));
  child.stdout_fd = out[0];
  child.stderr_fd = err[0];
  return child;
}

Result<bool> child_has_exited(pid_t pid) {
  siginfo_t info;
  std::memset(&info, 0, sizeof info);
  // WNOWAIT leaves the child a zombie, so its id stays reserved until it is reaped.
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
    if (errno != EINTR) return fail(last_os_error());
  }
  return info.si_pid != 0;
}

Result<std::optional<int>> poll_child_exit(const StartedChild& child) {
  Result<bool> exited = child_has_exited(child.pid);
  if (!exited) return exited.take_error();
  if (!*exited) return std::optional<int>();
  int status = 0;
  Status reaped = reap_after_exit(child.pid, child.cell, &status);
  if (!reaped) return reaped.take_error();
  return std::optional<int>(status);
}

Result<int> wait_for_child(const StartedChild& child) {
  siginfo_t info;
  std::memset(&info, 0, sizeof info);
  while (::waitid(P_PID, static_cast<id_t>(child.pid), &info, WEXITED | WNOWAIT) != 0) {
    if (errno != EINTR) return fail(last_os_error());
  }
  int status = 0;
  Status reaped = reap_after_exit(child.pid, child.cell, &status);
  if (!reaped) return reaped.take_error();
  return status;
}

void kill_unreaped_child(const StartedChild& child) {
  if (child.cell && child.cell->load() == static_cast<uint32_t>(child.pid)) {
    ::kill(child.pid, SIGKILL);
  }
}

bool exited_successfully(int status) {
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::optional<int> exit_code(int status) {
  if (!WIFEXITED(status)) return std::nullopt;
  return WEXITSTATUS(status);
}

std::optional<int> terminating_signal(int status) {
  if (!WIFSIGNALED(status)) return std::nullopt;
  return WTERMSIG(status);
}

}  // namespace qorm
