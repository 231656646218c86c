// A private X server for one test process, and what the tests read from it: windows, their
// titles, sizes and map state, and screenshots.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qorm::test {

// Starts Xvfb on a free display (it picks the number) and points DISPLAY at it; stops it when
// destroyed. Each window test has its own, so tests can run side by side.
class PrivateDisplay {
 public:
  // `screen` is Xvfb's screen geometry, width x height x depth.
  explicit PrivateDisplay(const std::string& screen = "1600x1000x24");
  ~PrivateDisplay();
  PrivateDisplay(const PrivateDisplay&) = delete;
  PrivateDisplay& operator=(const PrivateDisplay&) = delete;

  bool ok() const { return !name_.empty(); }
  const std::string& name() const { return name_; }

 private:
  pid_t pid_ = -1;
  std::string name_;
};

struct XWindow {
  std::string id;
  std::string title;
  int width = 0;
  int height = 0;
  bool viewable = false;
};

// The top-level windows of the display that carry a title.
std::vector<XWindow> list_windows();

// The viewable window with this title, if there is one.
std::optional<XWindow> viewable_window(const std::string& title);

// How many windows (mapped or not) carry this title.
int windows_titled(const std::string& title);

// Waits up to `limit` for `condition`, checking every 20 ms.
bool wait_for(const std::function<bool()>& condition, std::chrono::milliseconds limit);

// Takes a screenshot of the window (at `png_path`, removed afterwards) and tells whether it
// shows more than one flat colour.
bool screenshot_shows_content(const std::string& window_id, const std::string& png_path);

// Runs a shell command and returns its standard output.
std::string run_capture(const std::string& command);

}  // namespace qorm::test
