// The desktop application: the GTK event loop, the splash and main windows and their hand-over,
// the command channel and the events, behind the Shell interface.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "common/shell.hpp"
#include "desktop/app_config.hpp"
#include "desktop/ipc.hpp"

namespace qorm {

struct DesktopOptions {
  // The splash is shown and the main window created this long after start-up at the latest.
  std::chrono::milliseconds splash_delay{1200};
  // The main window is revealed this long after start-up if its page never reports.
  std::chrono::milliseconds watchdog{25000};
  bool developer_extras = false;
};

struct DesktopHooks {
  // The start-up hook: runs once on the main thread when the event loop is ready, before any
  // window exists. An error ends the process with a report on standard error.
  std::function<Status(Shell& shell)> setup;
  // The command dispatch for calls that the permission admitted.
  CommandHandler commands;
  // Decides an exit request (true lets it through), told whether the main window is still
  // open; absent lets every request through.
  std::function<bool(int exit_code, bool main_window_open)> exit_check;
  // Decides a close request of a window (true lets it close); absent lets every window close.
  std::function<bool(std::string_view label)> close_check;
  // SIGTERM, SIGINT or SIGHUP arrived (a logout, a Ctrl+C in the terminal); runs on the main
  // thread, from the end of the start-up hook on. Absent leaves the signals' default action.
  std::function<void(int signal)> quit_signal;
};

// Runs the program's desktop: checks the display first (nothing else happens without one), then
// the event loop with the start-up hook, the windows and the command channel. Returns the exit
// status: the code of the exit request that ended the loop, or non-zero after a fatal failure,
// whose report has been written to standard error.
int run_desktop(const AppContext& context, const DesktopOptions& options, DesktopHooks hooks);

}  // namespace qorm
