// The splash-to-main hand-over with the program's real pages, as seen on a private X server:
// titles, sizes, map state, screenshots, the watchdog, a main window that cannot be made, and
// a hidden main window whose page draws its first screen before it is shown.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>

#include <webkit2/webkit2.h>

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
  test::Watcher watcher;  // joined before what it saw is read
  auto watch = [&](Shell& shell) {
    watcher.start([&] {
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
    });
  };
  auto run = test::run_desktop_with(commands, DesktopOptions{}, nullptr, {}, watch);
  watcher.join();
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

// What the X server knows of a window: its properties (xprop) and its place and size (xwininfo).
std::string x_properties(const std::string& id) {
  return test::run_capture("LANG=C xprop -id " + id + " 2>/dev/null") +
         test::run_capture("LANG=C xwininfo -id " + id + " 2>/dev/null");
}

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(HandOver, WindowsCarryTheirAttributes) {
  test::PrivateDisplay display;  // 1600 x 1000
  ASSERT_TRUE(display.ok());
  std::string splash, main;
  bool focused = false;
  std::map<std::string, StandInCommand> commands = {
      {"frontend_ready", {[](Shell&, Json, Responder respond) {
         respond(Json(nullptr));  // the test reveals once it has looked at the splash
         return true;
       }}}};
  test::Watcher watcher;  // joined before what it saw is read
  auto watch = [&](Shell& shell) {
    watcher.start([&] {
      std::optional<test::XWindow> window;
      if (test::wait_for(
              [&] { return (window = test::viewable_window("Starting Qorm")).has_value(); }, 15s))
        splash = x_properties(window->id);
      shell.reveal_main_window();
      if (test::wait_for(
              [&] { return (window = test::viewable_window("Qorm Benchmark")).has_value(); },
              15s)) {
        main = x_properties(window->id);
        // The focus: xdotool names windows in decimal, xwininfo in hexadecimal.
        test::wait_for(
            [&] {
              focused = std::stoul(window->id, nullptr, 16) ==
                        std::stoul("0" + test::run_capture("xdotool getwindowfocus 2>/dev/null"));
              return focused;
            },
            5s);
      }
      shell.request_exit(0);
    });
  };
  auto run = test::run_desktop_with(commands, DesktopOptions{}, nullptr, {}, watch);
  watcher.join();
  EXPECT_EQ(run.exit_status, 0) << run.standard_error;
  ASSERT_FALSE(splash.empty());
  ASSERT_FALSE(main.empty());

  // The splash: on top, not in the taskbar, no title bar or borders, fixed size, centred.
  EXPECT_TRUE(has(splash, "_NET_WM_STATE_ABOVE")) << splash;
  EXPECT_TRUE(has(splash, "_NET_WM_STATE_SKIP_TASKBAR")) << splash;
  EXPECT_TRUE(has(splash, "_MOTIF_WM_HINTS(_MOTIF_WM_HINTS) = 0x2, 0x0")) << splash;
  EXPECT_TRUE(has(splash, "minimum size: 360 by 220")) << splash;
  EXPECT_TRUE(has(splash, "maximum size: 360 by 220")) << splash;
  EXPECT_TRUE(has(splash, "Absolute upper-left X:  620")) << splash;
  EXPECT_TRUE(has(splash, "Absolute upper-left Y:  390")) << splash;

  // The main window: an ordinary decorated, resizable window with its minimum size, centred,
  // with the default icon.
  EXPECT_FALSE(has(main, "_NET_WM_STATE_ABOVE")) << main;
  EXPECT_FALSE(has(main, "_NET_WM_STATE_SKIP_TASKBAR")) << main;
  EXPECT_FALSE(has(main, "_MOTIF_WM_HINTS")) << main;
  EXPECT_TRUE(has(main, "minimum size: 760 by 540")) << main;
  EXPECT_FALSE(has(main, "maximum size")) << main;
  EXPECT_TRUE(has(main, "_NET_WM_ICON(CARDINAL) = \tIcon (32 x 32)")) << main;
  EXPECT_TRUE(has(main, "Width: 1120")) << main;
  EXPECT_TRUE(has(main, "Height: 760")) << main;
  EXPECT_TRUE(has(main, "Absolute upper-left X:  240")) << main;
  EXPECT_TRUE(has(main, "Absolute upper-left Y:  120")) << main;
  EXPECT_TRUE(focused);
}

// The main window's first size on screens of several sizes (each case its own X server): the
// configured 1120 x 760 where it fits, the screen where it does not (so the status bar along the
// bottom stays in sight), never below the 760 x 540 minimum; centred, as always.
struct SmallScreen {
  const char* name;
  const char* screen;  // Xvfb's screen
  int width, height;   // the main window's
  int left, top;
};

void PrintTo(const SmallScreen& c, std::ostream* out) {
  *out << c.screen;
}

class HandOverScreens : public ::testing::TestWithParam<SmallScreen> {};

TEST_P(HandOverScreens, MainWindowFitsTheScreenWithinItsMinimum) {
  const SmallScreen& c = GetParam();
  test::PrivateDisplay display(c.screen);
  ASSERT_TRUE(display.ok());
  std::string main;
  std::map<std::string, StandInCommand> commands = {
      {"frontend_ready", {[](Shell&, Json, Responder respond) {
         respond(Json(nullptr));
         return true;
       }}}};
  auto watch = [&](Shell& shell) {
    std::thread([&] {
      std::optional<test::XWindow> window;
      // The main window is made when the splash shows; it is shown here, not by the page.
      test::wait_for([] { return test::windows_titled("Qorm Benchmark") > 0; }, 15s);
      shell.reveal_main_window();
      if (test::wait_for(
              [&] { return (window = test::viewable_window("Qorm Benchmark")).has_value(); }, 15s))
        main = x_properties(window->id);
      shell.request_exit(0);
    }).detach();
  };
  auto run = test::run_desktop_with(commands, DesktopOptions{}, nullptr, {}, watch);
  EXPECT_EQ(run.exit_status, 0) << run.standard_error;
  ASSERT_FALSE(main.empty());
  const auto line = [](const std::string& label, int value) {
    return label + std::to_string(value) + "\n";
  };
  EXPECT_TRUE(has(main, line("Width: ", c.width))) << main;
  EXPECT_TRUE(has(main, line("Height: ", c.height))) << main;
  EXPECT_TRUE(has(main, line("Absolute upper-left X:  ", c.left))) << main;
  EXPECT_TRUE(has(main, line("Absolute upper-left Y:  ", c.top))) << main;
  EXPECT_TRUE(has(main, "minimum size: 760 by 540")) << main;
}

INSTANTIATE_TEST_SUITE_P(Sizes, HandOverScreens,
                         ::testing::Values(SmallScreen{"Laptop", "1280x800x24", 1120, 760, 80, 20},
                                           SmallScreen{"Short", "1024x600x24", 1024, 600, 0, 0},
                                           SmallScreen{"Narrow", "800x760x24", 800, 760, 0, 0},
                                           SmallScreen{"BelowMinimum", "640x480x24", 760, 540, 0,
                                                       0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HandOver, WhenStartUpEndsTheSplashExistsHiddenAndNoMainWindowYet) {
  test::PrivateDisplay display;
  ASSERT_TRUE(display.ok());
  int splashes = -1, viewable_splashes = -1, mains = -1;
  auto look = [&](Shell& shell) {
    // Runs on the main thread right after start-up, before anything else it queued.
    shell.run_on_main([&] {
      splashes = test::windows_titled("Starting Qorm");
      viewable_splashes = test::viewable_window("Starting Qorm") ? 1 : 0;
      mains = test::windows_titled("Qorm Benchmark");
      shell.request_exit(0);
    });
  };
  auto run = test::run_desktop_with({}, DesktopOptions{}, nullptr, {}, look);
  EXPECT_EQ(run.exit_status, 0) << run.standard_error;
  EXPECT_EQ(splashes, 1);
  EXPECT_EQ(viewable_splashes, 0);
  EXPECT_EQ(mains, 0);
}

TEST(HandOver, SplashPageLoadShowsTheSplashAndMakesTheMainWindowWithoutWaitingForTheTimer) {
  test::PrivateDisplay display;
  ASSERT_TRUE(display.ok());
  DesktopOptions options;  // neither timer fires during the test
  options.splash_delay = std::chrono::minutes(10);
  options.watchdog = std::chrono::minutes(10);
  bool splash_shown = false;
  int mains = 0;
  test::Watcher watcher;  // joined before what it saw is read
  auto watch = [&](Shell& shell) {
    watcher.start([&] {
      splash_shown =
          test::wait_for([] { return test::viewable_window("Starting Qorm").has_value(); }, 15s);
      test::wait_for([] { return test::windows_titled("Qorm Benchmark") > 0; }, 5s);
      mains = test::windows_titled("Qorm Benchmark");
      shell.request_exit(0);
    });
  };
  auto run = test::run_desktop_with({}, options, nullptr, {}, watch);
  watcher.join();
  EXPECT_EQ(run.exit_status, 0) << run.standard_error;
  EXPECT_TRUE(splash_shown);
  EXPECT_EQ(mains, 1);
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
  test::Watcher watcher;  // joined before what it saw is read
  auto watch = [&](Shell& shell) {
    watcher.start([&] {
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
    });
  };
  auto run = test::run_desktop_with(commands, options, nullptr, {}, watch);
  watcher.join();
  EXPECT_EQ(run.exit_status, 0) << run.standard_error;
  EXPECT_EQ(seen.failure, "");
  EXPECT_GE(seen.revealed_after_seconds, 2.4);
}

// The main window's view once its page starts loading (tests run one desktop at a time).
WebKitWebView* main_page_view = nullptr;

void remember_main_page_view() {
  g_type_class_ref(WEBKIT_TYPE_WEB_VIEW);
  g_signal_add_emission_hook(
      g_signal_lookup("load-changed", WEBKIT_TYPE_WEB_VIEW), 0,
      +[](GSignalInvocationHint*, guint, const GValue* values, gpointer) -> gboolean {
        auto* view = WEBKIT_WEB_VIEW(g_value_get_object(&values[0]));
        const char* uri = webkit_web_view_get_uri(view);
        if (uri && std::string_view(uri).find("/index.html") != std::string_view::npos)
          main_page_view = view;
        return TRUE;
      },
      nullptr, nullptr);
}

// Runs `script` in the main page, then calls `done` with its result as text ("" on failure).
void in_main_page(const char* script, std::function<void(std::string)> done) {
  auto* pending = new std::function<void(std::string)>(std::move(done));
  webkit_web_view_evaluate_javascript(
      main_page_view, script, -1, nullptr, nullptr, nullptr,
      +[](GObject* view, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::function<void(std::string)>> done(
            static_cast<std::function<void(std::string)>*>(data));
        std::string text;
        if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view),
                                                                         result, nullptr)) {
          char* chars = jsc_value_to_string(value);
          text = chars ? chars : "";
          g_free(chars);
          g_object_unref(value);
        }
        (*done)(text);
      },
      pending);
}

TEST(HandOver, HiddenMainWindowDrawsItsFirstScreenSoTheReadyNoticeFollowsItsFrames) {
  // The page reports ready after two animation frames or its time limit. With the limit taken
  // away, only frames drawn while the window is still hidden can bring the notice; once shown,
  // the window's first picture is the screen the page drew.
  test::PrivateDisplay display;
  ASSERT_TRUE(display.ok());
  std::atomic<bool> ready{false};
  std::atomic<bool> main_viewable_at_ready{true};
  std::string screen_at_ready;
  bool shown_with_content = false;
  std::map<std::string, StandInCommand> commands = {
      {"installation_check", {[](Shell&, Json, Responder respond) {
         // The page is running: first its ready notice loses its time limit, then it learns
         // that there is no checkout and draws the setup choice.
         in_main_page(
             "window.setTimeout = ((plain) => (work, ms, ...rest) =>"
             "  ms === 400 ? 0 : plain(work, ms, ...rest))(window.setTimeout); 'patched'",
             [respond](std::string) {
               respond(Json{{"ok", false}, {"root", nullptr}, {"qormCompiled", false}});
             });
         return true;
       }}},
      {"frontend_ready", {[&](Shell&, Json, Responder respond) {
         main_viewable_at_ready = test::viewable_window("Qorm Benchmark").has_value();
         in_main_page("document.getElementById('app').firstElementChild.dataset.screen",
                      [&](std::string screen) {
                        screen_at_ready = screen;
                        ready = true;
                      });
         respond(Json(nullptr));
         return true;
       }}}};
  DesktopOptions options;  // the watchdog stays out of the way
  options.watchdog = std::chrono::minutes(10);
  auto watch = [&](Shell& shell) {
    remember_main_page_view();
    std::thread([&] {
      if (test::wait_for([&] { return ready.load(); }, 20s)) {
        shell.reveal_main_window();
        std::optional<test::XWindow> main;
        if (test::wait_for(
                [&] { return (main = test::viewable_window("Qorm Benchmark")).has_value(); },
                15s)) {
          // At once, without waiting for the shown page to paint.
          std::filesystem::create_directories("screenshots");
          const std::string png =
              (std::filesystem::current_path() / "screenshots" / "main-first-shown.png").string();
          test::run_capture("LANG=C import -window " + main->id + " " + png + " 2>/dev/null");
          const std::string deviation = test::run_capture(
              "LANG=C convert " + png + " -format '%[fx:standard_deviation]' info: 2>/dev/null");
          shown_with_content = !deviation.empty() && std::atof(deviation.c_str()) > 0.01;
        }
      }
      shell.request_exit(0);
    }).detach();
  };
  auto run = test::run_desktop_with(commands, options, nullptr, {}, watch);
  EXPECT_EQ(run.exit_status, 0) << run.standard_error;
  ASSERT_TRUE(ready) << "the hidden page never reported without its time limit";
  EXPECT_FALSE(main_viewable_at_ready);
  EXPECT_EQ(screen_at_ready, "setup-choice");
  EXPECT_TRUE(shown_with_content);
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
