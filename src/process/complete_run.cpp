// Running a short child such as `ps` to its end, within a time limit, and collecting its
// standard output.
#include "process/complete_run.hpp"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "process/child_start.hpp"

namespace qorm {

Result<std::string> run_to_completion(const ChildCommand& command,
                                      std::chrono::milliseconds limit) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + limit;
  Result<StartedChild> started = start_stoppable_child(command);
  if (!started) return started.take_error();
  StartedChild& child = *started;
  std::string output;
  bool timed_out = false;
  struct pollfd streams[2] = {{child.stdout_fd, POLLIN, 0}, {child.stderr_fd, POLLIN, 0}};
  // Both streams are drained together, so a child that fills one pipe never blocks on it.
  while (streams[0].fd >= 0 || streams[1].fd >= 0) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      timed_out = true;
      break;
    }
    const int polled =
        ::poll(streams, 2, static_cast<int>(std::min<long long>(left.count(), 1000)));
    if (polled < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (streams[i].fd < 0 || streams[i].revents == 0) continue;
      char buffer[8192];
      ssize_t got = ::read(streams[i].fd, buffer, sizeof buffer);
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (got <= 0) {
        ::close(streams[i].fd);
        streams[i].fd = -1;
      } else if (i == 0) {
        output.append(buffer, static_cast<std::size_t>(got));
      }
    }
  }
  for (auto& stream : streams) {
    if (stream.fd >= 0) ::close(stream.fd);
  }
  if (timed_out) {
    // The child is not reaped yet, so its id and the group it leads are still its own. A child
    // that closed its streams but hangs on is caught by the wait below just the same.
    ::kill(-child.pid, SIGKILL);
    kill_unreaped_child(child);
  } else {
    while (true) {
      Result<bool> exited = child_has_exited(child.pid);
      if (!exited || *exited) break;
      if (Clock::now() >= deadline) {
        timed_out = true;
        ::kill(-child.pid, SIGKILL);
        kill_unreaped_child(child);
        break;
      }
      ::usleep(2000);
    }
  }
  Result<int> status = wait_for_child(child);
  if (timed_out) return fail(kShortChildTimedOutText);
  if (!status) return status.take_error();
  return output;
}

}  // namespace qorm
