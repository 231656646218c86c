// Close protection: what a close of the main window, an exit request and a quit signal may do
// while work runs, and the orderly shutdown that stops every worker before the program ends.
#pragma once

#include <chrono>
#include <string_view>

#include "common/json.hpp"
#include "common/result.hpp"
#include "main/app.hpp"

namespace qorm {

inline constexpr const char* close_requested_event = "app:close-requested";
inline constexpr const char* workers_still_stopping_text =
    "The workers are still stopping. Keep Qorm open and try closing again.";

// How long close_application waits for the setup worker and then for the workspace.
struct ShutdownWaits {
  std::chrono::milliseconds setup_wait{8000};
  std::chrono::milliseconds setup_poll{20};
  std::chrono::milliseconds workspace_wait{8000};
  std::chrono::milliseconds workspace_poll{10};
};

// A run, a setup or a guarded command is under way, or a setup worker still owns the setup.
bool is_busy(App& app);

// Asks the main window's page to confirm a close; a failure to send is ignored.
void emit_close_requested(Shell& shell);

// Whether a close request of the window `label` may proceed. A close of the main window while
// work runs is refused and the page is asked instead. Main thread; never blocks.
bool window_close_allowed(App& app, std::string_view label);

// Whether an exit request may proceed. While work runs the page is asked; with no main window
// left nobody can be asked, so the work is stopped in order and the program exits after that.
// Main thread; never blocks.
bool exit_allowed(App& app, bool main_window_open);

// Stops the setup, the run (keeping the run's output) and the open dialogs, waits for the
// workers and asks to exit with status 0: null, or the still-stopping text when the workers
// outlast the waits. Blocks for up to both waits.
Result<Json> close_application(App& app, const ShutdownWaits& waits = {});

// Runs close_application on a task, without a page to ask, and ends the program after it: for a
// quit signal and for work found running when no window is left. When the workers outlast
// every attempt, the program still ends, with their children stopped. Calls while one is under
// way do nothing.
void shut_down_in_order(App& app, const ShutdownWaits& waits = {});

}  // namespace qorm
