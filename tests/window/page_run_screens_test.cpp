// Home, the tier choice, the running screen and the results screen in the real view with a
// scripted command layer: texts, progress, time estimate, live chart, cancellation, the end of
// a run, failures, and late events of a run that was left.
#include <gtest/gtest.h>

#include <regex>
#include <tuple>

#include "screens_fixture.hpp"

namespace qorm {
namespace {

using namespace std::chrono_literals;
using namespace test;

// Run summary shared by the results tests; its figures are traced into the tiles below. The
// unloaded latency 91.4 shows as "91 ns". The peaks per mix, 40.0, 30.0 and 20.0 GB/s, give the
// meters 100%, 75% and 50% of the 40.0 GB/s theoretical peak. The 100% mix falls to 38.0 under
// full load, a drop of 2.0 GB/s (5%), which is the only tile warning the test expects. The 50% mix
// drops by just 0.2 GB/s and the 0% mix not at all. The qormScore is null, as for a quick run.
const Json quick_summary = {
    {"directory", "/home/u/bench/measurements/quick-1"},
    {"theoreticalGbs", 40.0},
    {"unloadedLatencyNs", 91.4},
    {"peakBandwidthGbs", 30.0},
    {"peakBandwidthRatio", 100},
    {"peakSustainedGbs", 25.0},
    {"ratioCount", 3},
    {"qormScore", nullptr},
    {"ratioPeaks",
     {{{"ratio", 100},
       {"bandwidthGbs", 40.0},
       {"latencyNs", 180.2},
       {"fullLoadBandwidthGbs", 38.0}},
      {{"ratio", 50}, {"bandwidthGbs", 30.0}, {"latencyNs", 200.0}, {"fullLoadBandwidthGbs", 29.8}},
      {{"ratio", 0},
       {"bandwidthGbs", 20.0},
       {"latencyNs", 240.0},
       {"fullLoadBandwidthGbs", 20.0}}}},
    {"curves",
     {{{"ratio", 100}, {"points", {{1.0, 92.0}, {20.0, 110.0}, {40.0, 180.0}}}},
      {{"ratio", 50}, {"points", {{1.0, 95.0}, {30.0, 200.0}}}},
      {{"ratio", 0}, {"points", {{1.0, 99.0}, {20.0, 240.0}}}}}}};

// Copies quick_summary and overrides only the fields a full run reads differently, so the ratio
// peaks and curves stay the same. A theoretical value of 0.0 is how the "no peak" case makes the
// hardware peak unknown, and a null score gives the "no score" case.
Json full_summary(Json score, double theoretical) {
  Json s = quick_summary;
  s["directory"] = "/home/u/bench/measurements/full-1";
  s["qormScore"] = score;
  s["theoreticalGbs"] = theoretical;
  s["peakBandwidthGbs"] = 40.0;
  s["peakSustainedGbs"] = 30.0;
  return s;
}

// Starts a quick evaluation from Home; true once the running screen is up.
bool start_quick_run(ScriptedPage& page) {
  // Counts the start_run calls made so far, so the wait below looks for exactly one more. This
  // holds even when the same page has already started runs.
  const size_t starts = page.calls_of("start_run").size();
  page.run("document.querySelector('.mode-quick').click(); return ''");
  // The && chain stops at the first step that fails, so false means the running screen never came
  // up or no new start_run call arrived.
  return on_screen(page, "running") && wait_calls(page, "start_run", starts + 1) &&
         page.wait_for("true", 300ms);
}

// Starts a full lite run from Home through the tier choice; true once the running screen is up.
// Starts a lite run and waits until the page has asked for it: a run event sent before the start
// would reach a page, and a guard, that no real run could have.
bool start_lite_run(ScriptedPage& page) {
  const size_t starts = page.calls_of("start_run").size();
  page.run("document.querySelector('.mode-full').click(); return ''");
  // Returns early when the tier screen does not appear, rather than clicking a .tier-lite button
  // that is not there.
  if (!on_screen(page, "tier")) return false;
  page.run("document.querySelector('.tier-lite').click(); return ''");
  return on_screen(page, "running") && wait_calls(page, "start_run", starts + 1) &&
         page.wait_for("true", 300ms);
}

// textContent joins all the text under #app with no separators, so the callers search it for
// substrings with find rather than comparing it whole.
std::string app_text(ScriptedPage& page) {
  return page.run("return document.getElementById('app').textContent");
}

// Checks the texts of Home and of the tier choice, then starts a full run through the tier choice
// and checks what start_run receives.
TEST(RunScreens, HomeOffersTheRunsAndTheTierChoiceStartsAFullRun) {
  auto script = ready_machine();
  ScriptedPage page(script);
  ASSERT_TRUE(page.ok());
  ASSERT_TRUE(on_screen(page, "home"));
  std::string text = app_text(page);
  for (const char* expected :
       {"Characterise your memory system", "Previous results", "Complete benchmark", "Full run",
        "All read/write mixes, from idle to saturation.", "Hours", "Complete curves and Qorm Score",
        "Start full run", "Fast profile", "Quick evaluation", "100%, 50% and 0% reads",
        "Start quick evaluation", "Live curves", "Adds measurement overhead", "System check"})
    EXPECT_NE(text.find(expected), std::string::npos) << expected;
  // Live curves start switched off, which is why the later tests click #live-plot before they
  // expect a chart.
  EXPECT_EQ(page.run("return String(document.getElementById('live-plot').checked)"), "false");
  photograph(page, "home");

  // The full card grows into the tier choice; Escape goes back; a tier starts its run.
  page.run("document.querySelector('.mode-full').click(); return ''");
  ASSERT_TRUE(on_screen(page, "tier"));
  text = app_text(page);
  for (const char* expected : {"Choose run detail",
                               "Same read/write mixes. More points mean a "
                               "longer run.",
                               "15 points per ratio", "Recommended", "200 points per ratio"})
    EXPECT_NE(text.find(expected), std::string::npos) << expected;
  // One estimate per tier button, in the order they are shown.
  EXPECT_EQ(page.run("return [...document.querySelectorAll('.tier-hours')].map((e) => "
                     "e.textContent).join(' ')"),
            "~1h ~6h ~24h");
  photograph(page, "tier");
  press_escape(page);
  ASSERT_TRUE(on_screen(page, "home"));
  // Live curves are switched on before the tier is chosen, so the start_run below must carry
  // livePlot true.
  page.run("document.getElementById('live-plot').click(); return ''");
  page.run("document.querySelector('.mode-full').click(); return ''");
  ASSERT_TRUE(on_screen(page, "tier"));
  page.run("document.querySelector('.tier-standard').click(); return ''");
  ASSERT_TRUE(on_screen(page, "running"));
  ASSERT_TRUE(page.wait_for("document.querySelector('.run-kicker')"));
  EXPECT_EQ(text_of(page, ".run-kicker"), "Full run · Standard");
  ASSERT_TRUE(wait_calls(page, "start_run", 1));
  auto starts = page.calls_of("start_run");
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0]["mode"], "full");
  EXPECT_EQ(starts[0]["tier"], "standard");
  EXPECT_EQ(starts[0]["livePlot"], true);
  // The stamp is a local date and time with dashes in place of colons, for example
  // 2024-05-01T13-45-09; only its shape is checked, not its value.
  EXPECT_TRUE(std::regex_match(starts[0]["stamp"].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d)")))
      << starts[0]["stamp"];
  // The folder cannot be changed while a run is active.
  EXPECT_EQ(page.run("return String(document.getElementById('status-change-folder').disabled)"),
            "true");
}

// Drives one lite run through plan, stage, progress, curves and finalising events, checking the
// running screen after each.
TEST(RunScreens, RunningScreenFollowsProgressTheEstimateAndLiveCurves) {
  auto script = ready_machine();
  ScriptedPage page(script);
  ASSERT_TRUE(page.ok());
  ASSERT_TRUE(on_screen(page, "home"));
  page.run("document.getElementById('live-plot').click(); return ''");
  page.run("document.querySelector('.mode-full').click(); return ''");
  ASSERT_TRUE(on_screen(page, "tier"));
  page.run("document.querySelector('.tier-lite').click(); return ''");
  ASSERT_TRUE(on_screen(page, "running"));
  ASSERT_TRUE(wait_calls(page, "start_run", 1));

  EXPECT_EQ(text_of(page, ".run-percent"), "0%");
  EXPECT_EQ(text_of(page, ".run-remaining"), "Waiting for the first data point");
  // Before any event the facts read points 0, the start clock time and elapsed 0m 0s. The regex
  // masks the first clock time, so the result does not depend on when the test runs.
  EXPECT_EQ(page.run("return [...document.querySelectorAll('.run-fact-value')].map((e) => "
                     "e.textContent).join('|').replace(/\\d\\d:\\d\\d/, 'HH:MM')"),
            "0|HH:MM|0m 0s");

  // totalPoints 12345 comes back as the first fact, formatted as "12,345".
  page.emit("run:plan", {{"totalPoints", 12345}, {"secondsPerPoint", 1.0}});
  page.emit("run:stage", {{"text", "Measuring 100% reads"}, {"determinate", true}});
  page.emit("run:progress", {{"fraction", 0.0}, {"eta", "5 min"}});
  ASSERT_TRUE(page.wait_for("document.querySelector('.run-remaining').textContent.includes('5')"));
  EXPECT_EQ(text_of(page, ".run-remaining"), "About 5 min remaining");
  // Each step is one fraction and the percentage expected after it. The shown percentage never
  // goes back: 0.1 after 0.2 stays at 20%. It is also capped: 1.7 shows 100%, and aria-valuenow
  // agrees.
  struct Step {
    double fraction;
    const char* percent;
  } steps[] = {{0.2, "20%"}, {0.1, "20%"}, {0.3, "30%"}, {1.7, "100%"}};
  for (const Step& step : steps) {
    // An empty eta leaves the last estimate in place, so "About 5 min remaining" survives every
    // step.
    page.emit("run:progress", {{"fraction", step.fraction}, {"eta", ""}});
    page.settle(60ms);
    EXPECT_EQ(text_of(page, ".run-percent"), step.percent) << step.fraction;
  }
  EXPECT_EQ(text_of(page, ".run-remaining"), "About 5 min remaining");
  EXPECT_EQ(page.run("return document.querySelector('.run-progress').getAttribute("
                     "'aria-valuenow')"),
            "100");
  EXPECT_EQ(page.run("return [...document.querySelectorAll('.run-fact-value')][0].textContent"),
            "12,345");
  EXPECT_EQ(text_of(page, ".run-stage"), "Measuring 100% reads");

  // One measured point is not enough for a full run; two are.
  const std::string chart = "document.querySelector('.live-chart svg.chart')";
  // A single curve with two points draws no chart yet.
  page.emit("run:curves", {{"curves", {{{"ratio", 100}, {"points", {{0.0, 90.0}, {4.0, 95.0}}}}}}});
  page.settle(150ms);
  EXPECT_EQ(page.run("return String(!!" + chart + ")"), "false");
  // Each run:curves event replaces the shown set rather than adding to it. Here the point {4, 95}
  // is sent again, yet the label counts 3 points (2 + 1), not 5.
  page.emit("run:curves", {{"curves",
                            {{{"ratio", 100}, {"points", {{4.0, 95.0}, {9.0, 120.0}}}},
                             {{"ratio", 0}, {"points", {{3.0, 99.0}}}}}}});
  // The optional chaining returns undefined while the chart is absent, so the wait keeps polling
  // instead of throwing.
  ASSERT_TRUE(page.wait_for(chart + "?.querySelectorAll('.chart-curve').length === 2"));
  EXPECT_EQ(page.run("return document.querySelector('.live-chart').getAttribute('aria-label')"),
            "3 measured points shown");
  EXPECT_EQ(page.run("return String([...document.querySelectorAll('button')].find((b) => "
                     "b.textContent === 'Enlarge').disabled)"),
            "false");
  photograph(page, "running-live");

  click(page, "Enlarge");
  ASSERT_TRUE(page.wait_for("document.querySelector('.chart-sheet .enlarged-chart svg.chart')"));
  // The trailing "?" is the text of the hint inside the heading.
  EXPECT_EQ(text_of(page, ".chart-sheet h2"), "Live bandwidth-latency curves?");
  // Curves that arrive while it is open are drawn in it too.
  page.emit("run:curves", {{"curves",
                            {{{"ratio", 100}, {"points", {{4.0, 95.0}, {9.0, 120.0}}}},
                             {{"ratio", 50}, {"points", {{2.0, 97.0}, {6.0, 130.0}}}},
                             {{"ratio", 0}, {"points", {{3.0, 99.0}}}}}}});
  // The third event brings a 50% curve, and both the small chart and the open sheet must now draw
  // 3 curves.
  ASSERT_TRUE(page.wait_for(chart + ".querySelectorAll('.chart-curve').length === 3"));
  EXPECT_EQ(page.run("return String(document.querySelectorAll('.chart-sheet svg.chart "
                     ".chart-curve').length)"),
            "3");
  press_escape(page);
  ASSERT_TRUE(page.wait_for("!document.querySelector('.chart-sheet')"));
  // Closing the sheet returns the focus to the button that opened it.
  EXPECT_EQ(page.run("return document.activeElement.textContent"), "Enlarge");

  // Finalising: the stage takes over the estimate.
  page.emit("run:stage", {{"text", "Writing results"}, {"determinate", false}});
  ASSERT_TRUE(page.wait_for("document.querySelector('.is-finalising')"));
  EXPECT_EQ(text_of(page, ".run-remaining"), "Measurements complete · Finalising results");
  EXPECT_EQ(page.run("return document.querySelector('.run-progress').getAttribute('aria-busy')"),
            "true");
}

// A quick run without live curves shows a placeholder drawing and ignores curve events.
TEST(RunScreens, WithoutLiveCurvesTheRunningScreenShowsTheEmptyDrawing) {
  ScriptedPage page(ready_machine());
  ASSERT_TRUE(page.ok());
  ASSERT_TRUE(on_screen(page, "home"));
  ASSERT_TRUE(start_quick_run(page));
  EXPECT_EQ(text_of(page, ".run-kicker"), "Quick evaluation");
  // A quick run shows two facts, where the lite run above had three values.
  EXPECT_EQ(page.run("return String(document.querySelectorAll('.run-fact').length)"), "2");
  page.emit("run:curves", {{"curves", {{{"ratio", 100}, {"points", {{4.0, 95.0}, {9.0, 99.0}}}}}}});
  page.settle(150ms);
  EXPECT_EQ(page.run("return String(!!document.querySelector('svg.chart'))"), "false");
  EXPECT_EQ(page.run("return String(document.querySelectorAll('.run-placeholder .emblem-trace')"
                     ".length)"),
            "0");
  EXPECT_NE(text_of(page, ".wait-text"), "");
  photograph(page, "running-quick");

  // The drawing is at most 260 px high, 210 px at 800 px wide or less, 150 px at 560 px high or
  // less.
  for (const auto& [width, height, limit] : {std::tuple{1280, 800, "260px"},
                                             {760, 800, "210px"},
                                             {1280, 540, "150px"},
                                             {760, 540, "150px"}}) {
    page.resize(width, height);
    // The resize is not seen by the page at once, so the test waits until the page reports the new
    // size before it reads the style.
    ASSERT_TRUE(page.wait_for("innerWidth === " + std::to_string(width) +
                              " && innerHeight === " + std::to_string(height)));
    // The rendered height is compared with the limit plus 0.5 px, which leaves room for sub-pixel
    // rounding.
    EXPECT_EQ(page.run("const e = document.querySelector('.run-placeholder .emblem');"
                       "const limit = getComputedStyle(e).maxHeight;"
                       "return limit + ' ' + (e.getBoundingClientRect().height <= "
                       "parseFloat(limit) + 0.5)"),
              std::string(limit) + " true")
        << width << " x " << height;
    photograph(page, "running-quick-" + std::to_string(width) + "x" + std::to_string(height));
  }
}

// cancel_run fails on the first attempt, so the test covers the retry path and events that arrive
// after the cancel was asked for.
TEST(RunScreens, CancelAsksKeepsTheChoiceAndIgnoresTheRunsLaterEvents) {
  auto script = ready_machine();
  script["cancel_run"] = fail_with("The workers did not stop in time.");
  ScriptedPage page(script);
  ASSERT_TRUE(page.ok());
  ASSERT_TRUE(on_screen(page, "home"));
  ASSERT_TRUE(start_quick_run(page));

  // Escape opens the question; Escape in it continues the run.
  press_escape(page);
  ASSERT_TRUE(page.wait_for("document.querySelector('.cancel-dialog')"));
  // The focus lands on the choice that keeps the data, so an Enter press there does not delete
  // anything.
  EXPECT_EQ(page.run("return document.activeElement.textContent"), "Cancel and keep data");
  press_escape(page);
  ASSERT_TRUE(page.wait_for("!document.querySelector('.cancel-dialog')"));
  // Leaving the question with Escape must not reach the shell at all.
  EXPECT_EQ(page.calls_of("cancel_run").size(), 0u);

  // Delete: the shell refuses; the screen asks for a retry that reuses the choice.
  click(page, "Cancel");
  ASSERT_TRUE(page.wait_for("document.querySelector('.cancel-dialog')"));
  click(page, "Cancel and delete data");
  ASSERT_TRUE(page.wait_for("document.querySelector('.feedback-dialog')"));
  EXPECT_EQ(text_of(page, ".running-screen h1"), "Cancellation needs attention");
  EXPECT_EQ(text_of(page, ".feedback-dialog h2"), "Cancellation could not be confirmed");
  // The failed attempt still recorded the choice to discard the output.
  ASSERT_EQ(page.calls_of("cancel_run").size(), 1u);
  EXPECT_EQ(page.calls_of("cancel_run")[0]["discardOutput"], true);
  // The run counts as cancelled: its progress is ignored.
  page.emit("run:progress", {{"fraction", 0.5}, {"eta", "1 min"}});
  page.settle(100ms);
  EXPECT_EQ(text_of(page, ".run-percent"), "0%");
  // The second attempt succeeds. The retry sends discardOutput true again without asking a second
  // time.
  page.set("cancel_run", answer_with(nullptr));
  click(page, "Retry cancellation");
  ASSERT_TRUE(on_screen(page, "home"));
  ASSERT_EQ(page.calls_of("cancel_run").size(), 2u);
  EXPECT_EQ(page.calls_of("cancel_run")[1]["discardOutput"], true);
  EXPECT_EQ(page.run("return String(!!document.querySelector('.cancel-dialog'))"), "false");

  // A late "run:done" of the cancelled run changes nothing.
  page.emit("run:done", {{"mode", "quick"}, {"folder", "/home/u/bench/measurements/q"}});
  page.settle(200ms);
  EXPECT_EQ(page.calls_of("load_metrics").size(), 0u);
  EXPECT_TRUE(on_screen(page, "home"));
}

TEST(RunScreens, TheEndOfARunWaitsForItsFiguresThenShowsTheResults) {
  auto script = ready_machine();
  // HeldAnswers keeps each load_metrics request unanswered until release, so the test can look at
  // the page while the figures are pending.
  HeldAnswers metrics;
  script["load_metrics"] = metrics.answer();
  ScriptedPage page(script);
  ASSERT_TRUE(page.ok());
  ASSERT_TRUE(on_screen(page, "home"));
  ASSERT_TRUE(start_quick_run(page));
  page.emit("run:done", {{"mode", "quick"}, {"folder", "/home/u/bench/measurements/quick-1"}});
  ASSERT_TRUE(page.wait_for("true", 300ms));
  // Exactly one metrics request was made for the finished run.
  ASSERT_EQ(metrics.count(), 1u);
  EXPECT_TRUE(on_screen(page, "running")) << "the running screen stays until the figures are in";
  // Answers the first held request, which lets the screen move on to results.
  metrics.release(0, quick_summary);
  ASSERT_TRUE(on_screen(page, "results"));
  // Four tiles: unloaded latency and one per read/write mix.
  ASSERT_TRUE(page.wait_for("document.querySelectorAll('.tile').length === 4"));
  EXPECT_EQ(text_of(page, ".results-screen h1"), "Your system profile");
  EXPECT_EQ(page.run("return [...document.querySelectorAll('.tile-value')].map((e) => "
                     "e.textContent).join('|')"),
            "91 ns|40.0 GB/s|30.0 GB/s|20.0 GB/s");
  EXPECT_EQ(page.run("return [...document.querySelectorAll('.tile-label')].map((e) => "
                     "e.textContent.replace('?', '')).join('|')"),
            "Unloaded latency|All reads|50% reads|All writes");
  // All reads fell from 40.0 to 38.0 under load (5 %), 50 % reads only 0.7 %.
  EXPECT_EQ(page.run("return [...document.querySelectorAll('.tile-warning')].map((e) => "
                     "e.textContent.replace('⚠', '').trim()).join('|')"),
            "|2.0 GB/s under load||");
  // Three meters, one per mix tile; the latency tile has none.
  EXPECT_EQ(page.run("return [...document.querySelectorAll('.tile-meter p')].map((e) => "
                     "e.textContent.replace('?', '')).join('|')"),
            "100% of 40.0 GB/s theoretical|75% of 40.0 GB/s theoretical|"
            "50% of 40.0 GB/s theoretical");
  EXPECT_EQ(text_of(page, ".results-status"), "Complete Quick evaluation");
  ASSERT_TRUE(page.wait_for("document.querySelector('.chart-slot svg.chart .chart-curve')"));
  photograph(page, "results-quick");

  // Back collapses into Home.
  click(page, "Back");
  ASSERT_TRUE(on_screen(page, "home"));
}

// Each case reloads the page with its own load_metrics answer and completes a lite run, so no
// results screen carries over between cases.
TEST(RunScreens, FullResultsExplainAMissingScore) {
  struct Case {
    const char* what;
    Json summary;
    const char* value;
    const char* caption;
  } cases[] = {
      {"scored", full_summary(71.25, 40.0), "71.3 / 100",
       "Curve efficiency against the theoretical peak."},
      {"no score", full_summary(nullptr, 40.0), "n/a", "No score was saved with this run."},
      {"no peak", full_summary(nullptr, 0.0), "n/a", "The hardware’s theoretical peak is unknown."},
  };
  ScriptedPage page(ready_machine());
  ASSERT_TRUE(page.ok());
  for (const Case& c : cases) {
    page.set("load_metrics", answer_with(c.summary));
    ASSERT_TRUE(page.reload());
    ASSERT_TRUE(on_screen(page, "home"));
    ASSERT_TRUE(start_lite_run(page));
    page.emit("run:done", {{"mode", "full"}, {"folder", "/home/u/bench/measurements/full-1"}});
    ASSERT_TRUE(on_screen(page, "results")) << c.what;
    ASSERT_TRUE(page.wait_for("document.querySelector('.score-value')")) << c.what;
    EXPECT_EQ(text_of(page, ".results-screen h1"), "Qorm results");
    EXPECT_EQ(text_of(page, ".score-value"), c.value) << c.what;
    EXPECT_EQ(text_of(page, ".score-caption"), c.caption) << c.what;
    EXPECT_EQ(page.run("return [...document.querySelectorAll('.tile-label')].map((e) => "
                       "e.textContent.replace('?', '')).join('|')"),
              "Peak bandwidth|Peak sustained|Unloaded latency");
    // With the theoretical peak at 0.0, both bandwidth meters say so, and the chart draws no peak
    // line.
    if (std::string(c.what) == "no peak") {
      EXPECT_EQ(page.run("return [...document.querySelectorAll('.tile-meter p')].map((e) => "
                         "e.textContent.replace('?', '')).join('|')"),
                "Theoretical peak unavailable|Theoretical peak unavailable");
      EXPECT_EQ(page.run("return String(!!document.querySelector('.chart-peak'))"), "false");
    }
    if (std::string(c.what) == "scored") photograph(page, "results-full");
  }
}

// One results screen checked for its paged data table, the PNG + PDF capture and the encrypted
// export with its password rules.
TEST(RunScreens, ResultsSaveACaptureExportAnArchiveAndPageTheDataTable) {
  auto script = ready_machine();
  Json summary = full_summary(64.0, 40.0);
  Json points = Json::array();
  // 120 points on the 100% curve: bandwidth 1.0 + i * 0.25 and latency 90 + i, so point i = 100
  // has bandwidth 26.0.
  for (int i = 0; i < 120; ++i) points.push_back({1.0 + i * 0.25, 90.0 + i});
  summary["curves"] = {{{"ratio", 100}, {"points", points}},
                       {{"ratio", 0}, {"points", {{2.0, 95.0}}}}};
  script["load_metrics"] = answer_with(summary);
  script["save_results"] = answer_with({{"directory", "/home/u/bench/measurements/full-1/export"},
                                        {"png", "a.png"},
                                        {"pdf", "a.pdf"}});
  // The export always fails, so the test reaches the "Try again" form.
  script["export_encrypted_run"] = fail_with("No space left on device");
  ScriptedPage page(script);
  ASSERT_TRUE(page.ok());
  ASSERT_TRUE(on_screen(page, "home"));
  ASSERT_TRUE(start_lite_run(page));
  page.emit("run:done", {{"mode", "full"}, {"folder", "/home/u/bench/measurements/full-1"}});
  ASSERT_TRUE(on_screen(page, "results"));
  ASSERT_TRUE(page.wait_for("document.querySelector('.chart-slot svg.chart')"));

  // The data table: 50 points a page, the mixes highest first.
  page.run("const d = document.querySelector('.curve-data'); d.open = true; return ''");
  ASSERT_TRUE(page.wait_for("document.querySelector('.table-status')"));
  EXPECT_EQ(text_of(page, ".table-status"), "1–50 of 120 points");
  // Two clicks at 50 points a page move from 1–50 through 51–100 to 101–120, the last page.
  click(page, "Next points");
  click(page, "Next points");
  EXPECT_EQ(text_of(page, ".table-status"), "101–120 of 120 points");
  EXPECT_EQ(page.run("return String([...document.querySelectorAll('button')].find((b) => "
                     "b.textContent === 'Next points').disabled)"),
            "true");
  // The first row of the last page is point i = 100 of the 100% curve; its second cell is 26.0,
  // printed with three decimals.
  EXPECT_EQ(page.run("return document.querySelector('.data-table tbody tr td:nth-child(2)')"
                     ".textContent"),
            "26.000");

  // The capture: a PNG at twice the size, then the button says where it went.
  click(page, "Save PNG + PDF");
  ASSERT_TRUE(
      page.wait_for("[...document.querySelectorAll('button')].some((b) => "
                    "b.textContent === 'Saved')",
                    20s));
  auto saves = page.calls_of("save_results");
  ASSERT_EQ(saves.size(), 1u);
  EXPECT_EQ(saves[0]["folder"], "/home/u/bench/measurements/full-1");
  // A scale of 2 is the "twice the size" capture the button asks for.
  EXPECT_EQ(saves[0]["scale"], 2);
  EXPECT_EQ(saves[0]["png"].get<std::string>().rfind("iVBORw0KGgo", 0), 0u);
  EXPECT_EQ(page.run("return [...document.querySelectorAll('button')].find((b) => "
                     "b.textContent === 'Saved').title"),
            "Saved in /home/u/bench/measurements/full-1/export");

  // The archive: a short password is refused without a call; a failure asks to type it again.
  click(page, "Export encrypted");
  ASSERT_TRUE(page.wait_for("document.querySelector('.export-dialog')"));
  EXPECT_EQ(page.run("return document.activeElement.id"), "archive-password");
  // 'elevenchars' is 11 characters, one short of the minimum, so the form refuses it before any
  // call.
  page.run(
      "document.getElementById('archive-password').value = 'elevenchars';"
      "document.getElementById('archive-confirm').value = 'elevenchars';"
      "document.querySelector('.export-form').requestSubmit(); return ''");
  EXPECT_EQ(text_of(page, ".form-status"), "Use a password of at least 12 characters.");
  // 'twelve chars' meets the length, but the confirmation has an extra "!", so the two fields do
  // not match.
  page.run(
      "document.getElementById('archive-password').value = 'twelve chars';"
      "document.getElementById('archive-confirm').value = 'twelve chars!';"
      "document.querySelector('.export-form').requestSubmit(); return ''");
  EXPECT_EQ(text_of(page, ".form-status"), "The passwords do not match.");
  // Neither refusal reached the shell.
  EXPECT_EQ(page.calls_of("export_encrypted_run").size(), 0u);
  // Twelve emoji pass both checks and reach the shell exactly as typed.
  page.run(
      "document.getElementById('archive-password').value = '😀😀😀😀😀😀😀😀😀😀😀😀';"
      "document.getElementById('archive-confirm').value = '😀😀😀😀😀😀😀😀😀😀😀😀';"
      "document.querySelector('.export-form').requestSubmit(); return ''");
  ASSERT_TRUE(page.wait_for("document.querySelector('.form-status .details')"));
  auto exports = page.calls_of("export_encrypted_run");
  ASSERT_EQ(exports.size(), 1u);
  EXPECT_EQ(exports[0]["password"], "😀😀😀😀😀😀😀😀😀😀😀😀");
  // After the failure the password field is emptied, and the button asks for another attempt.
  EXPECT_EQ(page.run("return document.getElementById('archive-password').value"), "");
  EXPECT_EQ(page.run("return document.querySelector('.export-form [type=submit]').textContent"),
            "Try again");
  photograph(page, "results-export-failed");
  press_escape(page);
  ASSERT_TRUE(page.wait_for("!document.querySelector('.export-dialog')"));
}

// Covers three paths that leave the running screen: a failed run, a stale run that needs a
// rebuild, and a start the shell refuses.
TEST(RunScreens, FailedAndStaleRunsLeadToAttentionOrARebuild) {
  auto script = ready_machine();
  ScriptedPage page(script);
  ASSERT_TRUE(page.ok());
  ASSERT_TRUE(on_screen(page, "home"));

  // A failure while the benchmark is still built: attention with a retry.
  ASSERT_TRUE(start_quick_run(page));
  page.emit("run:failed", "Phase 2 ended with status 3.");
  ASSERT_TRUE(on_screen(page, "attention"));
  EXPECT_EQ(text_of(page, ".attention-panel pre"), "Phase 2 ended with status 3.");

  // A stale run on a built machine rebuilds, and the build's end starts the run again.
  ASSERT_TRUE(page.reload());
  ASSERT_TRUE(on_screen(page, "home"));
  ASSERT_TRUE(start_quick_run(page));
  // The build answers before the stale event arrives, so the rebuild the page starts can finish.
  page.set("build_qorm", answer_with("/home/u/bench"));
  page.emit("run:stale", "The benchmark program changed.");
  ASSERT_TRUE(on_screen(page, "build"));
  ASSERT_TRUE(page.wait_for("true", 300ms));
  EXPECT_NE(app_text(page).find("The Qorm binary was not found"), std::string::npos);
  // Ending the build starts the same run again, which is the second start_run of this page.
  page.emit("setup:done", {{"qormCompiled", true}, {"root", "/home/u/bench"}});
  ASSERT_TRUE(on_screen(page, "running"));
  ASSERT_TRUE(wait_calls(page, "start_run", 2));

  // A refused start: the busy form of the attention screen. The restarted run ends first, or the
  // shell would refuse the next page's system check while it is active.
  page.emit("run:failed", "Stopped.");
  ASSERT_TRUE(page.reload());
  // From now on every start is refused, so the next quick click ends on the busy form of the
  // attention screen.
  page.set("start_run", fail_with("A benchmark is already running."));
  ASSERT_TRUE(on_screen(page, "home"));
  page.run("document.querySelector('.mode-quick').click(); return ''");
  ASSERT_TRUE(on_screen(page, "attention"));
  EXPECT_NE(app_text(page).find("A benchmark is already active"), std::string::npos);
}

TEST(RunScreens, KeepingTheDataOnCancelAndASecondClickDuringThePreStartCheck) {
  auto script = ready_machine();
  ScriptedPage page(script);
  ASSERT_TRUE(page.ok());
  ASSERT_TRUE(on_screen(page, "home"));
  ASSERT_TRUE(start_quick_run(page));
  click(page, "Cancel");
  ASSERT_TRUE(page.wait_for("document.querySelector('.cancel-dialog')"));
  click(page, "Cancel and keep data");
  ASSERT_TRUE(on_screen(page, "home"));
  // The keep-data choice sends discardOutput false.
  EXPECT_EQ(page.calls_of("cancel_run")[0]["discardOutput"], false);
  // A second click while the pre-start check runs does nothing.
  HeldAnswers check;
  // The pre-start check is held open, so both clicks below happen while it is still pending.
  page.set("installation_check", check.answer());
  page.run(
      "document.querySelector('.mode-quick').click(); "
      "document.querySelector('.mode-quick').click(); return ''");
  ASSERT_TRUE(page.wait_for("true", 300ms));
  // Only the first click asked for a check; the second was dropped.
  ASSERT_EQ(check.count(), 1u);
  check.release(0, {{"ok", true}, {"qormCompiled", true}, {"root", "/home/u/bench"}});
  ASSERT_TRUE(on_screen(page, "running"));
  ASSERT_TRUE(page.wait_for("true", 300ms));
  page.emit("run:progress", {{"fraction", 0.4}, {"eta", "2 min"}});
  ASSERT_TRUE(page.wait_for("document.querySelector('.run-percent').textContent === '40%'"));
  // Two starts in all: the cancelled run and this one. The double click added only one.
  EXPECT_EQ(page.calls_of("start_run").size(), 2u);
}

// A view that is never shown draws no frames, so the cancel cannot wait for two of them: the
// 100 ms limit sends cancel_run all the same.
TEST(RunScreens, AHiddenViewStillSendsTheCancel) {
  // The view is not visible (visible=false), so it draws no frames at all.
  ScriptedPage page(ready_machine(), 1120, 760, nullptr, /*visible=*/false);
  ASSERT_TRUE(page.ok());
  ASSERT_TRUE(on_screen(page, "home"));
  ASSERT_TRUE(start_quick_run(page));
  ASSERT_TRUE(wait_calls(page, "start_run", 1));
  // No frame comes in this view, or the test would prove nothing.
  EXPECT_EQ(page.run("let drawn = false; requestAnimationFrame(() => { drawn = true; });"
                     "await new Promise((done) => setTimeout(done, 400)); return String(drawn)"),
            "false");

  click(page, "Cancel");
  ASSERT_TRUE(page.wait_for("document.querySelector('.cancel-dialog')"));
  click(page, "Cancel and delete data");
  // cancel_run arrives even though no frame was ever drawn.
  ASSERT_TRUE(wait_calls(page, "cancel_run", 1));
  EXPECT_EQ(page.calls_of("cancel_run")[0]["discardOutput"], true);
  ASSERT_TRUE(on_screen(page, "home"));
}

}  // namespace
}  // namespace qorm
