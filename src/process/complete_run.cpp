// Running a short child such as `ps` to its end and collecting its standard output.
#include "process/complete_run.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "process/child_start.hpp"

namespace qorm {

Result<std::string> run_to_completion(const ChildCommand& command) {
  Result<StartedChild> started = start_stoppable_child(command);
  if (!started) return started.take_error();
  StartedChild& child = *started;
  std::string output;
  struct pollfd streams[2] = {{child.stdout_fd, POLLIN, 0}, {child.stderr_fd, POLLIN, 0}};
  // Both streams are drained together, so a child that fills one pipe never blocks on it.
  while (streams[0].fd >= 0 || streams[1].fd >= 0) {
    if (::poll(streams, 2, -1) < 0) {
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
  Result<int> status = wait_for_child(child);
  if (!status) return status.take_error();
  return output;
}

}  // namespace qorm
