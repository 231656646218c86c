// The program's desktop as it starts for real (configuration on its 8 MiB thread, start-up with
// folder, lock and settings, splash, then the hidden main window), reporting when the main
// page's first script calls the shell. The page script is a stand-in that calls at once.
#include <pthread.h>

#include <filesystem>

#include "desktop/desktop_app.hpp"
#include "desktop/embedded_app.hpp"
#include "main/startup.hpp"
#include "probe.hpp"

namespace qorm {
extern const AssetTable bench_assets;
}

int main() {
  using namespace qorm;
  AppContext context;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, 8 * 1024 * 1024);
  pthread_t thread;
  pthread_create(
      &thread, &attributes,
      [](void* out) -> void* {
        *static_cast<AppContext*>(out) =
            assemble_app_context(app_config_json, bench_assets, default_window_icon);
        return nullptr;
      },
      &context);
  pthread_join(thread, nullptr);

  static std::optional<StartupState> started;
  DesktopHooks hooks;
  hooks.setup = [](Shell&) -> Status {
    const char* folder = std::getenv("QORM_BENCH_CONFIG_DIR");
    auto state = start_up(folder ? folder : "/tmp/qorm-bench-config");
    if (!state) return state.take_error();
    started.emplace(std::move(*state));
    return {};
  };
  hooks.commands = [](const std::string& name, Json, Responder) {
    if (name == "frontend_ready") bench::report_first_script();
    return false;
  };
  return run_desktop(context, DesktopOptions{}, std::move(hooks));
}
