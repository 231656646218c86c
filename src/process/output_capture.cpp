// Reading a child's output stream while keeping only its newest part.
#include "process/output_capture.hpp"

#include <unistd.h>

#include <cerrno>

#include "common/display_text.hpp"

namespace qorm {

std::string read_output_tail(int fd) {
  std::string collected;
  char buffer[8192];
  while (true) {
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    // The end of the stream or any read error ends the capture with what was collected.
    if (got <= 0) break;
    collected.append(buffer, static_cast<std::size_t>(got));
    // Trimming only once a whole extra window has piled up costs one move per MiB of output
    // rather than one per read.
    if (collected.size() >= 2 * kOutputTailLimit) {
      collected.erase(0, collected.size() - kOutputTailLimit);
    }
  }
  if (collected.size() > kOutputTailLimit) collected.erase(0, collected.size() - kOutputTailLimit);
  ::close(fd);
  return collected;
}

std::string capture_output_tail(int fd) {
  return display_text(read_output_tail(fd));
}

}  // namespace qorm
