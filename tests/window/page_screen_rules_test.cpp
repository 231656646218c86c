// Screen rules that only a real layout, typed keys or late answers show: what is hidden is not
// drawn, typed passwords meet the page's own rules, and answers that arrive after the user moved
// on never take the screen away from a run.
#include <gtest/gtest.h>

#include "screens_fixture.hpp"

namespace qorm {
namespace {

using namespace std::chrono_literals;
using namespace test;

Json saved_row(int i) {
  return {{"folder", "/home/u/bench/measurements/run-" + std::to_string(i)},
          {"name", "run-" + std::to_string(i)},
          {"mode", "full"},
          {"tier", "lite"},
          {"status", "complete"},
          {"complete", true},
          {"curveComplete", true},
          {"hasData", true},
          {"localStamp", "2026-12-01T10-00-0" + std::to_string(i)},
          {"recordedAt", nullptr},
          {"peakBandwidthGbs", 30.0},
          {"unloadedLatencyNs", 90.0},
          {"qormScore", 70.0},
          {"ratioCount", 3}};
}

Json one_page(int runs) {
  Json rows = Json::array();
  for (int i = 0; i < runs; ++i) rows.push_back(saved_row(i));
  return {{"runs", rows}, {"total", runs}, {"nextOffset", nullptr}};
}

bool drawn(ScriptedPage& page, const std::string& expression) {
  return page.run("const e = " + expression +
                  "; return String(!!e && e.getClientRects().length > 0)") == "true";
}

void open_history(ScriptedPage& page) {
  page.run("document.querySelector('.history-link').click(); return ''");
  ASSERT_TRUE(on_screen(page, "history"));
}

TEST(ScreenRules, HiddenControlsAreNotDrawn) {
  auto script = ready_machine();
  script["list_runs"] = answer_with(one_page(2));
  ScriptedPage page(script);
  ASSERT_TRUE(page.ok());
  ASSERT_TRUE(on_screen(page, "home"));
  open_history(page);
  ASSERT_TRUE(
      page.wait_for("document.querySelector('.history-count-line').textContent === "
                    "'2 of 2 runs'"));
  // The last page: "Load more" is neither drawn nor reachable by Tab.
  EXPECT_FALSE(drawn(page, "document.querySelector('.history-more button')"));
}

TEST(ScreenRules, TypedPasswordsMeetThePagesOwnRules) {
  auto script = ready_machine();
  script["list_runs"] = answer_with(one_page(1));
  script["load_metrics"] = fail_with("gone");
  script["export_encrypted_run"] = answer_with(nullptr);
  ScriptedPage page(script);
  ASSERT_TRUE(page.ok());
  ASSERT_TRUE(on_screen(page, "home"));
  open_history(page);
  ASSERT_TRUE(page.wait_for("document.querySelector('.run-card')"));
  click(page, "View results");
  ASSERT_TRUE(on_screen(page, "results"));
  click(page, "Export encrypted");
  ASSERT_TRUE(page.wait_for("document.activeElement?.id === 'archive-password'"));

  // Eleven typed characters, confirmed, and Enter: the page's own sentence, and no call.
  page.xdotool("type elevenchars");
  ASSERT_TRUE(page.wait_for("document.activeElement.value === 'elevenchars'"));
  page.xdotool("key Tab");
  page.xdotool("type elevenchars");
  ASSERT_TRUE(page.wait_for("document.activeElement.value === 'elevenchars'"));
  page.xdotool("key Return");
  ASSERT_TRUE(page.wait_for("document.querySelector('.form-status').textContent !== ''", 3s));
  EXPECT_EQ(text_of(page, ".form-status"), "Use a password of at least 12 characters.");
  EXPECT_EQ(page.run("return document.activeElement.id"), "archive-password");
  EXPECT_EQ(page.calls_of("export_encrypted_run").size(), 0u);
}

// Opens the page's own context menu over `selector` and chooses `item`.
void choose_from_menu(ScriptedPage& page, const std::string& selector, const std::string& item) {
  page.run("const t = document.querySelector(" + quoted(selector) +
           "); const r = t.getBoundingClientRect(); t.dispatchEvent(new MouseEvent("
           "'contextmenu', {bubbles: true, cancelable: true, clientX: r.left + 4, clientY: "
           "r.top + 4})); return ''");
  ASSERT_TRUE(page.wait_for("document.querySelector('.context-menu')"));
  page.run("[...document.querySelectorAll('.context-item')].find((i) => i.textContent === " +
           quoted(item) + ").click(); return ''");
}

void start_quick_run(ScriptedPage& page) {
  page.run("document.querySelector('.mode-quick').click(); return ''");
  ASSERT_TRUE(on_screen(page, "running"));
  ASSERT_TRUE(wait_calls(page, "start_run", 1));
}

TEST(ScreenRules, ASystemCheckAnsweringAfterARunStartedLeavesTheRunOnScreen) {
  auto script = ready_machine();
  ScriptedPage page(script);
  ASSERT_TRUE(page.ok());
  ASSERT_TRUE(on_screen(page, "home"));
  HeldAnswers check;
  page.set("system_report", check.answer());
  choose_from_menu(page, "h1", "Recheck system");
  ASSERT_TRUE(page.wait_for("true", 200ms));
  ASSERT_EQ(check.count(), 1u);
  start_quick_run(page);

  // The check answers once the run is on screen: the run keeps its screen and its events.
  check.release(0, ready_report);
  page.settle(400ms);
  EXPECT_TRUE(on_screen(page, "running"));
  page.emit("run:progress", {{"fraction", 0.25}, {"eta", "3 min"}});
  EXPECT_TRUE(page.wait_for("document.querySelector('.run-percent')?.textContent === '25%'"));
}

TEST(ScreenRules, DeletionsEndingAfterARunStartedLeaveTheRunOnScreen) {
  auto script = ready_machine();
  script["list_runs"] = answer_with(one_page(2));
  ScriptedPage page(script);
  ASSERT_TRUE(page.ok());
  ASSERT_TRUE(on_screen(page, "home"));
  HeldAnswers deletions;
  page.set("delete_run", deletions.answer());
  open_history(page);
  ASSERT_TRUE(page.wait_for("document.querySelector('.run-card')"));
  click(page, "Delete shown");
  ASSERT_TRUE(page.wait_for("document.querySelector('.delete-dialog')"));
  click(page, "Delete runs");
  ASSERT_TRUE(wait_calls(page, "delete_run", 1));

  // While the runs are deleted the user goes Home and starts a run.
  click(page, "Back");
  ASSERT_TRUE(on_screen(page, "home"));
  start_quick_run(page);
  deletions.release(0, nullptr);
  ASSERT_TRUE(wait_calls(page, "delete_run", 2));
  (*deletions.held)[1](fail("Permission denied"));
  page.settle(400ms);
  EXPECT_TRUE(on_screen(page, "running"));
  // The run that stayed is still reported.
  EXPECT_TRUE(
      page.wait_for("document.querySelector('.feedback-dialog h2')?.textContent === "
                    "'Run could not be deleted'"));
  page.emit("run:progress", {{"fraction", 0.5}, {"eta", "1 min"}});
  EXPECT_TRUE(page.wait_for("document.querySelector('.run-percent')?.textContent === '50%'"));
}

}  // namespace
}  // namespace qorm
