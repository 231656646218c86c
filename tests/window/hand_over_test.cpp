// The splash-to-main hand-over with the program's real pages, as seen on a private X server:
// titles, sizes, map state, screenshots, the watchdog, and a main window that cannot be made.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "desktop_harness.hpp"

namespace qorm {
namespace {

using namespace std::chrono_literals;
using test::StandInCommand;

struct Observed {
  std::string failure;  // the first check that failed, empty when all passed
  std::optional<test::XWindow> splash;
  std::optional<test::XWindow> main;
  bool main_hidden_while_splash_up = false;
  bool splash_has_content = false;
  bool main_has_content = false;
  int main_windows = 0;
  double revealed_after_seconds = 0;
};

std::string screenshot_path(const char* name) {
  return (std::filesystem::temp_directory_path() /
          (std::string("qorm-") + name + "-" + std::to_string(getpid()) + ".png"))
      .string();
}

TEST(HandOver, SplashThenMainOnFrontendReadyWithTheSplashGone) {
  test::PrivateDisplay display;
  ASSERT_TRUE(display.ok());
  std::atomic<bool> ready{false};
  Observed seen;
  std::map<std::string, StandInCommand> commands = {
      {"frontend_ready", {[&](Shell&, Json, Responder respond) {
         ready = true;  // the test thread reveals once it has looked at the splash
         respond(Json(nullptr));
         return true;
       }}}};
  auto watch = [&](Shell& shell) {
    std::thread([&] {
      auto check = [&](bool ok, const char* what) {
        if (!ok && seen.failure.empty()) seen.failure = what;
        return ok;
      };
      if (check(test::wait_for(
                    [&] {
                      return (seen.splash = test::viewable_window("Starting Qorm")).has_value();
                    },
                    15s),
                "the splash never showed") &&
          check(test::wait_for([&] { return ready.load(); }, 15s), "the page never reported")) {
        seen.main_hidden_while_splash_up =
            test::windows_titled("Qorm Benchmark") == 1 && !test::viewable_window("Qorm Benchmark");
        seen.splash_has_content =
            test::screenshot_shows_content(seen.splash->id, screenshot_path("splash"));
        shell.reveal_main_window();
        shell.reveal_main_window();  // repeated hand-overs are harmless
        if (check(test::wait_for(
                      [&] {
                        return test::viewable_window("Qorm Benchmark") &&
                               test::windows_titled("Starting Qorm") == 0;
                      },
                      15s),
                  "the main window never replaced the splash")) {
          seen.main = test::viewable_window("Qorm Benchmark");
          std::this_thread::sleep_for(300ms);  // let the shown page paint
          seen.main_has_content =
              test::screenshot_shows_content(seen.main->id, screenshot_path("main"));
          seen.main_windows = test::windows_titled("Qorm Benchmark");
        }
      }
      shell.request_exit(0);
    }).detach();
  };
  auto run = test::run_desktop_with(commands, DesktopOptions{}, nullptr, {}, watch);
  EXPECT_EQ(run.exit_status, 0) << run.standard_error;
  ASSERT_EQ(seen.failure, "");
  EXPECT_EQ(seen.splash->width, 360);
  EXPECT_EQ(seen.splash->height, 220);
  EXPECT_TRUE(seen.main_hidden_while_splash_up);
  EXPECT_TRUE(seen.splash_has_content);
  EXPECT_EQ(seen.main->width, 1120);
  EXPECT_EQ(seen.main->height, 760);
  EXPECT_TRUE(seen.main_has_content);
  EXPECT_EQ(seen.main_windows, 1);
}

TEST(HandOver, WatchdogRevealsTheMainWindowWhenThePageNeverReports) {
  test::PrivateDisplay display;
  ASSERT_TRUE(display.ok());
  Observed seen;
  std::map<std::string, StandInCommand> commands = {
      {"frontend_ready", {[](Shell&, Json, Responder respond) {
         respond(Json(nullptr));  // reports are ignored: only the watchdog reveals
         return true;
       }}}};
  DesktopOptions options;
  options.watchdog = 2500ms;
  auto started = std::chrono::steady_clock::now();
  auto watch = [&](Shell& shell) {
    std::thread([&] {
      // The first moment the main window is seen on screen with the splash gone.
      if (!test::wait_for(
              [] {
                return test::viewable_window("Qorm Benchmark").has_value() &&
                       test::windows_titled("Starting Qorm") == 0;
              },
              20s))
        seen.failure = "the watchdog never revealed the main window";
      seen.revealed_after_seconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
      shell.request_exit(0);
    }).detach();
  };
  auto run = test::run_desktop_with(commands, options, nullptr, {}, watch);
  EXPECT_EQ(run.exit_status, 0) << run.standard_error;
  EXPECT_EQ(seen.failure, "");
  EXPECT_GE(seen.revealed_after_seconds, 2.4);
}

TEST(HandOver, MainWindowThatCannotBeMadeEndsTheProcessWithAFailureStatus) {
  test::PrivateDisplay display;
  ASSERT_TRUE(display.ok());
  // A watchdog far beyond the harness's safety exit (status 99): the failure status must come
  // from the hand-over itself, however slow the machine.
  DesktopOptions options;
  options.watchdog = std::chrono::minutes(10);
  auto run = test::run_desktop_with({}, options, nullptr,
                                    [](AppContext& context) { context.windows.clear(); });
  EXPECT_EQ(run.exit_status, 1) << run.standard_error;
  EXPECT_NE(run.standard_error.find("the Qorm window could not be opened: "), std::string::npos)
      << run.standard_error;
}

}  // namespace
}  // namespace qorm
