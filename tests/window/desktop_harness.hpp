// Runs the desktop in the test process with a stand-in command table, on a private display.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <string>
#include <thread>

#include "desktop/asset_table.hpp"
#include "desktop/desktop_app.hpp"
#include "x_display.hpp"

namespace qorm {

// The test pages: /index.html and /assets/main-Dx39Hy1I.js run the bridge flow; /blank.html;
// /splash.html is the program's own splash page.
extern const AssetTable test_pages;

namespace test {

struct StandInCommand {
  // Answers the call (or not) and returns true; false means "not a command".
  std::function<bool(Shell& shell, Json args, Responder respond)> body;
};

struct DesktopRun {
  int exit_status = -1;
  std::string standard_error;
};

// A thread that watches a desktop run from outside, started from the run's on_started hook. The
// test joins it before it reads what the thread saw; declared after the locals the thread uses,
// it is joined before they go away, however the test ends.
class Watcher {
 public:
  Watcher() = default;
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;
  ~Watcher() { join(); }

  void start(std::function<void()> body) { thread_ = std::thread(std::move(body)); }
  void join() {
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::thread thread_;
};

// Runs the desktop until it exits, with the commands given (unknown names are not commands)
// and a safety exit after `limit`. `assets` null means the program's real assets.
// `adjust_hooks` may add the close, exit and signal hooks.
DesktopRun run_desktop_with(const std::map<std::string, StandInCommand>& commands,
                            DesktopOptions options, const AssetTable* assets,
                            std::function<void(AppContext&)> adjust = {},
                            std::function<void(Shell&)> on_started = {},
                            std::chrono::milliseconds limit = std::chrono::seconds(40),
                            std::function<void(DesktopHooks&)> adjust_hooks = {});

}  // namespace test
}  // namespace qorm
