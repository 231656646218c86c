// The program's desktop as it starts for real (configuration on its 8 MiB thread, start-up with
// folder, lock and settings, splash, then the hidden main window). Built twice:
// - bench_startup_qorm: the main page's script is a stand-in that calls the shell at once, and
//   the probe reports when that first script of the main window runs;
// - bench_startup_qorm_shown: the real page with the program's own commands; the probe reports
//   the splash page's first paint, and the first paint of the main window on screen once the
//   page's ready notice has revealed it. QORM_BENCH_TRACE=1 adds where the time went.
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>

#include "desktop/desktop_app.hpp"
#include "desktop/embedded_app.hpp"
#include "main/dispatch.hpp"
#include "main/startup.hpp"
#include "main/task_runtime.hpp"
#include "page_paint.hpp"
#include "probe.hpp"

namespace qorm {
extern const AssetTable bench_assets;
}

namespace {

#ifdef QORM_BENCH_REAL_PAGE
double splash_painted_ms = -1;

// With QORM_BENCH_TRACE set, where the time goes: the shell's own moments on standard error as
// they happen, and the page's (navigation, paints, marks) when its ready notice arrives.
bool tracing() {
  static const bool on = std::getenv("QORM_BENCH_TRACE") != nullptr;
  return on;
}

void trace(const char* what, const char* detail = "") {
  if (tracing())
    std::fprintf(stderr, "trace %8.1f ms  %s %s\n", qorm::bench::elapsed_ms(), what, detail);
}

WebKitWebView* main_view = nullptr;

void watch_loads() {
  g_type_class_ref(WEBKIT_TYPE_WEB_VIEW);
  g_signal_add_emission_hook(
      g_signal_lookup("load-changed", WEBKIT_TYPE_WEB_VIEW), 0,
      +[](GSignalInvocationHint*, guint, const GValue* values, gpointer) -> gboolean {
        auto* view = WEBKIT_WEB_VIEW(g_value_get_object(&values[0]));
        const auto event = static_cast<WebKitLoadEvent>(g_value_get_enum(&values[1]));
        const char* names[] = {"load-started", "load-redirected", "load-committed",
                               "load-finished"};
        if (qorm::bench::shows_page(view, "/index.html")) main_view = view;
        trace(names[event], webkit_web_view_get_uri(view));
        return TRUE;
      },
      nullptr, nullptr);
}

// The page's own timings, relative to its navigation start, and the moment they were asked for
// on the bench's clock (their "page now"), which places them beside the shell's.
void trace_page() {
  if (!tracing() || !main_view) return;
  static const char script[] = R"JS((() => {
    const n = performance.getEntriesByType('navigation')[0] || {};
    const rows = [['page now', performance.now()]];
    for (const k of ['fetchStart', 'responseEnd', 'domInteractive', 'domContentLoadedEventStart',
      'domContentLoadedEventEnd', 'loadEventStart', 'loadEventEnd']) rows.push(['nav ' + k, n[k]]);
    for (const m of performance.getEntriesByType('mark')) rows.push(['mark ' + m.name, m.startTime]);
    for (const p of performance.getEntriesByType('paint')) rows.push(['paint ' + p.name, p.startTime]);
    return rows.map(([k, v]) => k + ' ' + Number(v).toFixed(1)).join('\n');
  })())JS";
  const double asked = qorm::bench::elapsed_ms();
  webkit_web_view_evaluate_javascript(
      main_view, script, -1, nullptr, nullptr, nullptr,
      +[](GObject* view, GAsyncResult* result, gpointer data) {
        const std::unique_ptr<double> asked(static_cast<double*>(data));
        GError* error = nullptr;
        JSCValue* value =
            webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
        if (!value) {
          std::fprintf(stderr, "trace page: %s\n", error->message);
          g_error_free(error);
          return;
        }
        char* text = jsc_value_to_string(value);
        std::fprintf(stderr, "trace page (asked at %.1f ms; page times from its start):\n%s\n",
                     *asked, text);
        g_free(text);
        g_object_unref(value);
      },
      new double(asked));
}

void on_page_paint(WebKitWebView* view) {
  using namespace qorm::bench;
  if (splash_painted_ms < 0 && shows_page(view, "/splash.html")) {
    splash_painted_ms = elapsed_ms();
  } else if (shows_page(view, "/index.html")) {
    trace("main painted");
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
  static TaskRuntime tasks;
  static std::optional<App> app;
  DesktopHooks hooks;
  hooks.setup = [](Shell& shell) -> Status {
#ifdef QORM_BENCH_REAL_PAGE
    bench::watch_loaded_page_paints(on_page_paint);
    watch_loads();
    trace("start-up hook");
#endif
    const char* folder = std::getenv("QORM_BENCH_CONFIG_DIR");
    auto state = start_up(folder ? folder : "/tmp/qorm-bench-config");
    if (!state) return state.take_error();
    started.emplace(std::move(*state));
    app.emplace(App{shell, started->run_state, started->setup_state, tasks,
                    folder ? folder : "/tmp/qorm-bench-config"});
    return {};
  };
  hooks.commands = [](const std::string& name, Json args, Responder respond) {
#ifdef QORM_BENCH_REAL_PAGE
    // The program's own commands answer the page, as they do when it starts for real.
    trace(name.c_str());
    if (name == "frontend_ready") trace_page();
    return invoke_handler(*app, name, std::move(args), std::move(respond));
#else
    if (name != "frontend_ready") return false;
    (void)args;
    (void)respond;
    bench::report_first_script();
#endif
  };
  return run_desktop(context, DesktopOptions{}, std::move(hooks));
}
