// The desktop's side of close protection under a private X server: every close goes through the
// close hook, a refused exit keeps the loop and its window, the exit hook is told whether the
// main window is still open, and quit signals reach their hook on the main thread.
#include <gtest/gtest.h>

#include <signal.h>

#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "desktop_harness.hpp"
#include "x_close_request.hpp"

namespace qorm {
namespace {

using namespace std::chrono_literals;

constexpr const char* main_title = "Qorm Benchmark";

struct Seen {
  std::mutex mutex;
  std::vector<std::string> closes;
  std::vector<std::pair<int, bool>> exits;
  std::vector<int> signals;
  bool signals_on_main_thread = true;
  std::string failure;
};

TEST(CloseHooks, ExitsAreToldWhetherTheMainWindowIsOpenAndSignalsReachTheirHook) {
  test::PrivateDisplay display;
  ASSERT_TRUE(display.ok());
  Seen seen;
  const auto main_thread = std::this_thread::get_id();
  auto hooks = [&](DesktopHooks& hooks) {
    hooks.close_check = [&](std::string_view label) {
      std::lock_guard lock(seen.mutex);
      seen.closes.emplace_back(label);
      return true;
    };
    // Refuses the test's first request and the one that follows the last window; lets the
    // test's last request through.
    hooks.exit_check = [&](int exit_code, bool main_window_open) {
      std::lock_guard lock(seen.mutex);
      seen.exits.emplace_back(exit_code, main_window_open);
      return exit_code == 7;
    };
    hooks.quit_signal = [&](int signal) {
      std::lock_guard lock(seen.mutex);
      seen.signals.push_back(signal);
      seen.signals_on_main_thread =
          seen.signals_on_main_thread && std::this_thread::get_id() == main_thread;
    };
  };
  test::Watcher watcher;  // joined before what it saw is read
  auto drive = [&](Shell& shell) {
    watcher.start([&] {
      auto check = [&](bool ok, const char* what) {
        if (!ok && seen.failure.empty()) seen.failure = what;
        return ok;
      };
      auto signals_seen = [&] {
        std::lock_guard lock(seen.mutex);
        return seen.signals.size();
      };
      if (check(test::wait_for([] { return test::viewable_window(main_title).has_value(); }, 20s),
                "the main window never showed")) {
        shell.request_exit(5);
        std::size_t sent = 0;
        for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
          kill(getpid(), signal);
          ++sent;
          check(test::wait_for([&] { return signals_seen() == sent; }, 5s),
                "a signal never reached its hook");
        }
        std::this_thread::sleep_for(300ms);
        check(test::viewable_window(main_title).has_value(), "a refused exit took the window");
        check(test::send_close_request(test::viewable_window(main_title)->id), "no close request");
        check(test::wait_for([] { return test::windows_titled(main_title) == 0; }, 10s),
              "the main window did not close");
        std::this_thread::sleep_for(300ms);
      }
      shell.request_exit(7);
    });
  };
  DesktopOptions options;
  options.splash_delay = 100ms;
  options.watchdog = 500ms;  // the blank page never reports: the watchdog reveals it
  auto run = test::run_desktop_with(
      {}, options, &test_pages, [](AppContext& context) { context.windows[0].url = "blank.html"; },
      drive, 40s, hooks);
  watcher.join();

  EXPECT_EQ(run.exit_status, 7) << run.standard_error;
  EXPECT_EQ(seen.failure, "");
  EXPECT_EQ(seen.closes, (std::vector<std::string>{"splash", "main"}));
  const std::vector<std::pair<int, bool>> exits = {{5, true}, {0, false}, {7, false}};
  EXPECT_EQ(seen.exits, exits);
  EXPECT_EQ(seen.signals, (std::vector<int>{SIGTERM, SIGINT, SIGHUP}));
  EXPECT_TRUE(seen.signals_on_main_thread);
}

}  // namespace
}  // namespace qorm
