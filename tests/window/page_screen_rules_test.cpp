// Screen rules that only a real layout, typed keys or late answers show: what is hidden is not
// drawn, typed passwords meet the page's own rules, and answers that arrive after the user moved
// on never take the screen away from a run.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "screens_fixture.hpp"
#include "x_display.hpp"

namespace qorm {
namespace {

using namespace std::chrono_literals;
using namespace test;

// True only when the element exists and has at least one client rect, so an element with display
// none, or one not in the document, counts as not drawn even though querySelector finds it.
bool drawn(ScriptedPage& page, const std::string& expression) {
  return page.run("const e = " + expression +
                  "; return String(!!e && e.getClientRects().length > 0)") == "true";
}

TEST(ScreenRules, HiddenControlsAreNotDrawn) {
  auto script = ready_machine();
  // Two runs in a single page, so the count line reads "2 of 2 runs" and there is no further page
  // to load.
  script["list_runs"] = answer_with(saved_runs_page(2));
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

// Real keystrokes through xdotool test the form's own length rule; setting the fields' values from
// script would not.
TEST(ScreenRules, TypedPasswordsMeetThePagesOwnRules) {
  auto script = ready_machine();
  script["list_runs"] = answer_with(saved_runs_page(1));
  // The metrics load fails here, and the encrypted export is still reached from the saved results.
  script["load_metrics"] = fail_with("gone");
  script["export_encrypted_run"] = answer_with(nullptr);
  ScriptedPage page(script);
  ASSERT_TRUE(page.ok());
  ASSERT_TRUE(on_screen(page, "home"));
  open_saved_results(page);
  click(page, "Export encrypted");
  ASSERT_TRUE(page.wait_for("document.activeElement?.id === 'archive-password'"));

  // Eleven typed characters, confirmed, and Enter: the page's own sentence, and no call.
  page.xdotool("type elevenchars");
  // Waiting for the typed value before Tab keeps the next key from landing while the first field
  // is still filling.
  ASSERT_TRUE(page.wait_for("document.activeElement.value === 'elevenchars'"));
  page.xdotool("key Tab");
  page.xdotool("type elevenchars");
  ASSERT_TRUE(page.wait_for("document.activeElement.value === 'elevenchars'"));
  page.xdotool("key Return");
  // Up to 3 s for the status sentence; an empty status means the submit has not been handled yet.
  ASSERT_TRUE(page.wait_for("document.querySelector('.form-status').textContent !== ''", 3s));
  EXPECT_EQ(text_of(page, ".form-status"), "Use a password of at least 12 characters.");
  // After the refusal the focus is back in the password field, and the shell's export command has
  // not been called.
  EXPECT_EQ(page.run("return document.activeElement.id"), "archive-password");
  EXPECT_EQ(page.calls_of("export_encrypted_run").size(), 0u);
}

// Opens the page's own context menu over `selector` and chooses `item`.
void choose_from_menu(ScriptedPage& page, const std::string& selector, const std::string& item) {
  // Synthesises a bubbling, cancelable contextmenu event 4 px inside the target's top-left corner,
  // so a listener on an ancestor receives it and can cancel the browser's own menu.
  page.run("const t = document.querySelector(" + quoted(selector) +
           "); const r = t.getBoundingClientRect(); t.dispatchEvent(new MouseEvent("
           "'contextmenu', {bubbles: true, cancelable: true, clientX: r.left + 4, clientY: "
           "r.top + 4})); return ''");
  ASSERT_TRUE(page.wait_for("document.querySelector('.context-menu')"));
  // The item is matched by its exact text content, and then clicked.
  page.run("[...document.querySelectorAll('.context-item')].find((i) => i.textContent === " +
           quoted(item) + ").click(); return ''");
}

TEST(ScreenRules, ASystemCheckAnsweringAfterTheUserMovedOnLeavesTheirScreen) {
  auto script = ready_machine();
  script["list_runs"] = answer_with(saved_runs_page(2));
  ScriptedPage page(script);
  ASSERT_TRUE(page.ok());
  ASSERT_TRUE(on_screen(page, "home"));
  // The system_report answers are held from here on, so the check stays pending until the test
  // releases it.
  HeldAnswers check;
  page.set("system_report", check.answer());
  choose_from_menu(page, "h1", "Recheck system");
  ASSERT_TRUE(page.wait_for("true", 200ms));
  // One held call shows the recheck reached the shell and is still unanswered.
  ASSERT_EQ(check.count(), 1u);

  // While the machine is checked the user opens the history; its list waits for the check, and
  // the late report leaves the user there.
  open_history(page);
  // A ready report would normally send the page to Home; released while History is open, it only
  // lets the list load.
  check.release(0, ready_report);
  ASSERT_TRUE(page.wait_for("document.querySelector('.run-card')"));
  // The pause gives any late routing time to act before the screen is checked.
  page.settle(400ms);
  EXPECT_TRUE(on_screen(page, "history"));

  // A check that answers on the screen that asked routes by its report as before.
  choose_from_menu(page, "h1", "Recheck system");
  ASSERT_TRUE(page.wait_for("true", 200ms));
  // The second recheck is the second held call, index 1, and it is answered while Home is still
  // shown.
  ASSERT_EQ(check.count(), 2u);
  check.release(1, ready_report);
  EXPECT_TRUE(on_screen(page, "home"));
}

TEST(ScreenRules, DeletionsEndingAfterARunStartedLeaveTheRunOnScreen) {
  auto script = ready_machine();
  script["list_runs"] = answer_with(saved_runs_page(2));
  ScriptedPage page(script);
  ASSERT_TRUE(page.ok());
  ASSERT_TRUE(on_screen(page, "home"));
  HeldAnswers deletions;
  // The deletions are held, so the first delete_run call stays open while the user moves on.
  page.set("delete_run", deletions.answer());
  open_history(page);
  ASSERT_TRUE(page.wait_for("document.querySelector('.run-card')"));
  click(page, "Delete shown");
  ASSERT_TRUE(page.wait_for("document.querySelector('.delete-dialog')"));
  click(page, "Delete runs");
  // Only one delete_run call is made before its answer, even though two runs are shown.
  ASSERT_TRUE(wait_calls(page, "delete_run", 1));

  // While the runs are deleted the user goes Home and starts a run: the start waits for the
  // deletion under way, and the shell refuses the next one while the run is active.
  click(page, "Back");
  ASSERT_TRUE(on_screen(page, "home"));
  // The quick mode is clicked from script; the running screen shows before start_run is sent.
  page.run("document.querySelector('.mode-quick').click(); return ''");
  ASSERT_TRUE(on_screen(page, "running"));
  page.settle(300ms);
  // After 300 ms there is still no start_run call: the start waits for the pending deletion.
  EXPECT_EQ(page.calls_of("start_run").size(), 0u);
  // A null answer finishes the first deletion; only then are start_run and the second delete_run
  // sent.
  deletions.release(0, nullptr);
  ASSERT_TRUE(wait_calls(page, "start_run", 1));
  ASSERT_TRUE(wait_calls(page, "delete_run", 2));
  page.settle(400ms);
  // The refused second deletion does not take the running screen away.
  EXPECT_TRUE(on_screen(page, "running"));
  // The run that stayed is still reported.
  EXPECT_TRUE(
      page.wait_for("document.querySelector('.feedback-dialog h2')?.textContent === "
                    "'Run could not be deleted'"));
  EXPECT_EQ(text_of(page, ".feedback-dialog pre"),
            "Wait for the current benchmark or setup operation to finish before changing the "
            "workspace.");
  // A progress event with fraction 0.5 is shown as "50%", so the run screen still takes updates
  // after the dialog.
  page.emit("run:progress", {{"fraction", 0.5}, {"eta", "1 min"}});
  EXPECT_TRUE(page.wait_for("document.querySelector('.run-percent')?.textContent === '50%'"));
}

// A saved summary with one curve for the run folder measurements/run-0, shared by the tests that
// open results.
const Json saved_summary = one_curve_summary("measurements/run-0");

std::string focused_text(ScriptedPage& page) {
  // Gives an empty string when nothing is focused or the focused element has no text.
  return page.run("return document.activeElement?.textContent ?? ''");
}

void submit_password(ScriptedPage& page, const std::string& password) {
  // Both fields get the same value; requestSubmit, unlike submit, fires the submit event, so the
  // page's own handler and checks run.
  page.run("document.getElementById('archive-password').value = " + quoted(password) +
           "; document.getElementById('archive-confirm').value = " + quoted(password) +
           "; document.querySelector('.export-form').requestSubmit(); return ''");
}

TEST(ScreenRules, TheArchiveIsSavedWhereTheUserChoseOrTheDialogClosesWhenTheyDidNot) {
  auto script = ready_machine();
  script["list_runs"] = answer_with(saved_runs_page(1));
  script["load_metrics"] = answer_with(saved_summary);
  HeldAnswers exports;
  // Export answers are held so the dialog can be inspected while the shell's save dialog would be
  // open.
  script["export_encrypted_run"] = exports.answer();
  ScriptedPage page(script);
  ASSERT_TRUE(page.ok());
  ASSERT_TRUE(on_screen(page, "home"));
  open_saved_results(page);
  // As a pointer press does, the click leaves the focus on the button.
  page.run(
      "const b = [...document.querySelectorAll('.results-actions button')].find((e) => "
      "e.textContent === 'Export encrypted'); b.focus(); b.click(); return ''");
  ASSERT_TRUE(page.wait_for("document.querySelector('.export-dialog')"));
  // This password has 21 characters, above the 12-character minimum that the page enforces.
  submit_password(page, "correct horse battery");
  ASSERT_TRUE(wait_calls(page, "export_encrypted_run", 1));
  // The folder sent is the checkout root joined with the run's folder, measurements/run-0.
  EXPECT_EQ(page.calls_of("export_encrypted_run")[0]["folder"], "/home/u/bench/measurements/run-0");

  // Busy while the shell's save dialog is open: fields empty and disabled, the submit button
  // unavailable (it keeps the focus), nothing closes it.
  EXPECT_EQ(text_of(page, ".form-status"), "Choose where to save the archive…");
  // Each input and button in the dialog is mapped to "disabled:value"; four entries of "true:"
  // mean all four controls are disabled or aria-disabled and empty.
  EXPECT_EQ(page.run("return [...document.querySelectorAll('.export-dialog input, .export-dialog "
                     "button')].map((e) => (e.disabled || e.getAttribute('aria-disabled') === "
                     "'true') + ':' + (e.value ?? '')).join(' ')"),
            "true: true: true: true:");
  press_escape(page);
  // A click on the dialog's parent, the backdrop, must not close it while the export is busy.
  page.run("document.querySelector('.export-dialog').parentElement.click(); return ''");
  page.settle(100ms);
  ASSERT_TRUE(page.wait_for("document.querySelector('.export-dialog')"));

  // The archive's place, and "Done" (focused, the Escape action) closes the dialog.
  exports.release(0, "/home/u/archives/run-0.qormenc");
  ASSERT_TRUE(page.wait_for("document.querySelector('.export-done')"));
  // textContent joins the heading, the path and the button label with no separators.
  EXPECT_EQ(text_of(page, ".export-done"),
            "Encrypted archive saved./home/u/archives/run-0.qormencDone");
  EXPECT_EQ(focused_text(page), "Done");
  press_escape(page);
  ASSERT_TRUE(page.wait_for("!document.querySelector('.export-dialog')"));
  EXPECT_EQ(focused_text(page), "Export encrypted");

  // Dismissing the shell's save dialog closes this one.
  click(page, "Export encrypted");
  ASSERT_TRUE(page.wait_for("document.querySelector('.export-dialog')"));
  submit_password(page, "correct horse battery");
  ASSERT_TRUE(wait_calls(page, "export_encrypted_run", 2));
  // A null answer stands for a dismissed save dialog, and the export dialog closes with no
  // message.
  exports.release(1, nullptr);
  ASSERT_TRUE(page.wait_for("!document.querySelector('.export-dialog')"));
}

TEST(ScreenRules, UnreadableResultsAndListsOfferTheirRetries) {
  auto script = ready_machine();
  HeldAnswers lists;
  // The list_runs answers are held, so each page of the history is answered by hand, in order.
  script["list_runs"] = lists.answer();
  script["load_metrics"] =
      fail_with("No usable bandwidth-latency points in processed/memory_curves.csv");
  script["open_folder"] = fail_with("No application handles folders.");
  ScriptedPage page(script);
  ASSERT_TRUE(page.ok());
  ASSERT_TRUE(on_screen(page, "home"));

  // A later page that fails: the alert card, and "Try again" asks for the same offset.
  open_history(page);
  // A short pause lets the history's first list request reach the held answers.
  ASSERT_TRUE(page.wait_for("true", 100ms));
  Json first = saved_runs_page(1);
  // A total of 30 with a next offset of 24 makes the page offer "Load more".
  first["total"] = 30;
  first["nextOffset"] = 24;
  lists.release(0, first);
  ASSERT_TRUE(page.wait_for("document.querySelector('.run-card')"));
  click(page, "Load more");
  ASSERT_TRUE(page.wait_for("true", 100ms));
  // The second held call is the "Load more" request for offset 24.
  ASSERT_EQ(lists.count(), 2u);
  (*lists.held)[1](fail("Input/output error (os error 5)"));
  ASSERT_TRUE(page.wait_for("document.querySelector('.history-columns .alert-card')"));
  EXPECT_EQ(text_of(page, ".history-count-line"), "Could not load results.");
  EXPECT_EQ(text_of(page, ".history-columns .alert-card"),
            "Check the Qorm folder and try again.DetailsInput/output error (os error 5)Try again");
  // After the failure the "Load more" button is no longer drawn, and "Delete shown" is disabled.
  EXPECT_FALSE(drawn(page, "document.querySelector('.history-more button')"));
  EXPECT_EQ(page.run("return String([...document.querySelectorAll('button')].find((b) => "
                     "b.textContent === 'Delete shown').disabled)"),
            "true");
  click(page, "Try again");
  ASSERT_TRUE(page.wait_for("true", 100ms));
  ASSERT_EQ(lists.count(), 3u);
  // The retry asks for offset 24 again, the same page that failed.
  EXPECT_EQ(page.calls_of("list_runs")[2]["offset"], 24);
  Json second = saved_runs_page(2);
  // The first run of a two-run page is removed, leaving one new run; with the run already shown,
  // the count reads "2 of 30 runs".
  second["runs"].erase(0);
  second["total"] = 30;
  lists.release(2, second);
  ASSERT_TRUE(
      page.wait_for("document.querySelector('.history-count-line').textContent === "
                    "'2 of 30 runs'"));

  // Results that cannot be read: the alert card with the error, "Try again" and "Open folder".
  click(page, "View results");
  ASSERT_TRUE(on_screen(page, "results"));
  ASSERT_TRUE(page.wait_for("document.querySelector('.results-body .alert-card')"));
  EXPECT_EQ(
      text_of(page, ".results-body .alert-card"),
      "Results could not be readCheck that the data folder is still available.Details"
      "No usable bandwidth-latency points in processed/memory_curves.csvTry againOpen folder");
  // The next metrics load succeeds, so "Try again" replaces the alert card with the score.
  page.set("load_metrics", answer_with(saved_summary));
  click(page, "Try again");
  ASSERT_TRUE(page.wait_for("document.querySelector('.score-value')"));
  EXPECT_EQ(text_of(page, ".score-value"), "70.0 / 100");

  // A folder that cannot be opened: the folder dialog, whose "Try again" opens it again.
  click(page, "Open folder", "document.querySelector('.results-actions')");
  ASSERT_TRUE(page.wait_for("document.querySelector('.feedback-dialog')"));
  EXPECT_EQ(text_of(page, ".feedback-dialog h2"), "Folder could not be opened");
  click(page, "Try again", "document.querySelector('.feedback-dialog')");
  // Two open_folder calls: the failed one and the one from the dialog's "Try again".
  ASSERT_TRUE(wait_calls(page, "open_folder", 2));
  EXPECT_EQ(page.calls_of("open_folder")[1]["path"], "/home/u/bench/measurements/run-0");
}

TEST(ScreenRules, AFailedSystemCheckOffersToCheckAgain) {
  auto script = ready_machine();
  ScriptedPage page(script);
  ASSERT_TRUE(page.ok());
  ASSERT_TRUE(on_screen(page, "home"));
  // The page has already loaded with a ready report; only the recheck fails.
  page.set("system_report", fail_with("The dry run ended with status 2."));
  choose_from_menu(page, "h1", "Recheck system");
  ASSERT_TRUE(page.wait_for("document.querySelector('.feedback-dialog')"));
  EXPECT_EQ(text_of(page, ".feedback-dialog"),
            "System check failedTry checking this machine again.DetailsThe dry run ended with "
            "status 2.CloseTry again");
  page.set("system_report", answer_with(ready_report));
  click(page, "Try again", "document.querySelector('.feedback-dialog')");
  // Three system_report calls: the first load, the failed recheck and the retry.
  ASSERT_TRUE(wait_calls(page, "system_report", 3));
  EXPECT_TRUE(page.wait_for("!document.querySelector('.feedback-dialog')"));
  EXPECT_TRUE(on_screen(page, "home"));
}

TEST(ScreenRules, TheCounterCommandIsCopiedWithAPointerClick) {
  Json report = ready_report;
  report["groups"] = {
      {{"title", "Measurement"}, {"facts", {{{"label", "Counter access"}, {"value", "blocked"}}}}}};
  report["issues"] = {{{"severity", "warning"},
                       {"title", "Hardware performance counters are not accessible"},
                       {"detail", "perf_event_paranoid is 4."}}};
  // A diagnosis with a command makes Home show a copy button for that command.
  report["diagnosis"] = {{"label", "Blocked by kernel setting"},
                         {"detail", "The kernel refuses counters to users."},
                         {"command", "sudo sysctl kernel.perf_event_paranoid=0"}};
  auto script = ready_machine();
  script["system_report"] = answer_with(report);
  ScriptedPage page(script);
  ASSERT_TRUE(page.ok());
  ASSERT_TRUE(on_screen(page, "home"));
  ASSERT_TRUE(page.wait_for("document.querySelector('.copy-button')"));
  // The button is scrolled to the middle, then its centre is rounded to whole pixels as "x y" for
  // xdotool.
  const std::string at = page.run(
      "const b = document.querySelector('.copy-button'); b.scrollIntoView({block: 'center'}); "
      "const r = b.getBoundingClientRect(); "
      "return Math.round(r.left + r.width / 2) + ' ' + Math.round(r.top + r.height / 2)");
  // A real pointer move and left click on the view's X window, so the copy goes through a genuine
  // pointer event.
  page.xdotool("mousemove --window " + page.x_window() + " " + at + " click 1");
  const std::string bubble = "document.querySelector('.hint-bubble')?.textContent";
  // On failure the message shows the bubble's actual text.
  ASSERT_TRUE(page.wait_for(bubble + " === 'Copied'", 3s)) << page.run("return " + bubble);
  // After 2.4 s the bubble says again what the button does.
  EXPECT_TRUE(page.wait_for(bubble + " === 'Copy the command that grants counter access'", 5s));
}

TEST(ScreenRules, TheCaptureIsAPictureOfTheResultsAtTwiceTheirSize) {
  auto script = ready_machine();
  script["list_runs"] = answer_with(saved_runs_page(1));
  script["load_metrics"] = answer_with(saved_summary);
  script["save_results"] = answer_with({{"directory", "/home/u/bench/measurements/run-0/results"},
                                        {"png", "run-0.png"},
                                        {"pdf", "run-0.pdf"}});
  ScriptedPage page(script);
  ASSERT_TRUE(page.ok());
  ASSERT_TRUE(on_screen(page, "home"));
  open_saved_results(page);
  ASSERT_TRUE(page.wait_for("document.querySelector('.chart-slot svg.chart')"));
  // The expected capture size is twice the screen box plus 48 px on each axis; the height uses the
  // larger of the box and its scroll height. For a 1000 by 700 box with a scroll height of 900,
  // that gives 2096x1896.
  const std::string size = page.run(
      "const e = document.querySelector('.results-screen'); const r = e.getBoundingClientRect();"
      "return (Math.ceil(r.width) + 48) * 2 + 'x' + "
      "(Math.ceil(Math.max(r.height, e.scrollHeight)) + 48) * 2");
  click(page, "Save PNG + PDF");
  ASSERT_TRUE(wait_calls(page, "save_results", 1));
  ASSERT_TRUE(
      page.wait_for("[...document.querySelectorAll('button')].some((b) => "
                    "b.textContent === 'Saved')"));

  // The PNG shows the screen (not one flat colour), at twice the screen's size plus the margin.
  std::filesystem::create_directories("screens");
  {
    std::ofstream out("screens/results-capture.b64");
    // The png field of the call made by the page holds base64 image data, not the file name from
    // the scripted answer.
    out << page.calls_of("save_results")[0]["png"].get<std::string>();
  }
  run_capture("base64 -d screens/results-capture.b64 > screens/results-capture.png");
  std::filesystem::remove("screens/results-capture.b64");
  // identify prints the size in the same "WxH" form used for the expected value.
  EXPECT_EQ(run_capture("identify -format '%wx%h' screens/results-capture.png"), size);
  const std::string deviation = run_capture(
      "LANG=C convert screens/results-capture.png -format '%[fx:standard_deviation]' info:");
  // ImageMagick's standard deviation runs from 0 to 1; above 0.01 rules out a single flat colour.
  EXPECT_GT(std::atof(deviation.c_str()), 0.01) << deviation;
}

}  // namespace
}  // namespace qorm
