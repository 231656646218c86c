// The in-process desktop run of the window tests, with standard error captured.
#include "desktop_harness.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "desktop/embedded_app.hpp"

namespace qorm::test {

DesktopRun run_desktop_with(const std::map<std::string, StandInCommand>& commands,
                            DesktopOptions options, const AssetTable* assets,
                            std::function<void(AppContext&)> adjust,
                            std::function<void(Shell&)> on_started, std::chrono::milliseconds limit,
                            std::function<void(DesktopHooks&)> adjust_hooks) {
  AppContext context = assemble_app_context(app_config_json, assets ? *assets : embedded_assets,
                                            default_window_icon);
  if (adjust) adjust(context);

  Shell* shell = nullptr;
  DesktopHooks hooks;
  // A run that hangs ends itself, so the test fails with a message instead of a timeout. The
  // timer is called off and joined when the run is over: it never touches a shell that is gone.
  std::mutex safety_mutex;
  std::condition_variable safety_wake;
  bool run_over = false;
  std::thread safety;
  hooks.setup = [&](Shell& s) -> Status {
    shell = &s;
    safety = std::thread([&, limit] {
      std::unique_lock lock(safety_mutex);
      if (!safety_wake.wait_for(lock, limit, [&] { return run_over; })) s.request_exit(99);
    });
    if (on_started) on_started(s);
    return {};
  };
  hooks.commands = [&](const std::string& name, Json args, Responder respond) {
    auto it = commands.find(name);
    return it != commands.end() && it->second.body(*shell, std::move(args), std::move(respond));
  };

  if (adjust_hooks) adjust_hooks(hooks);

  char path[] = "/tmp/qorm-window-stderr-XXXXXX";
  int capture = mkstemp(path);
  std::fflush(stderr);
  int saved = dup(2);
  dup2(capture, 2);
  DesktopRun run;
  run.exit_status = run_desktop(context, options, std::move(hooks));
  {
    std::lock_guard lock(safety_mutex);
    run_over = true;
  }
  safety_wake.notify_all();
  if (safety.joinable()) safety.join();
  std::fflush(stderr);
  dup2(saved, 2);
  close(saved);
  close(capture);
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  run.standard_error = text.str();
  unlink(path);
  return run;
}

}  // namespace qorm::test
