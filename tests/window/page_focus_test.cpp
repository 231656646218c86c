// Screen changes in the real view with a scripted command layer: each starts at the top of the
// screen area with the focus on the new screen's heading; the history keeps the place of the runs
// the user was at; dialogs give the focus back to what can take it; Escape and the context menu
// act on the modal on top. Buttons busy with their action keep the focus, and the context menu's
// actions give it back where the menu was opened.
#include <gtest/gtest.h>

#include <functional>

#include "screens_fixture.hpp"

namespace qorm {
namespace {

using namespace std::chrono_literals;
using namespace test;

const char* const app = "document.getElementById('app')";

// Where the focus is: the element's tag and text ("H1 Choose run detail"), or "body".
std::string focus_of(ScriptedPage& page) {
  return page.run(
      "const a = document.activeElement; if (!a || a === document.body) return 'body';"
      "return a.tagName + ' ' + a.textContent.replace(/[?⚠→]/g, '').trim()");
}

bool focus_becomes(ScriptedPage& page, const std::string& expected) {
  return page.wait_for(
      "(() => { const a = document.activeElement; if (!a || a === document.body) return false;"
      "return a.tagName + ' ' + a.textContent.replace(/[?⚠→]/g, '').trim() === " +
          quoted(expected) + "; })()",
      3s);
}

// Scrolls the screen area to its end; returns how far it went.
int scroll_to_end(ScriptedPage& page) {
  return std::stoi(
      page.run(std::string("const a = ") + app +
               "; a.scrollTop = a.scrollHeight; return String(Math.round(a.scrollTop))"));
}

int scrolled(ScriptedPage& page) {
  return std::stoi(page.run(std::string("return String(Math.round(") + app + ".scrollTop))"));
}

// True when the focused element lies wholly inside the visible part of the screen area.
std::string focus_in_view(ScriptedPage& page) {
  return page.run(std::string("const a = document.activeElement.getBoundingClientRect();"
                              "const v = ") +
                  app +
                  ".getBoundingClientRect();"
                  "return String(a.top >= v.top - 1 && a.bottom <= v.bottom + 1)");
}

// Saved runs behind `list_runs` (pages of 24, the search matching folder names) and
// `delete_run`.
struct Runs {
  std::shared_ptr<std::vector<Json>> rows = std::make_shared<std::vector<Json>>();
  explicit Runs(int count) {
    for (int i = 0; i < count; ++i) rows->push_back(saved_run_row(i, 30.0 + i));
  }
  ScriptedAnswer list() const {
    auto all = rows;
    return [all](const Json& args, Responder respond) {
      const std::string query = args.value("query", "");
      std::vector<Json> matching;
      for (const Json& row : *all)
        if (row["name"].get<std::string>().find(query) != std::string::npos)
          matching.push_back(row);
      const size_t offset = args.value("offset", 0);
      Json page = Json::array();
      for (size_t i = offset; i < matching.size() && i < offset + 24; ++i)
        page.push_back(matching[i]);
      respond(
          Json{{"runs", page},
               {"total", matching.size()},
               {"nextOffset", offset + 24 < matching.size() ? Json(offset + 24) : Json(nullptr)}});
    };
  }
  ScriptedAnswer remove() const {
    auto all = rows;
    return [all](const Json& args, Responder respond) {
      std::erase_if(*all, [&](const Json& row) { return row["folder"] == args["folder"]; });
      respond(Json(nullptr));
    };
  }
};

const Json summary = one_curve_summary("/home/u/bench/measurements/run");

std::string card_button(const std::string& run, const std::string& label) {
  return "[...document.querySelector('[data-folder$=\"/" + run +
         "\"]').querySelectorAll('button')].find((b) => b.textContent === " + quoted(label) + ")";
}

// Opens a run's results from its card the way a keyboard user does: focus, then press.
void open_results_of(ScriptedPage& page, const std::string& run) {
  page.run("const b = " + card_button(run, "View results") + "; b.focus(); b.click(); return ''");
}

// Opens the context menu with a real right click near the top left corner of an element.
void right_click_on(ScriptedPage& page, const std::string& selector) {
  std::string at = page.run("const r = document.querySelector(" + quoted(selector) +
                            ").getBoundingClientRect();"
                            "return Math.round(r.left + 6) + ' ' + Math.round(r.top + 6)");
  page.xdotool("mousemove --window " + page.x_window() + " " + at + " click 3");
  page.settle(150ms);
}

const char* const menu_labels =
    "const m = document.querySelector('.context-menu'); if (!m) return 'no menu';"
    "return [...m.querySelectorAll('.context-label')].map((e) => e.textContent).join(', ')";

TEST(ScreenChanges, EachStartsAtTheTopWithTheFocusOnItsHeading) {
  Runs runs(12);
  auto script = ready_machine();
  script["list_runs"] = runs.list();
  script["load_metrics"] = answer_with(summary);
  ScriptedPage page(script, 760, 540);
  ASSERT_TRUE(page.ok());
  ASSERT_TRUE(on_screen(page, "home"));
  EXPECT_TRUE(focus_becomes(page, "H1 Characterise your memory system"));

  struct Step {
    const char* what;
    std::function<void()> act;
    const char* screen;
    const char* heading;
  };
  const std::vector<Step> steps = {
      {"the tier choice",
       [&] { page.run("document.querySelector('.mode-full').click(); return ''"); }, "tier",
       "H1 Choose run detail"},
      {"Back to Home from the tier choice", [&] { click(page, "Back"); }, "home",
       "H1 Characterise your memory system"},
      {"the running screen",
       [&] { page.run("document.querySelector('.mode-quick').click(); return ''"); }, "running",
       "H1 Benchmark in progress"},
      {"the results at the run's end",
       [&] {
         page.emit("run:done", {{"mode", "quick"}, {"folder", "/home/u/bench/measurements/run"}});
       },
       "results", "H1 Your system profile"},
      {"Back to Home from the results", [&] { click(page, "Back"); }, "home",
       "H1 Characterise your memory system"},
      {"the history", [&] { click(page, "Previous results →"); }, "history", "H1 Previous results"},
      {"Back to Home from the history", [&] { click(page, "Back"); }, "home",
       "H1 Characterise your memory system"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    // Wait for the last screen's content (the history's list, the results' figures).
    page.settle(400ms);
    EXPECT_GT(scroll_to_end(page), 0) << "the screen before " << step.what << " did not scroll";
    step.act();
    ASSERT_TRUE(on_screen(page, step.screen));
    EXPECT_TRUE(focus_becomes(page, step.heading)) << focus_of(page);
    page.settle(300ms);
    EXPECT_EQ(scrolled(page), 0);
    photograph(page, std::string("focus-") + step.screen + "-760");
    // The next Tab stays in the screen, it does not start over in the status bar.
    page.xdotool("key Tab");
    EXPECT_EQ(page.run(std::string("return String(") + app + ".contains(document.activeElement))"),
              "true")
        << focus_of(page);
  }
}

TEST(ScreenChanges, LoadMoreAndBackFromResultsKeepThePlaceInTheHistory) {
  Runs runs(30);
  auto script = ready_machine();
  script["list_runs"] = runs.list();
  script["load_metrics"] = answer_with(summary);
  script["delete_run"] = runs.remove();
  ScriptedPage page(script, 1280, 800);
  ASSERT_TRUE(page.ok());
  ASSERT_TRUE(on_screen(page, "home"));
  click(page, "Previous results →");
  const std::string count = "document.querySelector('.history-count-line').textContent === ";
  ASSERT_TRUE(page.wait_for(count + "'24 of 30 runs'"));

  // "Load more": the focus goes to the first card it brought, in view.
  page.run(
      "const b = document.querySelector('.history-more button'); b.focus(); b.click();"
      "return ''");
  ASSERT_TRUE(page.wait_for(count + "'30 of 30 runs'"));
  EXPECT_EQ(
      page.run("return document.activeElement.dataset.folder || document.activeElement.tagName"),
      "/home/u/bench/measurements/run-24");
  EXPECT_EQ(focus_in_view(page), "true");
  photograph(page, "focus-history-load-more-1280");

  // Back from the results of a run far down the first page: its "View results" again, in view.
  page.run(std::string(app) + ".scrollTop = 0; return ''");
  open_results_of(page, "run-22");
  ASSERT_TRUE(on_screen(page, "results"));
  click(page, "Back");
  ASSERT_TRUE(on_screen(page, "history"));
  ASSERT_TRUE(page.wait_for(count + "'24 of 30 runs'"));
  ASSERT_TRUE(page.wait_for("document.activeElement === " + card_button("run-22", "View results")))
      << focus_of(page);
  EXPECT_EQ(focus_in_view(page), "true");
  photograph(page, "focus-history-back-1280");

  // A run of the second page is not in the first one that Back shows: its heading then.
  click(page, "Load more");
  ASSERT_TRUE(page.wait_for(count + "'30 of 30 runs'"));
  open_results_of(page, "run-27");
  ASSERT_TRUE(on_screen(page, "results"));
  click(page, "Back");
  ASSERT_TRUE(on_screen(page, "history"));
  ASSERT_TRUE(page.wait_for(count + "'24 of 30 runs'"));
  page.settle(200ms);
  EXPECT_EQ(focus_of(page), "H1 Previous results");

  // After a deletion the list is shown again, with the focus on its heading.
  page.run("document.querySelector('[data-folder$=\"/run-3\"] .btn-danger').click(); return ''");
  ASSERT_TRUE(page.wait_for("document.querySelector('.delete-dialog')"));
  click(page, "Delete run");
  ASSERT_TRUE(page.wait_for(count + "'24 of 29 runs'"));
  EXPECT_TRUE(focus_becomes(page, "H1 Previous results")) << focus_of(page);
}

TEST(ScreenChanges, ADismissedChooserLeavesTheFocusOnTheSetupChoice) {
  auto script = ready_machine();
  script["installation_check"] =
      answer_with({{"ok", false}, {"qormCompiled", false}, {"root", nullptr}});
  script["install_qorm"] = answer_with(nullptr);
  ScriptedPage page(script);
  ASSERT_TRUE(page.ok());
  ASSERT_TRUE(on_screen(page, "setup-choice"));
  page.run(
      "const b = [...document.querySelectorAll('button')].find((e) => "
      "e.textContent === 'Install Qorm'); b.focus(); b.click(); return ''");
  ASSERT_TRUE(wait_calls(page, "install_qorm", 1));
  ASSERT_TRUE(on_screen(page, "setup-choice"));
  EXPECT_TRUE(focus_becomes(page, "H1 Connect the app to Qorm")) << focus_of(page);
}

TEST(ScreenChanges, ContinuingTheBenchmarkGivesTheFocusBackToCancel) {
  ScriptedPage page(ready_machine());
  ASSERT_TRUE(page.ok());
  ASSERT_TRUE(on_screen(page, "home"));
  page.run("document.querySelector('.mode-quick').click(); return ''");
  ASSERT_TRUE(on_screen(page, "running"));
  ASSERT_TRUE(wait_calls(page, "start_run", 1));

  // From the Cancel button: it is enabled again and has the focus.
  page.run("const b = document.querySelector('.run-cancel'); b.focus(); b.click(); return ''");
  ASSERT_TRUE(page.wait_for("document.querySelector('.cancel-dialog')"));
  EXPECT_EQ(focus_of(page), "BUTTON Cancel and keep data");
  click(page, "Continue benchmark");
  ASSERT_TRUE(page.wait_for("!document.querySelector('.cancel-dialog')"));
  EXPECT_TRUE(focus_becomes(page, "BUTTON Cancel")) << focus_of(page);
  EXPECT_EQ(page.run("return String(document.querySelector('.run-cancel').disabled)"), "false");

  // From the heading, by Escape twice: the focus is on the heading again.
  page.run("document.querySelector('.running-screen h1').focus(); return ''");
  page.xdotool("key Escape");
  ASSERT_TRUE(page.wait_for("document.querySelector('.cancel-dialog')"));
  page.xdotool("key Escape");
  ASSERT_TRUE(page.wait_for("!document.querySelector('.cancel-dialog')"));
  EXPECT_TRUE(focus_becomes(page, "H1 Benchmark in progress")) << focus_of(page);
  EXPECT_EQ(page.calls_of("cancel_run").size(), 0u);
}

TEST(ScreenChanges, ADialogOpenAcrossAScreenChangeGivesTheFocusToTheNewScreen) {
  auto script = ready_machine();
  script["load_metrics"] = answer_with(summary);
  ScriptedPage page(script);
  ASSERT_TRUE(page.ok());
  ASSERT_TRUE(on_screen(page, "home"));
  page.run("document.querySelector('.mode-quick').click(); return ''");
  ASSERT_TRUE(on_screen(page, "running"));
  ASSERT_TRUE(wait_calls(page, "start_run", 1));
  // A dialog opened on the running screen; the run ends under it.
  page.emit("run:cleanup-failed", "rm: cannot remove 'x': Device or resource busy");
  ASSERT_TRUE(page.wait_for("document.querySelector('.feedback-dialog')"));
  page.emit("run:done", {{"mode", "quick"}, {"folder", "/home/u/bench/measurements/run"}});
  ASSERT_TRUE(on_screen(page, "results"));
  EXPECT_EQ(focus_of(page), "BUTTON Close") << "the dialog keeps the focus";
  // Its opener left with the running screen: the results' heading takes the focus.
  click(page, "Close");
  ASSERT_TRUE(page.wait_for("!document.querySelector('.feedback-dialog')"));
  EXPECT_TRUE(focus_becomes(page, "H1 Your system profile")) << focus_of(page);
}

TEST(ScreenChanges, EscapeAndTheContextMenuActOnTheModalOnTop) {
  auto script = ready_machine();
  script["installation_check"] =
      answer_with({{"ok", false}, {"qormCompiled", false}, {"root", nullptr}});
  script["locate_qorm"] = fail_with("Permission denied (os error 13)");
  ScriptedPage page(script);
  ASSERT_TRUE(page.ok());
  ASSERT_TRUE(on_screen(page, "setup-choice"));
  click(page, "Locate existing Qorm");
  ASSERT_TRUE(page.wait_for("document.querySelector('.setup-error')"));
  // A dialog over the setup error (it lives in the screen area, before the dialogs).
  page.emit("run:cleanup-failed", "rm: cannot remove 'x': Device or resource busy");
  ASSERT_TRUE(page.wait_for("document.querySelector('.feedback-dialog')"));
  ASSERT_TRUE(focus_becomes(page, "BUTTON Close"));

  // The feedback dialog on top has no context actions: no menu, not the error dialog's.
  right_click_on(page, ".feedback-dialog h2");
  EXPECT_EQ(page.run(menu_labels), "no menu");

  // Escape closes the dialog on top and leaves the one below.
  page.xdotool("key Escape");
  ASSERT_TRUE(page.wait_for("!document.querySelector('.feedback-dialog')"));
  EXPECT_EQ(page.run("return String(!!document.querySelector('.setup-error'))"), "true");
  right_click_on(page, ".setup-error h2");
  EXPECT_EQ(page.run(menu_labels), "Try again, Choose another Qorm folder");
  page.xdotool("key Escape");
  ASSERT_TRUE(page.wait_for("!document.querySelector('.context-menu')"));
  page.xdotool("key Escape");
  EXPECT_TRUE(page.wait_for("!document.querySelector('.setup-error')"));
}

TEST(ScreenChanges, TheContextMenuAndEscapeServeTheUpperOfTwoDialogs) {
  // Two dialogs of the page with actions of their own: the menu lists the upper one's (the lower
  // one is out of reach under it), and Escape presses the upper one's Escape action.
  ScriptedPage parts(ready_machine(), 1120, 760, &part_pages);
  ASSERT_TRUE(parts.ok());
  ASSERT_TRUE(on_screen(parts, "home"));
  parts.run(R"(
    const { h } = window.parts;
    for (const name of ['Lower', 'Upper']) {
      document.body.append(h('div', { class: 'overlay' },
        h('div', { class: 'modal', role: 'dialog', 'aria-modal': 'true', id: name },
          h('h2', {}, name),
          h('button', { type: 'button', class: 'btn btn-ghost', 'data-context-action': 'local' },
            name + ' action'),
          h('button', { type: 'button', class: 'btn btn-ghost', 'data-context-action': 'local',
            'data-escape-action': '', onclick: (e) => e.target.closest('.overlay').remove() },
            name + ' close'))));
    }
    return '';)");
  ASSERT_TRUE(focus_becomes(parts, "BUTTON Upper action"));
  right_click_on(parts, "#Upper h2");
  EXPECT_EQ(parts.run(menu_labels), "Upper action, Upper close");
  parts.xdotool("key Escape");
  ASSERT_TRUE(parts.wait_for("!document.querySelector('.context-menu')"));
  parts.xdotool("key Escape");
  ASSERT_TRUE(parts.wait_for("!document.getElementById('Upper')"));
  EXPECT_EQ(parts.run("return String(!!document.getElementById('Lower'))"), "true");
}

TEST(ScreenChanges, LeavingTheHistoryDropsItsPendingSearch) {
  Runs runs(3);
  auto script = ready_machine();
  script["list_runs"] = runs.list();
  ScriptedPage page(script);
  ASSERT_TRUE(page.ok());
  ASSERT_TRUE(on_screen(page, "home"));
  click(page, "Previous results →");
  ASSERT_TRUE(
      page.wait_for("document.querySelector('.history-count-line').textContent === "
                    "'3 of 3 runs'"));
  const size_t before = page.calls_of("list_runs").size();
  // Typed, then Back well within the search's 250 ms delay.
  page.run(
      "const f = document.querySelector('input[type=search]'); f.value = 'run-1';"
      "f.dispatchEvent(new Event('input')); return ''");
  click(page, "Back");
  ASSERT_TRUE(on_screen(page, "home"));
  page.settle(700ms);
  EXPECT_EQ(page.calls_of("list_runs").size(), before);

  // The text never applied is not the history's filter either.
  click(page, "Previous results →");
  ASSERT_TRUE(on_screen(page, "history"));
  ASSERT_TRUE(
      page.wait_for("document.querySelector('.history-count-line').textContent !== "
                    "'Loading…'"));
  EXPECT_EQ(page.run("return document.querySelector('input[type=search]').value"), "");
  EXPECT_EQ(text_of(page, ".history-count-line"), "3 of 3 runs");
}

// A ready machine with one saved run, whose results show `summary`, and `command` held until the
// test answers it.
std::map<std::string, ScriptedAnswer> one_run_holding(const std::string& command,
                                                      HeldAnswers& held) {
  auto script = ready_machine();
  script["list_runs"] = answer_with(saved_runs_page(1));
  script["load_metrics"] = answer_with(summary);
  script[command] = held.answer();
  return script;
}

// The results of the first saved run, with the focus on `label` among the screen's actions.
void focus_results_action(ScriptedPage& page, const std::string& label) {
  ASSERT_TRUE(page.ok());
  ASSERT_TRUE(on_screen(page, "home"));
  open_saved_results(page);
  ASSERT_TRUE(page.wait_for("document.querySelector('.chart-slot svg.chart')"));
  page.run(
      "[...document.querySelectorAll('.results-actions button')].find((b) => "
      "b.textContent === " +
      quoted(label) + ").focus(); return ''");
  ASSERT_EQ(focus_of(page), "BUTTON " + label);
}

TEST(FocusAfterActions, SavingTheCaptureKeepsTheFocusOnItsButtonSavedOrFailed) {
  HeldAnswers saves;
  ScriptedPage page(one_run_holding("save_results", saves), 760, 540);
  ASSERT_NO_FATAL_FAILURE(focus_results_action(page, "Save PNG + PDF"));

  // Saved: the button keeps the focus while it works and after.
  page.xdotool("key Return");
  ASSERT_TRUE(wait_calls(page, "save_results", 1));
  EXPECT_EQ(focus_of(page), "BUTTON Saving…");
  photograph(page, "focus-saving-760");
  // Unavailable meanwhile: the context menu does not list it.
  right_click_on(page, ".results-actions .btn[aria-disabled]");
  EXPECT_EQ(page.run(menu_labels).rfind("Open folder, Back, Open Qorm website", 0), 0u)
      << page.run(menu_labels);
  page.xdotool("key Escape");
  EXPECT_EQ(focus_of(page), "BUTTON Saving…");
  page.xdotool("key Return");  // ignored
  saves.release(0, {{"directory", "/home/u/bench/measurements/run-0/results"}});
  ASSERT_TRUE(page.wait_for("document.activeElement.textContent === 'Saved'", 3s))
      << focus_of(page);
  page.settle(300ms);
  EXPECT_EQ(page.calls_of("save_results").size(), 1u) << "a press while saving saved again";

  // Failed, and failed again through "Try again": closing the report gives the focus back to
  // the button.
  page.set("save_results", fail_with("Permission denied"));
  page.xdotool("key Return");
  ASSERT_TRUE(page.wait_for("document.querySelector('.feedback-dialog')", 20s));
  EXPECT_TRUE(focus_becomes(page, "BUTTON Close"));
  page.xdotool("key Tab");
  EXPECT_EQ(focus_of(page), "BUTTON Try again");
  page.xdotool("key Return");
  ASSERT_TRUE(wait_calls(page, "save_results", 3));
  ASSERT_TRUE(page.wait_for("document.querySelector('.feedback-dialog')"));
  EXPECT_TRUE(focus_becomes(page, "BUTTON Close"));
  page.xdotool("key Escape");
  ASSERT_TRUE(page.wait_for("!document.querySelector('.feedback-dialog')"));
  EXPECT_TRUE(focus_becomes(page, "BUTTON Saved")) << focus_of(page);
}

TEST(FocusAfterActions, ContextMenuActionsGiveTheFocusBackWhereTheMenuOpened) {
  Runs runs(3);
  auto script = ready_machine();
  script["list_runs"] = runs.list();
  script["load_metrics"] = answer_with(summary);
  script["open_folder"] = answer_with(nullptr);
  ScriptedPage page(script, 760, 540);
  ASSERT_TRUE(page.ok());
  ASSERT_TRUE(on_screen(page, "home"));
  // Chooses the menu's item `label` by keyboard, as the menu opens with the first one focused.
  auto choose = [&](const std::string& label) {
    ASSERT_TRUE(page.wait_for("document.activeElement.closest('.context-menu')"));
    for (int i = 0; i < 8 && focus_of(page) != "BUTTON " + label; ++i) page.xdotool("key Down");
    ASSERT_EQ(focus_of(page), "BUTTON " + label);
    page.xdotool("key Return");
    ASSERT_TRUE(page.wait_for("!document.querySelector('.context-menu')"));
  };

  // An action that leaves the screen as it is: the button the menu was opened on.
  open_history(page);
  ASSERT_TRUE(page.wait_for("document.querySelector('.run-card')"));
  page.run("const b = " + card_button("run-1", "View results") + "; b.focus(); return ''");
  right_click_on(page, "[data-folder$='/run-1'] button");
  choose("Open folder");
  ASSERT_TRUE(wait_calls(page, "open_folder", 1));
  EXPECT_TRUE(focus_becomes(page, "BUTTON View results")) << focus_of(page);
  EXPECT_EQ(page.run("return String(document.activeElement === " +
                     card_button("run-1", "View results") + ")"),
            "true");

  // An action that asks first: declining gives the focus back there too.
  right_click_on(page, "[data-folder$='/run-1'] button");
  choose("Delete");
  ASSERT_TRUE(page.wait_for("document.querySelector('.delete-dialog')"));
  page.xdotool("key Escape");
  ASSERT_TRUE(page.wait_for("!document.querySelector('.delete-dialog')"));
  EXPECT_TRUE(focus_becomes(page, "BUTTON View results")) << focus_of(page);

  // Opened with nothing focused: the screen's heading, from where the keyboard scrolls.
  click(page, "View results");
  ASSERT_TRUE(on_screen(page, "results"));
  ASSERT_TRUE(page.wait_for("document.querySelector('.chart-slot svg.chart')"));
  page.run("document.activeElement.blur(); return ''");
  right_click_on(page, ".results-source");
  choose("Open folder");
  ASSERT_TRUE(wait_calls(page, "open_folder", 2));
  EXPECT_TRUE(focus_becomes(page, "H1 Qorm results")) << focus_of(page);
  photograph(page, "focus-menu-chosen-760");
  page.xdotool("key Next");
  ASSERT_TRUE(page.wait_for(std::string(app) + ".scrollTop > 100", 2s)) << "Page Down did nothing";
  const int down = scrolled(page);
  page.xdotool("key Home");
  EXPECT_TRUE(page.wait_for(std::string(app) + ".scrollTop < " + std::to_string(down / 2), 2s))
      << "Home did nothing";
}

TEST(FocusAfterActions, ExportingKeepsTheFocusOnItsButtonWhileTheSaveDialogIsOpen) {
  HeldAnswers exports;
  ScriptedPage page(one_run_holding("export_encrypted_run", exports), 760, 540);
  ASSERT_NO_FATAL_FAILURE(focus_results_action(page, "Export encrypted"));
  page.xdotool("key Return");
  ASSERT_TRUE(page.wait_for("document.activeElement.id === 'archive-password'", 3s));

  // Typed twice, sent by Return from the confirmation: the button that sends it takes the focus
  // and keeps it, unavailable, while the shell's save dialog is open.
  page.xdotool("type 'correct horse battery'");
  page.xdotool("key Tab");
  page.xdotool("type 'correct horse battery'");
  page.xdotool("key Return");
  ASSERT_TRUE(wait_calls(page, "export_encrypted_run", 1));
  EXPECT_EQ(focus_of(page), "BUTTON Export");
  EXPECT_EQ(page.run("return document.activeElement.getAttribute('aria-disabled')"), "true");
  photograph(page, "focus-export-busy-760");

  // The save dialog as another window takes the window's focus, then closes and gives it back.
  GtkWidget* chooser = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(chooser), "Export encrypted results");
  gtk_widget_show(chooser);
  gtk_window_present(GTK_WINDOW(chooser));
  EXPECT_TRUE(page.wait_for("!document.hasFocus()", 3s));
  gtk_widget_destroy(chooser);
  page.xdotool("windowfocus --sync " + page.x_window());
  ASSERT_TRUE(page.wait_for("document.hasFocus()", 3s));
  EXPECT_EQ(focus_of(page), "BUTTON Export");
  page.xdotool("key Tab");
  EXPECT_EQ(focus_of(page), "BUTTON Export") << "Tab left the busy dialog";
  page.xdotool("key Return");
  page.settle(200ms);
  EXPECT_EQ(page.calls_of("export_encrypted_run").size(), 1u) << "a press while busy sent again";
  EXPECT_EQ(text_of(page, ".export-dialog .form-status"), "Choose where to save the archive\u2026")
      << "a press while busy was judged as a new export";

  // Dismissed: the dialog closes, and the focus is back on what opened it.
  exports.release(0, nullptr);
  ASSERT_TRUE(page.wait_for("!document.querySelector('.export-dialog')"));
  EXPECT_TRUE(focus_becomes(page, "BUTTON Export encrypted")) << focus_of(page);
}

}  // namespace
}  // namespace qorm
