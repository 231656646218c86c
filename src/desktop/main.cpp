// The process entry of Qorm GUI: builds the compiled-in configuration, then runs the desktop with
// the start-up hook, the command dispatch and the close protection of the shell.
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>

#include "common/os_error.hpp"
#include "desktop/desktop_app.hpp"
#include "desktop/embedded_app.hpp"
#include "dialogs/open_dialogs.hpp"
#include "main/close_protection.hpp"
#include "main/dispatch.hpp"
#include "main/startup.hpp"
#include "main/task_runtime.hpp"
#include "paths/config_dir.hpp"

namespace {

// Runs `work` on a new thread with an 8 MiB stack and waits for it.
qorm::Status run_on_large_stack(std::function<void()> work) {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, 8 * 1024 * 1024);
  pthread_t thread;
  int error = pthread_create(
      &thread, &attributes,
      [](void* data) -> void* {
        (*static_cast<std::function<void()>*>(data))();
        return nullptr;
      },
      &work);
  pthread_attr_destroy(&attributes);
  if (error != 0)
    return qorm::fail("unable to create thread with 8MiB stack: " + qorm::os_error_text(error));
  pthread_join(thread, nullptr);
  return {};
}

}  // namespace

int main() {
  using namespace qorm;
  AppContext context;
  Status built = run_on_large_stack([&] { context = build_app_context(); });
  if (!built) {
    std::fprintf(stderr, "%s\n", built.error().c_str());
    return 1;
  }

  // Owned by the process until it ends; command tasks refer to them from their own threads.
  static TaskRuntime tasks;
  static std::optional<StartupState> started;
  static std::optional<App> app;

  DesktopOptions options;
#ifndef NDEBUG
  options.developer_extras = true;
#endif
  DesktopHooks hooks;
  hooks.setup = [](Shell& shell) -> Status {
    auto config_dir = app_config_dir();
    if (!config_dir) return config_dir.take_error();
    auto state = start_up(*config_dir);
    if (!state) return state.take_error();
    started.emplace(std::move(*state));
    app.emplace(App{shell, started->run_state, started->setup_state, tasks, *config_dir});
    return {};
  };
  hooks.commands = [](const std::string& name, Json args, Responder respond) {
    return app && invoke_handler(*app, name, std::move(args), std::move(respond));
  };
  // Work under way is never cut off: a close or exit asks the page first, and a quit signal
  // stops everything in order before the program ends.
  hooks.close_check = [](std::string_view label) {
    return !app || window_close_allowed(*app, label);
  };
  hooks.exit_check = [](int, bool main_window_open) {
    return !app || exit_allowed(*app, main_window_open);
  };
  hooks.quit_signal = [](int) {
    if (app) shut_down_in_order(*app);
  };
  int status = run_desktop(context, options, std::move(hooks));
  // Dialogs run in sessions of their own: one still on screen would outlive the program.
  stop_open_dialogs();
  // Leave at once: workers that are still winding down are neither waited for nor destroyed
  // under their feet.
  std::fflush(nullptr);
  std::_Exit(status);
}
