// Close protection and the orderly shutdown.
#include "main/close_protection.hpp"

#include <cstdio>
#include <functional>
#include <optional>
#include <thread>

#include "dialogs/open_dialogs.hpp"
#include "process/process_tree.hpp"
#include "runner/run_control.hpp"

namespace qorm {

namespace {

// How often a shutdown without a page tries close_application before it ends the program anyway.
constexpr int shutdown_attempts = 3;

// Sleeps while `busy` holds, for at most `limit`; whether it stopped holding.
bool wait_while(const std::function<bool()>& busy, std::chrono::milliseconds limit,
                std::chrono::milliseconds poll) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (busy()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(poll);
  }
  return true;
}

}  // namespace

bool is_busy(App& app) {
  return is_workspace_busy(*app.run_state) || app.setup_state->busy.load();
}

void emit_close_requested(Shell& shell) {
  shell.emit(close_requested_event, Json(nullptr));
}

bool window_close_allowed(App& app, std::string_view label) {
  if (label != "main") return true;
  // The closing flag is not looked at: a close while close_application waits asks again.
  if (!is_busy(app)) return true;
  emit_close_requested(app.shell);
  return false;
}

bool exit_allowed(App& app, bool main_window_open) {
  if (app.run_state->closing.load()) return true;
  if (!is_busy(app)) return true;
  if (main_window_open) {
    emit_close_requested(app.shell);
  } else {
    // A process without a window would hold the lock and its workers for good.
    shut_down_in_order(app);
  }
  return false;
}

Result<Json> close_application(App& app, const ShutdownWaits& waits) {
  RunState& run = *app.run_state;
  SetupState& setup = *app.setup_state;
  // Closes the door to new workspace operations before anything is waited for.
  run.closing.exchange(true);
  setup.cancel.exchange(true);
  // Under the slot's lock, so the worker cannot start its next child on a tree being stopped.
  setup.child.with_lock([](std::optional<ProcessIdCell>& child) {
    if (child) stop_process_tree(*child);
  });
  stop_current_run(run, false);

  const bool setup_ended =
      wait_while([&] { return setup.busy.load(); }, waits.setup_wait, waits.setup_poll);
  // A dialog holds its command's workspace guard until it is answered; one that a command opens
  // while this waits (the question after a chosen folder) is stopped as well.
  const bool workspace_idle = setup_ended && wait_while(
                                                 [&] {
                                                   stop_open_dialogs();
                                                   return is_workspace_busy(run);
                                                 },
                                                 waits.workspace_wait, waits.workspace_poll);
  if (!workspace_idle) {
    // The cancel requests stay: the workers go on stopping and a later call may succeed.
    run.closing.exchange(false);
    return fail(workers_still_stopping_text);
  }
  app.shell.request_exit(0);
  return Json(nullptr);
}

void shut_down_in_order(App& app, const ShutdownWaits& waits) {
  if (app.shutting_down->exchange(true)) return;
  std::function<void()> shut_down = [&app, waits] {
    for (int attempt = 0; attempt < shutdown_attempts; ++attempt) {
      if (close_application(app, waits)) return;
    }
    // Their children have been stopped with every attempt; only the workers' own ends are
    // missing, and the next start marks a run left "running" as interrupted.
    std::fprintf(stderr, "Qorm is ending while its workers are still stopping.\n");
    std::fflush(stderr);
    app.run_state->closing.exchange(true);
    app.shell.request_exit(0);
  };
  // Without a thread to spare the shutdown runs here, holding up the caller rather than not
  // happening at all.
  if (!app.tasks.spawn(shut_down)) shut_down();
}

}  // namespace qorm
