// The bandwidth-latency chart in the real view with the program's styles: keyboard and pointer
// inspection, redraw on resize, and the curves of a real stand-in run.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "live/curve_json.hpp"
#include "live/curves_reader.hpp"
#include "live/measurement_folders.hpp"
#include "live/plotter_settings.hpp"
#include "metrics/theoretical_peak.hpp"
#include "scripted_page.hpp"
#include "standin/standin_fixture.hpp"
#include "support/temp_folder.hpp"

extern char** environ;

namespace qorm {
namespace {

using namespace std::chrono_literals;
using test::answer_with;
using test::ScriptedPage;
namespace fs = std::filesystem;

// Answering installation_check with ok false keeps the page on its setup-choice screen, which
// SetUp waits for, so each test's chart card replaces a page that calls no further commands.
std::map<std::string, test::ScriptedAnswer> setup_only_script() {
  // The page stays on its first screen: no checkout, nothing else asked.
  return {{"installation_check",
           answer_with({{"ok", false}, {"qormCompiled", false}, {"root", nullptr}})},
          {"frontend_ready", answer_with(nullptr)}};
}

// create_directories does nothing when the folder already exists, so every test can call this; the
// path is absolute under the current working directory, e.g. "chart-standin-run" gives
// <cwd>/screenshots/chart-standin-run.png.
std::string screenshot_path(const std::string& name) {
  fs::create_directories("screenshots");
  return (fs::current_path() / "screenshots" / (name + ".png")).string();
}

// Puts a results-like chart card on the screen: head, slot with legend, keyboard readout.
std::string chart_card(const std::string& curves_json, double peak) {
  // The curves text is spliced in as a JavaScript literal, not strict JSON, so NaN and unquoted
  // keys are accepted; the peak goes through std::to_string, so 50 becomes 50.000000. The legend
  // ends are the lowest and highest ratio among curves with at least one point (0 and 100 for
  // small_curves). The script ends with return '' so page->run gets a string back.
  return R"(
    const { h, show, chart } = window.parts;
    const curves = )" +
         curves_json + R"(;
    const slot = h('div', { class: 'test-chart-slot' });
    slot.style.flex = '1 1 auto';
    slot.style.height = '100%';
    const ratios = curves.filter((c) => c.points.length).map((c) => c.ratio);
    const dark = chart.ratioText(Math.min(...ratios));
    const light = chart.ratioText(Math.max(...ratios));
    const row = h('div', { class: 'test-chart-row' }, slot, chart.legend(ratios, dark, light));
    row.style.display = 'flex';
    row.style.height = '380px';
    const card = h('section', { class: 'card', 'data-screen': 'home' },
      chart.chartHead(h('button', { type: 'button', class: 'btn btn-ghost' }, 'Enlarge')),
      row, chart.keyboardReadout(slot));
    show(card, 'replace');
    window.testChart = chart.chartSlot(slot, { curves, peak: )" +
         std::to_string(peak) + R"( });
    window.testChart.update(curves, )" +
         std::to_string(peak) + R"();
    return '';)";
}

// Three mixes: 100 (5 points), 50 (3 points), 0 (1 point).
const char* small_curves = R"([
  { ratio: 100, points: [[1, 80], [10, 85], [20, 95], [30, 120], [35, 160]] },
  { ratio: 50, points: [[2, 82], [15, 90], [25, 130]] },
  { ratio: 0, points: [[12, 100]] },
  { ratio: 75, points: [[0, 0], [NaN, 3]] }])";

// Each test gets a fresh 1120×760 page built with part_pages, which provides window.parts, and it
// only starts drawing once the setup screen is shown.
struct PageChart : ::testing::Test {
  std::unique_ptr<ScriptedPage> page;
  void SetUp() override {
    page = std::make_unique<ScriptedPage>(setup_only_script(), 1120, 760, &part_pages);
    ASSERT_TRUE(page->ok());
    ASSERT_TRUE(page->wait_for("document.querySelector('[data-screen=setup-choice]')"));
  }
  std::string readout() {
    return page->run("return document.querySelector('.chart-keyboard-readout').textContent");
  }
  // The key name is placed inside a single-quoted JavaScript string, so it must not contain an
  // apostrophe; the event is dispatched on the chart itself rather than typed through the window.
  void key(const std::string& name) {
    page->run(
        "document.querySelector('svg.chart').dispatchEvent(new KeyboardEvent('keydown',"
        " { key: '" +
        name + "', bubbles: true, cancelable: true })); return ''");
  }
};

TEST_F(PageChart, DrawsTheCurvesAndInspectsThemByKeyboard) {
  // A peak of 0 is passed, so no peak line is expected below.
  page->run(chart_card(small_curves, 0));
  ASSERT_TRUE(page->wait_for("document.querySelector('svg.chart .chart-curve')"));
  // Drawing order: highest ratio first; the dropped curve is not drawn; one dot, no line, for
  // the single point; no peak line for a peak of 0.
  EXPECT_EQ(page->run("return [...document.querySelectorAll('.chart-curve')].map((g) =>"
                      " g.dataset.ratio + ':' + g.querySelectorAll('polyline').length + ':' +"
                      " g.querySelectorAll('circle').length).join(' ')"),
            "100:1:5 50:1:3 0:0:1");
  EXPECT_EQ(page->run("return String(document.querySelectorAll('.chart-peak').length)"), "0");
  EXPECT_EQ(page->run("return document.querySelector('svg.chart').getAttribute('aria-label')"),
            "Bandwidth-latency curves. Left and right: points. Up and down: read/write mixes. "
            "Home and End: first and last point.");
  // Before the chart has the focus, the readout shows only the key hint.
  EXPECT_EQ(readout(), "Focus chart · ← → points · ↑ ↓ mixes");

  page->run("document.querySelector('svg.chart').focus(); return ''");
  // Focus selects the first point of the first drawn curve (ratio 100): [1, 80] reads as 1.0 GB/s
  // and 80 ns, so a point's first number is bandwidth and its second is latency.
  EXPECT_EQ(readout(), "All reads · point 1 of 5 · 1.0 GB/s · 80 ns");
  key("End");
  EXPECT_EQ(readout(), "All reads · point 5 of 5 · 35.0 GB/s · 160 ns");
  key("ArrowRight");  // stops at the end
  EXPECT_EQ(readout(), "All reads · point 5 of 5 · 35.0 GB/s · 160 ns");
  key("ArrowUp");  // the first curve keeps it
  EXPECT_EQ(readout(), "All reads · point 5 of 5 · 35.0 GB/s · 160 ns");
  // Moving from point 5 of 5 onto the 3-point curve clamps the position to its last point, [25,
  // 130].
  key("ArrowDown");  // to a shorter curve: its last point
  EXPECT_EQ(readout(), "50% reads · 50% writes · point 3 of 3 · 25.0 GB/s · 130 ns");
  key("ArrowDown");
  EXPECT_EQ(readout(), "All writes · point 1 of 1 · 12.0 GB/s · 100 ns");
  // Ratio 0 is the last curve that can be reached; ArrowDown stays on it, so the curve with ratio
  // 75 is never selected.
  key("ArrowDown");
  EXPECT_EQ(readout(), "All writes · point 1 of 1 · 12.0 GB/s · 100 ns");
  key("ArrowUp");
  // Back on the ratio 50 curve, Home goes to its first point, [2, 82].
  key("Home");
  EXPECT_EQ(readout(), "50% reads · 50% writes · point 1 of 3 · 2.0 GB/s · 82 ns");
  // The marker and readout stand at the point; the others fade.
  EXPECT_EQ(page->run("const m = document.querySelector('.chart-marker');"
                      "const g = document.querySelector('.chart-curve[data-ratio=\"50\"]');"
                      "return [m.getAttribute('visibility'),"
                      " document.querySelector('.chart-readout').getAttribute('visibility'),"
                      " document.querySelector('svg.chart').classList.contains('is-hovering'),"
                      " g.classList.contains('is-focused'),"
                      " document.querySelector('.chart-readout-mix').textContent].join(' ')"),
            "visible visible true true 50% READS · 50% WRITES");
  // Losing the focus clears it.
  page->run("document.querySelector('svg.chart').blur(); return ''");
  EXPECT_EQ(page->run("return document.querySelector('.chart-marker').getAttribute('visibility')"),
            "hidden");
}

TEST_F(PageChart, PointerInspectionFindsTheNearestPointWithinReach) {
  // The peak of 50 puts a peak line and label on the chart.
  page->run(chart_card(small_curves, 50));
  ASSERT_TRUE(page->wait_for("document.querySelector('svg.chart .chart-curve')"));
  // The peak line widens the x range to 1.05 x 50.
  EXPECT_EQ(page->run("return document.querySelector('.chart-peak-label').textContent"),
            "theoretical peak 50.0 GB/s");
  // A point's place on screen, from its drawing position.
  const std::string move_to =
      "const svg = document.querySelector('svg.chart');"
      "const c = svg.chartCurves[CURVE];"
      "const box = svg.getBoundingClientRect(); const size = svg.chartSize;"
      "const k = Math.min(box.width / size.width, box.height / size.height);"
      "const x = box.left + (box.width - size.width * k) / 2 + (c.xs[POINT] + DX) * k;"
      "const y = box.top + (box.height - size.height * k) / 2 + c.ys[POINT] * k;"
      "svg.dispatchEvent(new PointerEvent('pointermove', { clientX: x, clientY: y, bubbles: true "
      "}));"
      "await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));"
      "const m = svg.querySelector('.chart-marker');"
      "return m.getAttribute('visibility') === 'hidden' ? 'hidden' :"
      " (Math.abs(m.getAttribute('cx') - c.xs[POINT]) < 0.01 ? 'at the point ' : 'elsewhere ') +"
      " svg.querySelector('.chart-readout-values').textContent;";
  // Every occurrence of CURVE, POINT and DX in the script is replaced. The numbers put in never
  // contain a placeholder, so the replace loop ends. Curve indices follow svg.chartCurves, in
  // drawing order, so 0 is ratio 100 and 1 is ratio 50.
  auto pointer_at = [&](int curve, int point, int dx) {
    std::string body = move_to;
    for (auto [from, to] : {std::pair<std::string, std::string>{"CURVE", std::to_string(curve)},
                            {"POINT", std::to_string(point)},
                            {"DX", std::to_string(dx)}}) {
      for (size_t at; (at = body.find(from)) != std::string::npos;)
        body.replace(at, from.size(), to);
    }
    return page->run(body);
  };
  // Point 3 of ratio 100 is [30, 120]; 2 drawing units to its right the pointer still snaps to it,
  // and the marker's cx matches within 0.01.
  EXPECT_EQ(pointer_at(0, 3, 2), "at the point 30.0 GB/s · 120 ns");
  // Point 2 of ratio 50 is [25, 130], reached from 3 units to its left.
  EXPECT_EQ(pointer_at(1, 2, -3), "at the point 25.0 GB/s · 130 ns");
  // Far from every point (in drawing units): nothing.
  EXPECT_EQ(pointer_at(2, 0, 300), "hidden");
  // Leaving the drawing clears it.
  pointer_at(0, 0, 0);
  page->run(
      "document.querySelector('svg.chart').dispatchEvent(new PointerEvent('pointerleave'));"
      "return ''");
  EXPECT_EQ(page->run("return document.querySelector('.chart-marker').getAttribute('visibility')"),
            "hidden");
}

TEST_F(PageChart, ResizingRedrawsAndKeepsTheKeyboardPosition) {
  page->run(chart_card(small_curves, 0));
  ASSERT_TRUE(page->wait_for("document.querySelector('svg.chart .chart-curve')"));
  // The viewBox is taken at the starting size so it can be compared after the resize.
  std::string before =
      page->run("return document.querySelector('svg.chart').getAttribute('viewBox')");
  page->run("document.querySelector('svg.chart').focus(); return ''");
  // Down to the ratio 50 curve, then End to its third point.
  key("ArrowDown");
  key("End");
  EXPECT_EQ(readout(), "50% reads · 50% writes · point 3 of 3 · 25.0 GB/s · 130 ns");
  // A redraw replaces the svg element, so the old element is kept in order to wait until it is no
  // longer the chart in the document.
  page->run("window.firstDrawing = document.querySelector('svg.chart'); return ''");
  page->resize(900, 700);
  ASSERT_TRUE(page->wait_for("document.querySelector('svg.chart') !== window.firstDrawing"));
  std::string after =
      page->run("return document.querySelector('svg.chart').getAttribute('viewBox')");
  EXPECT_NE(before, after);
  // The new drawing takes the focus and the keyboard position from the old one.
  EXPECT_EQ(
      page->run("return String(document.activeElement === document.querySelector('svg.chart'))"),
      "true");
  EXPECT_EQ(readout(), "50% reads · 50% writes · point 3 of 3 · 25.0 GB/s · 130 ns");
  // The same size again draws nothing new.
  page->run(
      "window.secondDrawing = document.querySelector('svg.chart');"
      "window.testChart.update(window.secondDrawing.chartData, 0); return ''");
  EXPECT_EQ(
      page->run("return String(document.querySelector('svg.chart') === window.secondDrawing)"),
      "true");
  // Leaving the screen disconnects the observer: a resize afterwards redraws nothing.
  page->run(
      "window.parts.show(window.parts.h('section', {'data-screen': 'x'}, 'gone')); return ''");
  page->resize(1000, 700);
  EXPECT_EQ(page->run("return String(window.secondDrawing.isConnected)"), "false");
}

// One full lite run of the stand-in benchmark through the real command layer (the test driver):
// the folder of the finished run.
fs::path run_standin(const fs::path& checkout, const fs::path& config) {
  // O_CLOEXEC keeps the parent's pipe ends out of the child; dup2 onto 0 and 1 clears that flag on
  // the copies, so the child still gets its stdin and stdout.
  int input[2], output[2];
  if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input[0], 0);
  posix_spawn_file_actions_adddup2(&actions, output[1], 1);
  std::vector<std::string> environment = {"HOME=" + config.string(),
                                          "XDG_CONFIG_HOME=" + config.string(),
                                          "QORM_ROOT=" + checkout.string(), "LANG=C.UTF-8"};
  if (const char* path = std::getenv("PATH")) environment.push_back(std::string("PATH=") + path);
  std::vector<char*> envp;
  // envp points into the strings of environment, which must stay alive until posix_spawn returns.
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  char* argv[] = {const_cast<char*>(QORM_TEST_DRIVER), nullptr};
  pid_t pid = -1;
  int spawned = posix_spawn(&pid, QORM_TEST_DRIVER, &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(input[0]);
  ::close(output[1]);
  if (spawned != 0) return {};
  // A single request line with id 1; the answer carrying that id holds the run's folder in value.
  std::string request =
      R"({"id":1,"cmd":"start_run","args":{"mode":"full","tier":"lite","livePlot":false}})"
      "\n";
  fs::path folder;
  bool done = false;
  if (::write(input[1], request.data(), request.size()) == ssize_t(request.size())) {
    std::string pending;
    // The 500 ms poll timeout rechecks the 90 s deadline about twice a second; a timeout or poll
    // error just loops again.
    auto end = std::chrono::steady_clock::now() + 90s;
    while (!done && std::chrono::steady_clock::now() < end) {
      pollfd ready{output[0], POLLIN, 0};
      if (::poll(&ready, 1, 500) <= 0) continue;
      char chunk[4096];
      ssize_t got = ::read(output[0], chunk, sizeof chunk);
      if (got <= 0) break;
      pending.append(chunk, size_t(got));
      // Only complete lines are parsed; a partial last line stays in pending until the next chunk
      // completes it, and lines that do not parse are skipped.
      for (size_t at; (at = pending.find('\n')) != std::string::npos; pending.erase(0, at + 1)) {
        auto line = parse_json(pending.substr(0, at));
        if (!line) continue;
        if (line->contains("id") && (*line)["ok"] == true)
          folder = (*line)["value"].get<std::string>();
        // done becomes true only on run:done; run:failed leaves it false.
        if (line->contains("event") &&
            ((*line)["event"] == "run:done" || (*line)["event"] == "run:failed"))
          done = (*line)["event"] == "run:done";
      }
    }
  }
  ::close(input[1]);
  ::close(output[0]);
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
  // Without run:done the result is an empty path, which the caller asserts against.
  return done ? folder : fs::path();
}

TEST_F(PageChart, DrawsTheCurvesOfARealStandInRun) {
  auto made = standin::Checkout::create(standin::Build::cached);
  ASSERT_TRUE(made.ok()) << made.error();
  // The real grid with six read ratios from 100 down to 0 in steps of 20.
  made->set_knobs("grid=real\ntier_ratios=100,80,60,40,20,0\n");
  testing::TempFolder config;
  fs::path folder = run_standin(made->root(), config.path());
  ASSERT_FALSE(folder.empty());
  auto measurement_folders = list_measurement_folders(folder);
  ASSERT_FALSE(measurement_folders.empty());
  // Only the first measurement folder of the run is drawn, and its plotter settings give the peak.
  auto curves = read_run_curves(measurement_folders.front());
  ASSERT_TRUE(curves.ok()) << curves.error();
  double peak = theoretical_peak_gbs(read_plotter_settings(measurement_folders.front()));
  Json object = Json::object();
  // The curves are written into an object, and only its "curves" member, as compact JSON, goes to
  // chart_card; JSON is valid JavaScript.
  write_curves_json(object, *curves);
  page->run(chart_card(json_compact(object["curves"]), peak));
  ASSERT_TRUE(page->wait_for("document.querySelector('svg.chart .chart-curve')"));
  EXPECT_EQ(page->run("return String(document.querySelectorAll('.chart-curve').length)"),
            std::to_string(curves->size()));
  page->run("document.querySelector('svg.chart').focus(); return ''");
  // The second curve, then its third point, so the screenshot shows the marker and readout.
  key("ArrowDown");
  key("ArrowRight");
  key("ArrowRight");
  ASSERT_TRUE(page->screenshot(screenshot_path("chart-standin-run")));
}

}  // namespace
}  // namespace qorm
