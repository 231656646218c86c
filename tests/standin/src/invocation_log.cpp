// The invocation log: one JSON object per line in standin.log, so tests see what was asked.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "standin.hpp"

namespace standin {

namespace {

// Checks the /dev/null match before the terminal test because /dev/null is itself a character
// device. It matches when the device numbers agree, so a null input is reported as "null" and not
// as "other". A failed fstat on descriptor 0 means the descriptor is closed.
std::string standard_input_kind() {
  struct stat in {};
  if (::fstat(0, &in) != 0) return "closed";
  struct stat null {};
  if (S_ISCHR(in.st_mode) && ::stat("/dev/null", &null) == 0 && in.st_rdev == null.st_rdev) {
    return "null";
  }
  if (::isatty(0)) return "tty";
  if (S_ISFIFO(in.st_mode)) return "pipe";
  if (S_ISSOCK(in.st_mode)) return "socket";
  if (S_ISREG(in.st_mode)) return "file";
  return "other";
}

// Yields an empty string when getcwd fails, for instance when the path does not fit in the
// 4096-byte buffer.
std::string working_folder() {
  char buffer[4096];
  return ::getcwd(buffer, sizeof buffer) != nullptr ? buffer : "";
}

}  // namespace

std::string json_string(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// O_APPEND and one write per line keep lines of concurrent invocations whole.
void log_line(const std::string& root, const std::string& json_object) {
  std::string line = json_object + "\n";
  // The file is opened anew for every line, so each test sees the log it points root at. If the
  // open fails, the line is dropped silently.
  int fd = ::open((root + "/standin.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  ssize_t written = ::write(fd, line.data(), line.size());
  (void)written;
  ::close(fd);
}

// Records the process, parent, session and group ids so tests can check how the program was
// started and detached. The arguments are written as a JSON array of escaped strings.
void log_start(const Invocation& invocation) {
  std::string args = "[";
  for (size_t i = 0; i < invocation.args.size(); ++i) {
    if (i > 0) args += ",";
    args += json_string(invocation.args[i]);
  }
  args += "]";
  log_line(invocation.root, "{\"event\":\"start\",\"pid\":" + std::to_string(::getpid()) +
                                ",\"ppid\":" + std::to_string(::getppid()) +
                                ",\"sid\":" + std::to_string(::getsid(0)) +
                                ",\"pgid\":" + std::to_string(::getpgid(0)) +
                                ",\"cwd\":" + json_string(working_folder()) + ",\"stdin\":" +
                                json_string(standard_input_kind()) + ",\"args\":" + args + "}");
}

// Records the exit code together with the pid, so it can be paired with the matching start event.
void log_exit(const Invocation& invocation, int code) {
  log_line(invocation.root, "{\"event\":\"exit\",\"pid\":" + std::to_string(::getpid()) +
                                ",\"code\":" + std::to_string(code) + "}");
}

}  // namespace standin
