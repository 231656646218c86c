// Chart benchmark: in the real view on a private X server, a full chart draw of about 30,000
// points against drawing as many bare path elements, and the chart's work for one pointer move.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/json.hpp"
#include "desktop/embedded_app.hpp"
#include "desktop/web_view.hpp"
#include "desktop/windows.hpp"
#include "window/page_script.hpp"
#include "window/x_display.hpp"

namespace qorm {
// Defined in another translation unit; the view loads index.html from these pages, and that page
// supplies window.runChartBench.
extern const AssetTable chart_bench_pages;
}

int main(int argc, char** argv) {
  using namespace qorm;
  using namespace std::chrono_literals;
  // A count below 1, or text that atoi reads as 0, becomes 1 round; with no argument the default
  // is 10.
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  test::PrivateDisplay display;
  // gtk_init_check fails when no display is reachable, so both checks guard against the private
  // server not coming up.
  if (!display.ok() || !gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "bench_chart: no X server could be started\n");
    return 1;
  }
  AppContext context =
      assemble_app_context(app_config_json, chart_bench_pages, default_window_icon);
  WindowRegistry windows(app_web_context(context), nullptr, false);
  WindowSpec attributes;
  attributes.label = "bench";
  attributes.title = "Chart benchmark";
  attributes.url = "index.html";
  attributes.width = 1100;
  attributes.height = 640;
  auto view = windows.create(attributes, nullptr);
  if (!view.ok()) {
    std::fprintf(stderr, "bench_chart: %s\n", view.error().c_str());
    return 1;
  }
  // The page script defines runChartBench only once it has loaded, so calling it earlier would
  // fail.
  test::spin_until(
      [&] { return test::in_page(*view, "return typeof window.runChartBench") == "function"; },
      20s);
  // Starts the benchmark without waiting for it: the promise's figures or its error text land in
  // window.benchResult, which is cleared first so that an older result is never read, and the
  // script returns at once.
  test::in_page(*view,
                "window.benchResult = '';"
                "window.runChartBench(" +
                    std::to_string(rounds) +
                    ").then("
                    "(r) => { window.benchResult = r; },"
                    "(e) => { window.benchResult = 'error: ' + (e && e.message || e); });"
                    "return ''");
  std::string result;
  // Polls for up to 300 s; an empty result or "no answer" counts as not finished yet.
  test::spin_until(
      [&] {
        result = test::in_page(*view, "return window.benchResult");
        return !result.empty() && result != "no answer";
      },
      300s);
  auto figures = parse_json(result);
  // An 'error: …' string from the page is not a JSON object, so it is printed as it stands.
  if (!figures || !figures->is_object()) {
    std::fprintf(stderr, "bench_chart: %s\n", result.empty() ? "no result" : result.c_str());
    return 1;
  }
  const Json& f = *figures;
  const double chart = f["chartBuilt"], chart_framed = f["chartFramed"];
  const double bare = f["bareBuilt"], bare_framed = f["bareFramed"];
  const double inspection = f["inspection"];
  constexpr double draw_aim = 50, inspection_aim = 2;  // milliseconds
  std::printf("points drawn                      %d (median of %d rounds)\n",
              f["points"].get<int>(), rounds);
  std::printf("chart draw, built and laid out    %8.2f ms   (aim < %.0f ms)\n", chart, draw_aim);
  std::printf("chart draw, to its first frame    %8.2f ms\n", chart_framed);
  std::printf("bare paths, built and laid out    %8.2f ms\n", bare);
  std::printf("bare paths, to their first frame  %8.2f ms\n", bare_framed);
  std::printf("pointer inspection work           %8.3f ms   (aim < %.0f ms)\n", inspection,
              inspection_aim);
  // Below 1 meets the aim; for example, a 40 ms draw gives 0.80.
  std::printf("ratio chart draw / aim            %8.2f\n", chart / draw_aim);
  std::printf("ratio inspection work / aim       %8.3f\n", inspection / inspection_aim);
  // The chart's cost over drawing the same number of bare paths; for example, 40 ms against 20 ms
  // gives 2.00.
  std::printf("ratio chart / bare paths (built)  %8.2f\n", chart / bare);
  std::printf("ratio chart / bare paths (frame)  %8.2f\n", chart_framed / bare_framed);
  return 0;
}
