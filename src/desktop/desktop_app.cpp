// The running desktop: start-up, the splash-to-main hand-over, exit requests, event delivery.
#include "desktop/desktop_app.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>

#include "common/app_identity.hpp"
#include "desktop/events.hpp"
#include "desktop/main_thread.hpp"
#include "desktop/web_view.hpp"
#include "desktop/windows.hpp"
#include "dialogs/native_dialogs.hpp"

namespace qorm {
namespace {

constexpr GdkRGBA page_background{249 / 255.0, 250 / 255.0, 251 / 255.0, 1.0};

void report(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
}

class Desktop final : public Shell {
 public:
  Desktop(const AppContext& context, const DesktopOptions& options, DesktopHooks hooks)
      : context_(context),
        options_(options),
        hooks_(std::move(hooks)),
        windows_(app_web_context(context), context.icon_rgba, options.developer_extras),
        events_([this](const EventDelivery& d) { deliver(d); }, post_to_main),
        ipc_(context, events_, hooks_.commands) {
    windows_.close_check = [this](std::string_view label) { return close_check(label); };
    windows_.on_gone = [this](std::string_view, const WebKitWebView* view) {
      events_.drop_view(view);
    };
    windows_.on_last_window_gone = [this] { request_exit(0); };
  }

  // Shell
  void emit(std::string_view event, const Json& payload) override { events_.emit(event, payload); }
  void run_on_main(std::function<void()> work) override { post_to_main(std::move(work)); }
  void request_exit(int exit_code) override {
    post_to_main([this, exit_code] {
      if (hooks_.exit_check && !hooks_.exit_check(exit_code, windows_.exists("main"))) return;
      end_loop(exit_code);
    });
  }
  void reveal_main_window() override {
    post_to_main([this] {
      if (windows_.exists("main")) {
        windows_.show("main");
        windows_.focus("main");
      }
      if (windows_.exists("splash")) windows_.request_close("splash");
    });
  }

  // The dialogs wait for the user on the command's task; on the main thread they would freeze
  // every window, which is a programming error.
  Result<DialogChoice> choose_folder(std::string_view title) override {
    expect_off_main();
    return show_folder_chooser(title);
  }
  Result<DialogChoice> choose_save_file(std::string_view title, const FileFilter& filter,
                                        std::string_view default_name) override {
    expect_off_main();
    return show_save_file_chooser(title, filter, default_name);
  }
  Result<DialogChoice> choose_open_file(std::string_view title, const FileFilter& filter) override {
    expect_off_main();
    return show_open_file_chooser(title, filter);
  }
  Result<bool> confirm(std::string_view title, std::string_view description) override {
    expect_off_main();
    return ask_question(title, description);
  }

  // Runs the start-up hook, creates the hidden splash and starts the two timers; a failure ends
  // the loop with a report and a failure status.
  void start() {
    if (hooks_.setup) {
      Status setup = hooks_.setup(*this);
      if (!setup) return fail_setup(setup.error());
    }
    watch_quit_signals();
    auto splash = create_splash();
    if (!splash) return fail_setup(splash.error());
    g_timeout_add(static_cast<guint>(options_.splash_delay.count()), on_splash_delay, this);
    g_timeout_add(static_cast<guint>(options_.watchdog.count()), on_watchdog, this);
  }

  int exit_code() const { return exit_code_; }

 private:
  static void expect_off_main() {
    if (on_main_thread()) std::abort();
  }

  bool close_check(std::string_view label) {
    // Every window close, by the user or by the program, is decided here.
    return !hooks_.close_check || hooks_.close_check(label);
  }

  // The signals are taken on the main loop, so their handling may do anything a window's
  // close may do.
  void watch_quit_signals() {
    if (!hooks_.quit_signal) return;
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
      auto* watch = new QuitSignal{this, signal};
      g_unix_signal_add_full(G_PRIORITY_DEFAULT, signal, on_quit_signal, watch,
                             [](gpointer data) { delete static_cast<QuitSignal*>(data); });
    }
  }

  struct QuitSignal {
    Desktop* desktop;
    int signal;
  };

  static gboolean on_quit_signal(gpointer data) {
    auto* watch = static_cast<QuitSignal*>(data);
    watch->desktop->hooks_.quit_signal(watch->signal);
    return G_SOURCE_CONTINUE;
  }

  void end_loop(int exit_code) {
    if (ended_) return;
    ended_ = true;
    exit_code_ = exit_code;
    gtk_main_quit();
  }

  void fail_setup(const std::string& error) {
    report("Failed to setup app: error encountered during setup hook: " + error);
    end_loop(1);
  }

  std::string page_address(std::string_view page) const {
    return std::string(page) + "?v=" + std::string(app_version);
  }

  Result<WebKitWebView*> create_splash() {
    WindowSpec attributes;
    attributes.label = "splash";
    attributes.title = "Starting Qorm";
    attributes.url = page_address("splash.html");
    attributes.width = 360;
    attributes.height = 220;
    attributes.resizable = false;
    attributes.visible = false;
    attributes.decorations = false;
    attributes.always_on_top = true;
    attributes.skip_taskbar = true;
    attributes.centred = true;
    attributes.background = page_background;
    // The splash gets no command channel at all: its page can call nothing.
    return windows_.create(attributes, [this](WebKitWebView* view) {
      g_signal_connect(view, "load-changed", G_CALLBACK(on_splash_load), this);
    });
  }

  static void on_splash_load(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
    if (event != WEBKIT_LOAD_FINISHED) return;
    auto* desktop = static_cast<Desktop*>(self);
    post_to_main([desktop] { desktop->show_splash_and_open_main(); });
  }

  static gboolean on_splash_delay(gpointer self) {
    static_cast<Desktop*>(self)->show_splash_and_open_main();
    return G_SOURCE_REMOVE;
  }

  static gboolean on_watchdog(gpointer self) {
    auto* desktop = static_cast<Desktop*>(self);
    if (desktop->windows_.exists("splash")) desktop->reveal_main_window();
    return G_SOURCE_REMOVE;
  }

  void show_splash_and_open_main() {
    windows_.show("splash");
    if (main_created_) return;
    main_created_ = true;
    auto created = create_main_window();
    if (!created) {
      // Without its main window the program is of no use: end now with a failure status rather
      // than leaving the splash up until the watchdog and then exiting with success.
      report("the Qorm window could not be opened: " + created.error());
      end_loop(1);
    }
  }

  Result<WebKitWebView*> create_main_window() {
    if (context_.windows.empty()) return fail("the configuration has no window entry");
    const WindowEntry& entry = context_.windows.front();
    WindowSpec attributes;
    attributes.label = entry.label;
    attributes.title = entry.title;
    attributes.url = page_address(entry.url);
    attributes.width = entry.width;
    attributes.height = entry.height;
    attributes.min_width = entry.min_width;
    attributes.min_height = entry.min_height;
    attributes.resizable = entry.resizable;
    attributes.decorations = entry.decorations;
    attributes.always_on_top = entry.always_on_top;
    attributes.skip_taskbar = entry.skip_taskbar;
    attributes.visible = false;
    attributes.centred = true;
    attributes.background = page_background;
    // The splash's web process is up by now: the main page starts there instead of waiting for
    // a process of its own. Its command channel is its own content manager's, not the splash's.
    attributes.share_process_with = "splash";
    return windows_.create(attributes, [this, label = entry.label](WebKitWebView* view) {
      ipc_.install(view, label);
      g_signal_connect(view, "load-changed", G_CALLBACK(on_main_load), this);
    });
  }

  static void on_main_load(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
    auto* desktop = static_cast<Desktop*>(self);
    // A new page starts with no subscriptions: the old page's handlers are gone. The old page
    // still runs until the new one commits (its pagehide and unload handlers included), so what
    // it subscribed in between goes too; else the new page, whose handler ids start over, would
    // get events meant for the old one.
    if (event == WEBKIT_LOAD_STARTED || event == WEBKIT_LOAD_COMMITTED)
      desktop->events_.drop_view(view);
    // The page reports ready once its first screen is drawn, which a hidden window cannot do:
    // it draws off screen until the window is shown. Not before the page and everything it
    // loads have arrived: a view asked to draw a page still waiting for its script or style
    // sheet holds the main thread, which serves them, for half a second.
    if (event == WEBKIT_LOAD_FINISHED) desktop->windows_.draw_while_hidden("main");
  }

  void deliver(const EventDelivery& delivery) {
    auto* view = const_cast<WebKitWebView*>(static_cast<const WebKitWebView*>(delivery.view));
    if (windows_.label_of(view).empty()) return;  // the view is gone
    deliver_to_page(view, delivery);
  }

  const AppContext& context_;
  DesktopOptions options_;
  DesktopHooks hooks_;
  WindowRegistry windows_;
  EventHub events_;
  IpcBridge ipc_;
  bool main_created_ = false;
  bool ended_ = false;
  int exit_code_ = 0;
};

}  // namespace

int run_desktop(const AppContext& context, const DesktopOptions& options, DesktopHooks hooks) {
  // The display comes first: without one nothing else may happen (no folder, no lock).
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = g_getenv("DISPLAY");
    report(std::string("failed to start the Qorm GUI: cannot open display") +
           (display && *display ? std::string(" ") + display : std::string()));
    return 1;
  }
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", FALSE, nullptr);

  // Kept for the life of the process: queued work may still refer to it while the loop winds
  // down, and the process ends right after.
  auto* desktop = new Desktop(context, options, std::move(hooks));
  post_to_main([desktop] { desktop->start(); });
  gtk_main();
  return desktop->exit_code();
}

}  // namespace qorm
