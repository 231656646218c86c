// The program's desktop as it starts for real (configuration on its 8 MiB thread, start-up with
// folder, lock and settings, splash, then the hidden main window). Built twice:
// - bench_startup_qorm: the main page's script is a stand-in that calls the shell at once, and
//   the probe reports when that first script of the main window runs;
// - bench_startup_qorm_shown: the real page; the probe reports the splash page's first paint,
//   and the first paint of the main window once the page's ready notice has revealed it.
#include <pthread.h>

#include <filesystem>
#include <optional>

#include "desktop/desktop_app.hpp"
#include "desktop/embedded_app.hpp"
#include "main/startup.hpp"
#include "page_paint.hpp"
#include "probe.hpp"

namespace qorm {
extern const AssetTable bench_assets;
}

namespace {

qorm::Shell* desktop = nullptr;

#ifdef QORM_BENCH_REAL_PAGE
double splash_painted_ms = -1;

void on_page_paint(WebKitWebView* view) {
  using namespace qorm::bench;
  if (splash_painted_ms < 0 && shows_page(view, "/splash.html")) {
    splash_painted_ms = elapsed_ms();
  } else if (shows_page(view, "/index.html")) {
    report("splash-paint", splash_painted_ms);
    report("main-shown", elapsed_ms());
    finish();
  }
}
#endif

}  // namespace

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
  hooks.setup = [](Shell& shell) -> Status {
    desktop = &shell;
#ifdef QORM_BENCH_REAL_PAGE
    bench::watch_loaded_page_paints(on_page_paint);
#endif
    const char* folder = std::getenv("QORM_BENCH_CONFIG_DIR");
    auto state = start_up(folder ? folder : "/tmp/qorm-bench-config");
    if (!state) return state.take_error();
    started.emplace(std::move(*state));
    return {};
  };
  hooks.commands = [](const std::string& name, Json, Responder respond) {
    if (name != "frontend_ready") return false;
#ifdef QORM_BENCH_REAL_PAGE
    // As the program's frontend_ready does.
    desktop->reveal_main_window();
    respond(Json(nullptr));
    return true;
#else
    (void)respond;
    bench::report_first_script();
#endif
  };
  return run_desktop(context, DesktopOptions{}, std::move(hooks));
}
