// Every screen and dialog in a narrow window: at the main window's minimum size and at a medium
// narrow width, no control leaves the window sideways; a screenshot of each for people to look at,
// and of each in a laptop's 1280 x 800 window to compare.
#include <gtest/gtest.h>

#include "desktop/embedded_app.hpp"
#include "screens_fixture.hpp"

namespace qorm {
namespace {

using namespace std::chrono_literals;
using namespace test;

// The visible controls that stick out of the window sideways, with where they are, and the
// parts of the page that scroll sideways. Empty when there are none.
const char* overflow_report = R"(
  const width = document.documentElement.clientWidth;
  const named = (e) => (e.getAttribute('aria-label') || e.textContent || e.className.baseVal
    || e.className || e.tagName).trim().replace(/\s+/g, ' ').slice(0, 40);
  const bad = [];
  const controls = document.querySelectorAll(
    'button, a[href], input, select, textarea, summary, [tabindex], [role="button"]');
  for (const control of controls) {
    if (!control.getClientRects().length) continue;
    const r = control.getBoundingClientRect();
    if (r.width === 0 && r.height === 0) continue;
    if (r.left < -0.5 || r.right > width + 0.5) {
      bad.push(`${named(control)} [${Math.round(r.left)}, ${Math.round(r.right)}]`);
    }
  }
  for (const e of [document.scrollingElement, ...document.querySelectorAll('*')]) {
    const sideways = e === document.scrollingElement
      || /(auto|scroll)/.test(getComputedStyle(e).overflowX);
    if (sideways && e.scrollWidth > e.clientWidth + 1) {
      bad.push(`${named(e)} scrolls sideways (${e.scrollWidth} in ${e.clientWidth} px)`);
    }
  }
  return bad.join('; ');
)";

const Json system_report = {
    {"ok", true},
    {"groups",
     {{{"title", "System"},
       {"facts",
        {{{"label", "Operating system"}, {"value", "Debian GNU/Linux 12 (bookworm)"}},
         {{"label", "CPU"}, {"value", "Stand-in Processor 8-core with a long model name"}},
         {{"label", "Cores"}, {"value", "8"}}}}},
      {{"title", "Memory"},
       {"facts",
        {{{"label", "Type"}, {"value", "DDR5"}}, {{"label", "Total size"}, {"value", "64 GiB"}}}}},
      {{"title", "Measurement"},
       {"facts", {{{"label", "Counter access"}, {"value", "blocked"}}}}}}},
    {"issues",
     {{{"severity", "warning"},
       {"title", "Hardware performance counters are not accessible"},
       {"detail", "perf_event_paranoid is 4."}}}},
    {"diagnosis",
     {{"label", "Blocked by kernel setting"},
      {"detail", "The kernel refuses counters to users."},
      {"command", "sudo sysctl kernel.perf_event_paranoid=0"},
      {"cause", "paranoid"}}},
    {"perfParanoid", {{"blocking", true}, {"value", 4}, {"canElevate", true}}}};

const Json full_summary =
    three_curve_summary("/home/u/bench/measurements/measuring_gui_full_2026-12-14T10-00-00");

Json saved_runs() {
  Json runs = Json::array();
  for (int i = 0; i < 6; ++i) {
    const bool quick = i % 2 == 1;
    const std::string stamp = "2026-12-0" + std::to_string(i + 1) + "T10-00-00";
    Json row = saved_run_row(
        std::string("measuring_gui_") + (quick ? "quick" : "full") + "_" + stamp, stamp, 30.0 + i);
    row["mode"] = quick ? "quick" : "full";
    row["tier"] = quick ? Json(nullptr) : Json("detailed");
    row["status"] = i == 2 ? "cancelled" : "complete";
    row["complete"] = i != 2;
    row["curveComplete"] = i != 2;
    row["qormScore"] = quick ? Json(nullptr) : Json(70.0);
    runs.push_back(row);
  }
  return runs_page(runs);
}

struct NarrowWindow {
  int width;
  int height;
};

class PageNarrow : public ::testing::TestWithParam<std::string> {
 protected:
  // The minimum size of the main window as the program configures it, a medium narrow one, or a
  // laptop's.
  NarrowWindow window() const {
    const auto context =
        assemble_app_context(app_config_json, embedded_assets, default_window_icon);
    const WindowEntry& main = context.windows.at(0);
    if (GetParam() == "Minimum") return {main.min_width, main.min_height};
    if (GetParam() == "Laptop") return {1280, 800};
    return {(main.min_width + main.width) / 2 - 40, (main.min_height + main.height) / 2};
  }

  // Photographs the page as `name` (and scrolled to its end as `name`-end, when it scrolls) and
  // checks that nothing sticks out sideways.
  void look(ScriptedPage& page, const std::string& name) {
    const auto size = window();
    const std::string shot = "narrow-" + std::to_string(size.width) + "-" + name;
    photograph(page, shot);
    EXPECT_EQ(page.run(overflow_report), "") << name << " at " << size.width;
    if (page.run(scroll_to(true)) == "true") {
      photograph(page, shot + "-end");
      page.run(scroll_to(false));
    }
  }

  // Scrolls every scrolling part of the page to its end or back to its start; whether any did.
  static std::string scroll_to(bool end) {
    return std::string(
               "let moved = false; for (const e of [document.scrollingElement, "
               "...document.querySelectorAll('*')]) {"
               "  const style = getComputedStyle(e);"
               "  if (e !== document.scrollingElement && !/(auto|scroll)/.test("
               "style.overflowY)) continue;"
               "  if (e.scrollHeight <= e.clientHeight + 1) continue;"
               "  e.scrollTop = ") +
           (end ? "e.scrollHeight" : "0") + "; moved = true; } return String(moved)";
  }
};

TEST_P(PageNarrow, EveryScreenAndDialogFitsSideways) {
  const auto size = window();
  auto script = ready_machine();
  script["installation_check"] =
      answer_with({{"ok", false}, {"qormCompiled", false}, {"root", nullptr}});
  script["system_report"] = answer_with(system_report);
  script["load_metrics"] = answer_with(full_summary);
  script["list_runs"] = answer_with(saved_runs());
  script["build_qorm"] = answer_with("/home/u/bench");
  ScriptedPage page(script, size.width, size.height);
  ASSERT_TRUE(page.ok());
  EXPECT_EQ(page.run("return `${innerWidth}x${innerHeight}`"),
            std::to_string(size.width) + "x" + std::to_string(size.height));

  // Setup: the choice, its error dialog and the build's waiting screen.
  ASSERT_TRUE(on_screen(page, "setup-choice"));
  look(page, "setup-choice");
  page.set("installation_check",
           answer_with({{"ok", true}, {"qormCompiled", false}, {"root", "/home/u/bench"}}));
  ASSERT_TRUE(page.reload());
  ASSERT_TRUE(on_screen(page, "build"));
  ASSERT_TRUE(wait_calls(page, "build_qorm", 1));
  ASSERT_TRUE(page.wait_for("true", 300ms));
  page.emit("setup:progress",
            {{"text", "make: compiling src/some/long/path/of/the/benchmark.c"}, {"fraction", 0.4}});
  ASSERT_TRUE(
      page.wait_for("document.querySelector('.waiting-line').textContent.includes('make')"));
  look(page, "setup-build");
  page.emit("setup:failed",
            "make: *** [Makefile:12: build/obj/a-rather-long-object-name.o] "
            "Error 1 and more text that goes on for a while");
  ASSERT_TRUE(page.wait_for("document.querySelector('.setup-error')"));
  look(page, "setup-error");

  // Home with the system check's problems, its details, and the tier choice.
  page.set("installation_check",
           answer_with({{"ok", true}, {"qormCompiled", true}, {"root", "/home/u/bench"}}));
  ASSERT_TRUE(page.reload());
  ASSERT_TRUE(on_screen(page, "home"));
  ASSERT_TRUE(page.wait_for("document.querySelector('.system-row')"));
  look(page, "home");
  click(page, "Advanced");
  look(page, "home-advanced");
  page.run("document.getElementById('live-plot').click(); return ''");
  page.run("document.querySelector('.mode-full').click(); return ''");
  ASSERT_TRUE(on_screen(page, "tier"));
  look(page, "tier");

  // Running with live curves, the enlarged chart and the cancel question.
  page.run("document.querySelector('.tier-detailed').click(); return ''");
  ASSERT_TRUE(on_screen(page, "running"));
  ASSERT_TRUE(wait_calls(page, "start_run", 1));
  page.emit("run:plan", {{"totalPoints", 12345}, {"secondsPerPoint", 1.0}});
  page.emit("run:stage", {{"text", "Measuring bandwidth and latency across every read/write mix"},
                          {"determinate", true}});
  page.emit("run:progress", {{"fraction", 0.42}, {"eta", "3 h 12 min"}});
  page.emit("run:curves", {{"curves", three_curves()}});
  ASSERT_TRUE(page.wait_for("document.querySelector('.live-chart svg.chart .chart-curve')"));
  look(page, "running");
  click(page, "Enlarge");
  ASSERT_TRUE(page.wait_for("document.querySelector('.chart-sheet svg.chart')"));
  look(page, "running-enlarged");
  press_escape(page);
  ASSERT_TRUE(page.wait_for("!document.querySelector('.chart-sheet')"));
  click(page, "Cancel");
  ASSERT_TRUE(page.wait_for("document.querySelector('.cancel-dialog')"));
  look(page, "running-cancel");
  press_escape(page);
  ASSERT_TRUE(page.wait_for("!document.querySelector('.cancel-dialog')"));

  // The shell's close question over the run.
  page.emit("app:close-requested", nullptr);
  ASSERT_TRUE(page.wait_for("document.querySelector('.close-dialog')"));
  look(page, "close-dialog");
  press_escape(page);
  ASSERT_TRUE(page.wait_for("!document.querySelector('.close-dialog')"));

  // Results of the finished run, scrolled to its data table.
  page.emit("run:done", {{"mode", "full"}, {"folder", full_summary["directory"]}});
  ASSERT_TRUE(on_screen(page, "results"));
  ASSERT_TRUE(page.wait_for("document.querySelector('.chart-slot svg.chart .chart-curve')"));
  page.run("document.querySelector('.curve-data').open = true; return ''");
  ASSERT_TRUE(page.wait_for("document.querySelector('.curve-data table')"));
  look(page, "results");
  click(page, "Export encrypted");
  ASSERT_TRUE(page.wait_for("document.querySelector('.export-dialog')"));
  look(page, "results-export");
  press_escape(page);
  ASSERT_TRUE(page.wait_for("!document.querySelector('.export-dialog')"));

  // History with its filters and a delete question.
  click(page, "Back");
  ASSERT_TRUE(on_screen(page, "home"));
  click(page, "Previous results →");
  ASSERT_TRUE(on_screen(page, "history"));
  ASSERT_TRUE(page.wait_for("document.querySelector('.run-card')"));
  look(page, "history");
  page.run("document.querySelector('.run-card button.btn-danger').click(); return ''");
  ASSERT_TRUE(page.wait_for("document.querySelector('.delete-dialog')"));
  look(page, "history-delete");
}

INSTANTIATE_TEST_SUITE_P(Sizes, PageNarrow, ::testing::Values("Minimum", "Medium", "Laptop"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace qorm
