// Starting a private Xvfb and reading its windows with xwininfo, import and convert.
#include "x_display.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <sstream>
#include <thread>

namespace qorm::test {

// Xvfb picks a free display and writes its number, ended by a newline, to the pipe descriptor
// given with -displayfd; the parent reads up to that newline. When any step fails, name_ stays
// empty and ok() is false.
PrivateDisplay::PrivateDisplay(const std::string& screen) {
  int fds[2];
  if (pipe(fds) != 0) return;
  pid_ = fork();
  // In the child, stdout and stderr go to /dev/null. If exec fails, _exit(127) closes the pipe
  // without writing, so the parent reads nothing.
  if (pid_ == 0) {
    close(fds[0]);
    int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, 1);
    dup2(devnull, 2);
    std::string fd = std::to_string(fds[1]);
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten",
           "tcp", static_cast<char*>(nullptr));
    _exit(127);
  }
  // The parent drops its copy of the write end; otherwise the read below would never see end of
  // file if Xvfb died without writing.
  close(fds[1]);
  if (pid_ < 0) {
    close(fds[0]);
    return;
  }
  std::string number;
  char c;
  while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  close(fds[0]);
  if (number.empty()) return;
  name_ = ":" + number;
  // Later X clients in this process connect to the private server, and with WAYLAND_DISPLAY unset,
  // toolkits have no Wayland session to choose instead.
  setenv("DISPLAY", name_.c_str(), 1);
  unsetenv("WAYLAND_DISPLAY");
}

PrivateDisplay::~PrivateDisplay() {
  // The server is stopped and reaped only if the fork succeeded.
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
}

// Only standard output is collected; the command's exit status is discarded, and a failed popen
// yields an empty string.
std::string run_capture(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  return out;
}

std::vector<XWindow> list_windows() {
  // Lines like:  0x200016 "Qorm Benchmark": ("qorm-gui" "Qorm-gui")  1120x760+240+120  +240+120
  // Each call has its own pattern: watcher threads call this while the process may be ending,
  // and a shared one could be destroyed under them.
  const std::regex line(R"re(^\s*(0x[0-9a-f]+) "(.*)": \(.*\)\s+(\d+)x(\d+)[+-])re");
  std::vector<XWindow> windows;
  std::istringstream text(run_capture("LANG=C xwininfo -root -children 2>/dev/null"));
  for (std::string row; std::getline(text, row);) {
    std::smatch m;
    if (!std::regex_search(row, m, line)) continue;
    XWindow window{m[1], m[2], std::stoi(m[3]), std::stoi(m[4]), false};
    // The map state is not on the children listing, so each matched window costs one more xwininfo
    // call.
    window.viewable = run_capture("LANG=C xwininfo -id " + window.id + " 2>/dev/null")
                          .find("Map State: IsViewable") != std::string::npos;
    windows.push_back(window);
  }
  return windows;
}

std::optional<XWindow> viewable_window(const std::string& title) {
  for (const XWindow& window : list_windows())
    if (window.title == title && window.viewable) return window;
  return std::nullopt;
}

int windows_titled(const std::string& title) {
  int count = 0;
  for (const XWindow& window : list_windows()) count += window.title == title;
  return count;
}

bool wait_for(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // One last check after the deadline, so a condition that became true during the final sleep
  // still counts.
  return condition();
}

bool screenshot_shows_content(const std::string& window_id, const std::string& png_path) {
  run_capture("LANG=C import -window " + window_id + " " + png_path + " 2>/dev/null");
  std::string deviation = run_capture("LANG=C convert " + png_path +
                                      " -format '%[fx:standard_deviation]' info: 2>/dev/null");
  std::remove(png_path.c_str());
  // An empty output means import or convert failed, and it counts as no content, as does a
  // deviation at or below 0.01.
  return !deviation.empty() && std::atof(deviation.c_str()) > 0.01;
}

}  // namespace qorm::test
