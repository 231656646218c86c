// The page against a command layer whose workspace guard refuses a command while another holds
// it, as the program's does: guarded commands wait their turn, the newest request of a kind
// replaces the one waiting, a cancel follows its start, and what answers late is kept or dropped
// as the screen needs.
#include <gtest/gtest.h>

#include "screens_fixture.hpp"

namespace qorm {
namespace {

using namespace std::chrono_literals;
using namespace test;

const Json summary = one_curve_summary("/home/u/bench/measurements/run-0");

// Blocked counters that the user can grant: Home offers "Grant access".
Json blocked_report() {
  Json report = ready_report;
  report["groups"] = {
      {{"title", "Measurement"}, {"facts", {{{"label", "Counter access"}, {"value", "blocked"}}}}}};
  report["issues"] = {{{"severity", "warning"},
                       {"title", "Hardware performance counters are not accessible"},
                       {"detail", "perf_event_paranoid is 4."}}};
  report["perfParanoid"] = {{"blocking", true}, {"value", 4}, {"canElevate", true}};
  return report;
}

// The labels of the page's context menu opened over `selector` ('' when it has none); the
// menu is closed again.
std::string menu_over(ScriptedPage& page, const std::string& selector) {
  page.run("const t = document.querySelector(" + quoted(selector) +
           "); const r = t.getBoundingClientRect(); t.dispatchEvent(new MouseEvent("
           "'contextmenu', {bubbles: true, cancelable: true, clientX: r.left + 4, clientY: "
           "r.top + 4})); return ''");
  page.settle(100ms);
  const std::string labels = page.run(
      "return [...document.querySelectorAll('.context-menu .context-label')].map((e) => "
      "e.textContent).join('|')");
  press_escape(page);
  return labels;
}

void recheck_from_menu(ScriptedPage& page) {
  page.run(
      "const t = document.querySelector('h1'); t.dispatchEvent(new MouseEvent("
      "'contextmenu', {bubbles: true, cancelable: true, clientX: 40, clientY: 40}));"
      "[...document.querySelectorAll('.context-item')].find((i) => i.textContent === "
      "'Recheck system').click(); return ''");
}

std::string count_line(ScriptedPage& page) {
  return text_of(page, ".history-count-line");
}

TEST(PageGuard, HistoryWaitsForItsSlowListAndThenAsksOnlyForTheNewestFilter) {
  auto script = ready_machine();
  HeldAnswers lists;
  script["list_runs"] = lists.answer();
  ScriptedPage page(script);
  ASSERT_TRUE(page.ok());
  ASSERT_TRUE(on_screen(page, "home"));
  open_history(page);
  ASSERT_TRUE(wait_calls(page, "list_runs", 1));

  // While the first list is slow: typing with pauses longer than the search delay, then the
  // type filter.
  for (const char* query : {"r", "ru"}) {
    page.run(std::string("const f = document.querySelector('input[type=search]'); f.value = ") +
             quoted(query) + "; f.dispatchEvent(new Event('input')); return ''");
    page.settle(400ms);
  }
  page.run(
      "const s = document.querySelector('select[aria-label=\"Run type\"]');"
      "s.value = 'full'; s.dispatchEvent(new Event('change')); return ''");
  page.settle(200ms);
  EXPECT_EQ(page.calls_of("list_runs").size(), 1u) << "a list was sent beside the slow one";
  EXPECT_EQ(count_line(page), "Loading…");
  photograph(page, "guard-history-waiting");

  // The first answer is stale; the newest filter alone goes out after it.
  lists.release(0, saved_runs_page(3));
  ASSERT_TRUE(wait_calls(page, "list_runs", 2));
  EXPECT_EQ(page.calls_of("list_runs")[1]["query"], "ru");
  EXPECT_EQ(page.calls_of("list_runs")[1]["mode"], "full");
  EXPECT_EQ(count_line(page), "Loading…");
  lists.release(1, saved_runs_page(1));
  ASSERT_TRUE(
      page.wait_for("document.querySelector('.history-count-line').textContent === "
                    "'1 of 1 run'"));
  page.settle(300ms);
  EXPECT_EQ(page.calls_of("list_runs").size(), 2u);
}

TEST(PageGuard, LeavingSlowResultsListsTheRunsOnceTheFiguresAreInAndAsksNothingMoreOfThem) {
  auto script = ready_machine();
  script["list_runs"] = answer_with(saved_runs_page(1));
  HeldAnswers metrics;
  script["load_metrics"] = metrics.answer();
  ScriptedPage page(script);
  ASSERT_TRUE(page.ok());
  ASSERT_TRUE(on_screen(page, "home"));
  open_saved_results(page);
  ASSERT_TRUE(wait_calls(page, "load_metrics", 1));

  click(page, "Back");
  ASSERT_TRUE(on_screen(page, "history"));
  page.settle(300ms);
  EXPECT_EQ(page.calls_of("list_runs").size(), 1u) << "the list did not wait for the figures";
  metrics.release(0, summary);
  ASSERT_TRUE(
      page.wait_for("document.querySelector('.history-count-line').textContent === "
                    "'1 of 1 run'"));
  page.settle(300ms);
  EXPECT_EQ(page.calls_of("saved_results").size(), 0u) << "asked for the captures of a left screen";
  EXPECT_TRUE(on_screen(page, "history"));

  // Results that stay up still ask for their captures, after their figures.
  click(page, "View results");
  ASSERT_TRUE(on_screen(page, "results"));
  ASSERT_TRUE(page.wait_for("document.querySelector('.score-value')"));
  ASSERT_TRUE(wait_calls(page, "saved_results", 1));

  // Figures from the cache, left while a list is on its way: their captures' question waits
  // behind the list and is never asked.
  click(page, "Back");
  ASSERT_TRUE(
      page.wait_for("document.querySelector('.history-count-line').textContent === "
                    "'1 of 1 run'"));
  HeldAnswers lists;
  page.set("list_runs", lists.answer());
  page.run(
      "const s = document.querySelector('select[aria-label=\"Run type\"]');"
      "s.value = 'full'; s.dispatchEvent(new Event('change')); return ''");
  ASSERT_TRUE(wait_calls(page, "list_runs", 4));
  click(page, "View results");
  ASSERT_TRUE(on_screen(page, "results"));
  ASSERT_TRUE(page.wait_for("document.querySelector('.score-value')"));
  click(page, "Back");
  ASSERT_TRUE(on_screen(page, "history"));
  lists.release(0, saved_runs_page(1));
  ASSERT_TRUE(wait_calls(page, "list_runs", 5));
  lists.release(1, saved_runs_page(1));
  ASSERT_TRUE(
      page.wait_for("document.querySelector('.history-count-line').textContent === "
                    "'1 of 1 run'"));
  page.settle(300ms);
  EXPECT_EQ(page.calls_of("saved_results").size(), 1u) << "asked for the captures of a left screen";
}

TEST(PageGuard, ARecheckKeepsItsReportWhereverTheUserWentAndTheListAndTheStartWaitForIt) {
  auto script = ready_machine();
  script["system_report"] = answer_with(blocked_report());
  script["list_runs"] = answer_with(saved_runs_page(1));
  ScriptedPage page(script);
  ASSERT_TRUE(page.ok());
  ASSERT_TRUE(on_screen(page, "home"));
  ASSERT_TRUE(
      page.wait_for("document.querySelector('.system-card .btn-primary')?.textContent "
                    "=== 'Grant access'"));
  HeldAnswers checks;
  page.set("system_report", checks.answer());

  // The user opens the history during the check: the list waits, the check's answer leaves the
  // screen alone, and Home then shows the new report.
  recheck_from_menu(page);
  page.settle(200ms);
  ASSERT_EQ(checks.count(), 1u);
  open_history(page);
  page.settle(300ms);
  EXPECT_EQ(page.calls_of("list_runs").size(), 0u);
  checks.release(0, ready_report);
  ASSERT_TRUE(
      page.wait_for("document.querySelector('.history-count-line').textContent === "
                    "'1 of 1 run'"));
  EXPECT_TRUE(on_screen(page, "history"));
  click(page, "Back");
  ASSERT_TRUE(on_screen(page, "home"));
  EXPECT_EQ(text_of(page, ".system-status"), "Ready");
  EXPECT_EQ(page.run("return String([...document.querySelectorAll('.system-card button')]"
                     ".some((b) => b.textContent === 'Grant access'))"),
            "false");

  // A run started during a check: its start goes out when the check has answered.
  recheck_from_menu(page);
  page.settle(200ms);
  ASSERT_EQ(checks.count(), 2u);
  page.run("document.querySelector('.mode-quick').click(); return ''");
  ASSERT_TRUE(on_screen(page, "running"));
  page.settle(300ms);
  EXPECT_EQ(page.calls_of("start_run").size(), 0u);
  checks.release(1, ready_report);
  ASSERT_TRUE(wait_calls(page, "start_run", 1));
  page.emit("run:progress", {{"fraction", 0.25}, {"eta", "3 min"}});
  EXPECT_TRUE(page.wait_for("document.querySelector('.run-percent')?.textContent === '25%'"));
}

TEST(PageGuard, ChangingTheFolderDuringTheFirstSystemCheckWaitsForTheCheck) {
  auto script = ready_machine();
  HeldAnswers checks;
  script["system_report"] = checks.answer();
  script["locate_qorm"] = answer_with(nullptr);
  ScriptedPage page(script);
  ASSERT_TRUE(page.ok());
  ASSERT_TRUE(on_screen(page, "loading"));
  ASSERT_TRUE(page.wait_for("document.getElementById('status-change-folder')"));
  page.run("document.getElementById('status-change-folder').click(); return ''");
  page.settle(300ms);
  EXPECT_EQ(page.calls_of("locate_qorm").size(), 0u);
  EXPECT_EQ(page.run("return String(!!document.querySelector('.setup-error'))"), "false");

  checks.release(0, ready_report);
  ASSERT_TRUE(wait_calls(page, "locate_qorm", 1));
  // The dialog was dismissed: nothing changes.
  page.settle(300ms);
  EXPECT_TRUE(on_screen(page, "home"));
  EXPECT_EQ(page.run("return String(!!document.querySelector('.setup-error'))"), "false");
}

TEST(PageGuard, ACancelGoesOutOnlyOnceTheStartHasAnswered) {
  auto script = ready_machine();
  HeldAnswers starts;
  script["start_run"] = starts.answer();
  ScriptedPage page(script);
  ASSERT_TRUE(page.ok());
  ASSERT_TRUE(on_screen(page, "home"));
  page.run("document.querySelector('.mode-quick').click(); return ''");
  ASSERT_TRUE(on_screen(page, "running"));
  ASSERT_TRUE(wait_calls(page, "start_run", 1));

  // The start is still on its way: a cancel sent now would be cleared by it.
  click(page, "Cancel");
  ASSERT_TRUE(page.wait_for("document.querySelector('.cancel-dialog')"));
  click(page, "Cancel and keep data");
  page.settle(400ms);
  EXPECT_EQ(page.calls_of("cancel_run").size(), 0u);
  EXPECT_EQ(text_of(page, ".running-screen h1"), "Cancelling benchmark");
  starts.release(0, "/home/u/bench/measurements/run");
  ASSERT_TRUE(wait_calls(page, "cancel_run", 1));
  ASSERT_TRUE(on_screen(page, "home"));

  // A start still waiting behind a system check when the run is cancelled is never sent.
  HeldAnswers checks;
  page.set("system_report", checks.answer());
  recheck_from_menu(page);
  page.settle(200ms);
  page.run("document.querySelector('.mode-quick').click(); return ''");
  ASSERT_TRUE(on_screen(page, "running"));
  click(page, "Cancel");
  ASSERT_TRUE(page.wait_for("document.querySelector('.cancel-dialog')"));
  click(page, "Cancel and delete data");
  ASSERT_TRUE(wait_calls(page, "cancel_run", 2));
  ASSERT_TRUE(on_screen(page, "home"));
  checks.release(0, ready_report);
  page.settle(400ms);
  EXPECT_EQ(page.calls_of("start_run").size(), 1u) << "the cancelled start was sent";
}

TEST(PageGuard, TheSystemCheckIsNotOfferedWhileASetupWorks) {
  auto script = ready_machine();
  script["build_qorm"] = answer_with("/home/u/bench");
  ScriptedPage page(script);
  ASSERT_TRUE(page.ok());
  ASSERT_TRUE(on_screen(page, "home"));
  EXPECT_NE(menu_over(page, "h1").find("Recheck system"), std::string::npos);

  // A start finds the benchmark gone and builds it.
  page.set("installation_check",
           answer_with({{"ok", true}, {"qormCompiled", false}, {"root", "/home/u/bench"}}));
  page.run("document.querySelector('.mode-quick').click(); return ''");
  ASSERT_TRUE(on_screen(page, "build"));
  ASSERT_TRUE(wait_calls(page, "build_qorm", 1));
  EXPECT_EQ(menu_over(page, "h1").find("Recheck system"), std::string::npos);

  // After the build the start goes on, and Home offers the check again.
  page.set("installation_check",
           answer_with({{"ok", true}, {"qormCompiled", true}, {"root", "/home/u/bench"}}));
  page.emit("setup:done", {{"qormCompiled", true}, {"root", "/home/u/bench"}});
  ASSERT_TRUE(on_screen(page, "running"));
  ASSERT_TRUE(wait_calls(page, "start_run", 1));
  EXPECT_EQ(page.calls_of("system_report").size(), 1u);
}

struct WindowSize {
  int width;
  int height;
};
constexpr WindowSize photo_sizes[] = {{1280, 800}, {760, 540}};

std::string sized(const std::string& name, WindowSize size) {
  return name + "-" + std::to_string(size.width) + "x" + std::to_string(size.height);
}

// Where each line of the text in `selector` starts, in pixels from the element's left edge:
// all 0 when every line of the text begins a row of its own.
std::string line_starts(ScriptedPage& page, const std::string& selector) {
  return page.run("const e = document.querySelector(" + quoted(selector) +
                  "); const text = e.firstChild; const left = e.getBoundingClientRect().left;"
                  "let at = 0; const starts = [];"
                  "for (const line of text.data.split('\\n')) {"
                  "  const range = document.createRange();"
                  "  range.setStart(text, at); range.setEnd(text, at + 1);"
                  "  starts.push(Math.round(range.getBoundingClientRect().left - left));"
                  "  at += line.length + 1;"
                  "} return starts.join(',')");
}

TEST(PageGuard, AFailedBuildShowsItsOutputLineByLine) {
  auto script = ready_machine();
  script["installation_check"] =
      answer_with({{"ok", true}, {"qormCompiled", false}, {"root", "/home/u/bench"}});
  script["build_qorm"] = answer_with("/home/u/bench");
  ScriptedPage page(script, photo_sizes[0].width, photo_sizes[0].height);
  ASSERT_TRUE(page.ok());
  ASSERT_TRUE(on_screen(page, "build"));
  ASSERT_TRUE(wait_calls(page, "build_qorm", 1));
  page.emit("setup:failed",
            "make -C src all\n"
            "cc -O2 -Wall -c traffic.c -o ../build/obj/traffic.o\n"
            "traffic.c:41:5: error: 'pause_cycles' undeclared (first use in this function)\n"
            "make: *** [Makefile:20: ../build/obj/traffic.o] Error 1");
  ASSERT_TRUE(page.wait_for("document.querySelector('.setup-error')"));
  for (WindowSize size : photo_sizes) {
    page.resize(size.width, size.height);
    EXPECT_EQ(line_starts(page, ".setup-error .modal-text"), "0,0,0,0") << size.width;
    photograph(page, sized("guard-build-failed", size));
  }
}

TEST(PageGuard, AFullRunWithoutItsPeakMixOrItsMixCountShowsTheAlertNotUndefined) {
  ScriptedPage page(ready_machine(), photo_sizes[0].width, photo_sizes[0].height);
  ASSERT_TRUE(page.ok());
  for (const char* missing : {"peakBandwidthRatio", "ratioCount"}) {
    Json figures = summary;
    figures.erase(missing);
    page.set("load_metrics", answer_with(figures));
    ASSERT_TRUE(page.reload());
    ASSERT_TRUE(on_screen(page, "home"));
    page.run("document.querySelector('.mode-full').click(); return ''");
    ASSERT_TRUE(on_screen(page, "tier"));
    page.run("document.querySelector('.tier-lite').click(); return ''");
    ASSERT_TRUE(on_screen(page, "running"));
    ASSERT_TRUE(wait_calls(page, "start_run", 1));
    page.emit("run:done", {{"mode", "full"}, {"folder", "/home/u/bench/measurements/run-0"}});
    ASSERT_TRUE(on_screen(page, "results")) << missing;
    ASSERT_TRUE(page.wait_for("document.querySelector('.results-body .alert-card')")) << missing;
    EXPECT_EQ(text_of(page, ".results-body .alert-card pre"),
              "The saved figures of this run are incomplete.")
        << missing;
    EXPECT_EQ(page.run("return String(document.getElementById('app').textContent"
                       ".includes('undefined'))"),
              "false")
        << missing;
  }
  for (WindowSize size : photo_sizes) {
    page.resize(size.width, size.height);
    photograph(page, sized("guard-results-incomplete", size));
  }
}

}  // namespace
}  // namespace qorm
