// The main page's shell in the real view with the program's own assets and a scripted command
// layer: the first screen for each installation state, the ready notice, the error rules, the
// status bar, Escape and the close dialog.
#include <gtest/gtest.h>

#include <filesystem>

#include "scripted_page.hpp"

namespace qorm {
namespace {

using namespace std::chrono_literals;
using test::answer_with;
using test::fail_with;
using test::ScriptedAnswer;
using test::ScriptedPage;

const Json ready_report = {{"ok", true},
                           {"groups", Json::array()},
                           {"issues", Json::array()},
                           {"diagnosis", nullptr},
                           {"perfParanoid", nullptr}};

Json environment_at(const std::string& root, bool compiled = true) {
  return {{"projectRoot", root},
          {"qormAvailable", true},
          {"qormCompiled", compiled},
          {"qormBinary", root + "/build/bin/qorm"}};
}

// A built checkout with a machine that can be inspected: the page ends on Home.
std::map<std::string, ScriptedAnswer> ready_machine() {
  return {
      {"installation_check",
       answer_with({{"ok", true}, {"qormCompiled", true}, {"root", "/home/u/bench"}})},
      {"environment", answer_with(environment_at("/home/u/bench/"))},
      {"system_report", answer_with(ready_report)},
      {"frontend_ready", answer_with(nullptr)},
      {"build_qorm", answer_with("/home/u/bench")},
  };
}

const char* screen_name = "document.querySelector('#app > *')?.dataset.screen";

std::string current_screen(ScriptedPage& page) {
  return page.run(std::string("return String(") + screen_name + ")");
}

TEST(PageShell, TheFirstScreenFollowsTheInstallationAndTheSystemCheck) {
  ScriptedPage page(ready_machine());
  ASSERT_TRUE(page.ok());
  struct Case {
    const char* what;
    std::map<std::string, ScriptedAnswer> script;
    const char* screen;
    const char* text;  // a text the screen shows
    bool environment_called;
  } cases[] = {
      {"no checkout",
       {{"installation_check",
         answer_with({{"ok", false}, {"qormCompiled", false}, {"root", nullptr}})}},
       "setup-choice",
       "Connect the app to Qorm",
       false},
      {"not built",
       {{"installation_check",
         answer_with({{"ok", true}, {"qormCompiled", false}, {"root", "/srv/qorm"}})}},
       "build",
       "Preparing Qorm",
       false},
      {"not built, no root",
       {{"installation_check",
         answer_with({{"ok", true}, {"qormCompiled", false}, {"root", nullptr}})}},
       "build",
       "Preparing Qorm",
       false},
      {"built, machine ready", {}, "home", "Characterise your memory system", true},
      {"check fails, connect decides",
       {{"installation_check", fail_with("broken")}},
       "home",
       "Characterise your memory system",
       true},
      {"environment says not built",
       {{"environment", answer_with(environment_at("/opt/q", false))}},
       "build",
       "Preparing Qorm",
       true},
      {"machine cannot be inspected",
       {{"system_report", answer_with({{"ok", false},
                                       {"groups", Json::array()},
                                       {"issues", Json::array()},
                                       {"diagnosis", nullptr},
                                       {"perfParanoid", nullptr}})}},
       "cannot-inspect",
       "Qorm cannot inspect this machine",
       true},
      {"shell unreachable",
       {{"environment", fail_with("socket closed")}},
       "attention",
       "Could not reach the Qorm backend.\n\nsocket closed",
       true},
      {"system check fails",
       {{"system_report", fail_with("dry run crashed")}},
       "attention",
       "The system check could not finish.\n\ndry run crashed",
       true},
  };
  for (const Case& c : cases) {
    // A build started by the case before ends first: the shell keeps other work out meanwhile.
    page.emit("setup:failed", "The build was stopped.");
    for (auto& [name, answer] : ready_machine()) page.set(name, answer);
    for (auto& [name, answer] : c.script) page.set(name, answer);
    ASSERT_TRUE(page.reload()) << c.what;
    EXPECT_TRUE(page.wait_for(std::string(screen_name) + " === '" + c.screen + "'")) << c.what;
    EXPECT_EQ(current_screen(page), c.screen) << c.what;
    std::string shown = page.run("return document.getElementById('app').textContent");
    EXPECT_NE(shown.find(c.text), std::string::npos) << c.what << ": " << shown;
    EXPECT_EQ(page.calls_of("environment").empty(), !c.environment_called) << c.what;
    // One screen in the area; the ready notice comes once.
    EXPECT_EQ(page.run("return String(document.getElementById('app').children.length)"), "1");
    // The notice follows two frames or 400 ms; a second one would follow within as long again.
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (page.calls_of("frontend_ready").empty() && std::chrono::steady_clock::now() < end)
      page.settle(20ms);
    page.settle(500ms);
    EXPECT_EQ(page.calls_of("frontend_ready").size(), 1u) << c.what;
  }
}

TEST(PageShell, AttentionScreenTrimsTheErrorOffersARetryAndKnowsTheBusyForm) {
  std::string twelve_lines;
  for (int i = 1; i <= 12; ++i) twelve_lines += "reason line " + std::to_string(i) + "\n";
  auto script = ready_machine();
  script["environment"] = fail_with(twelve_lines);
  ScriptedPage page(script);
  ASSERT_TRUE(page.ok());
  ASSERT_TRUE(page.wait_for("document.querySelector('[data-screen=attention]')"));
  // The shown text: the heading line, an empty line and the first six lines of the error.
  std::string details =
      page.run("return document.querySelector('.attention-panel pre').textContent");
  EXPECT_NE(details.find("reason line 6"), std::string::npos) << details;
  EXPECT_EQ(details.find("reason line 7"), std::string::npos) << details;
  EXPECT_EQ(page.run("return document.querySelector('.attention-panel [role], .attention-panel')"
                     ".getAttribute('role')"),
            "alert");
  // "Back" does nothing while no system report is held.
  page.run(
      "document.querySelector('[data-screen=attention] [data-escape-action]').click(); "
      "return ''");
  page.settle(200ms);
  EXPECT_EQ(current_screen(page), "attention");
  // "Try again" connects again; now the shell answers.
  page.set("environment", answer_with(environment_at("/home/u/bench")));
  page.run(
      "[...document.querySelectorAll('button')].find((b) => b.textContent === 'Try again')"
      ".click(); return ''");
  EXPECT_TRUE(page.wait_for(std::string(screen_name) + " === 'home'"));

  // The busy form, told by its phrase in capitals: no "Try again".
  page.set("environment", fail_with("BENCHMARK IS ALREADY RUNNING"));
  ASSERT_TRUE(page.reload());
  ASSERT_TRUE(page.wait_for("document.querySelector('[data-screen=attention]')"));
  std::string text = page.run("return document.getElementById('app').innerText");
  EXPECT_NE(text.find("A benchmark is already active"), std::string::npos) << text;
  EXPECT_EQ(text.find("Try again"), std::string::npos) << text;

  // A blank error: only the heading line is left after trimming.
  page.set("system_report", fail_with("  "));
  page.set("environment", answer_with(environment_at("/x")));
  ASSERT_TRUE(page.reload());
  ASSERT_TRUE(page.wait_for("document.querySelector('[data-screen=attention]')"));
  EXPECT_EQ(page.run("return document.querySelector('.attention-panel pre').textContent"),
            "The system check could not finish.");
}

TEST(PageShell, StatusBarShowsTheFolderAndOpensWebsitesThroughTheShellOnly) {
  auto script = ready_machine();
  script["open_website"] = answer_with(nullptr);
  ScriptedPage page(script);
  ASSERT_TRUE(page.ok());
  ASSERT_TRUE(page.wait_for(std::string(screen_name) + " === 'home'"));
  EXPECT_EQ(page.run("const f = document.querySelector('#status-path .status-folder');"
                     "return f.textContent + '|' + f.title"),
            "bench|Qorm folder: /home/u/bench/");
  EXPECT_EQ(page.run("return String(document.querySelector('.status-divider').hidden)"), "false");
  EXPECT_EQ(page.run("return document.getElementById('status-change-folder').getAttribute("
                     "'aria-label')"),
            "Change Qorm folder");

  std::filesystem::create_directories("screenshots");
  ASSERT_TRUE(page.screenshot(
      (std::filesystem::current_path() / "screenshots" / "status-bar.png").string()));

  // Each link asks the shell for its site; the page itself never navigates.
  const std::string href = page.run("return location.href");
  const int toplevels = page.toplevel_count();
  for (const char* id : {"status-qorm-website", "status-website", "status-talvik-website"})
    page.run(std::string("document.getElementById('") + id + "').click(); return ''");
  page.settle(200ms);
  auto calls = page.calls_of("open_website");
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0]["site"], "qorm");
  EXPECT_EQ(calls[1]["site"], "memory");
  EXPECT_EQ(calls[2]["site"], "talvikPellard");
  EXPECT_EQ(page.run("return location.href"), href);

  // When the shell cannot open it, the view does not either (it refuses outside addresses and new
  // windows): the page says so, with the shell's error.
  page.set("open_website", fail_with("Could not open https://memory.talvik.example/: no opener"));
  page.run("document.getElementById('status-website').click(); return ''");
  ASSERT_TRUE(page.wait_for("document.querySelector('.feedback-dialog')"));
  EXPECT_EQ(page.run("return location.href"), href);
  EXPECT_EQ(page.toplevel_count(), toplevels);
  // The view refuses the address itself too, as a link or a new window.
  EXPECT_EQ(page.run("return String(window.open('https://memory.talvik.example/', '_blank') === "
                     "null)"),
            "true");
  page.run("location.href = 'https://memory.talvik.example/'; return ''");
  page.settle(300ms);
  EXPECT_EQ(page.run("return location.href"), href);
  EXPECT_EQ(page.toplevel_count(), toplevels);
  EXPECT_EQ(page.run("return document.querySelector('.feedback-dialog h2').textContent"),
            "Website could not be opened");
  EXPECT_EQ(page.run("return document.querySelector('.feedback-dialog pre').textContent"),
            "Could not open https://memory.talvik.example/: no opener");
}

TEST(PageShell, EscapeAndTheCloseDialog) {
  auto script = ready_machine();
  script["close_application"] = fail_with("The workers are still stopping.");
  ScriptedPage page(script);
  ASSERT_TRUE(page.ok());
  ASSERT_TRUE(page.wait_for(std::string(screen_name) + " === 'home'"));
  const std::string escape =
      "window.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true,"
      " cancelable: true})); return ''";

  // A dialog open: Escape presses its Escape action and opens no close dialog.
  page.emit("run:cleanup-failed", "rm: cannot remove 'x': Device or resource busy");
  ASSERT_TRUE(page.wait_for("document.querySelector('.feedback-dialog')"));
  EXPECT_EQ(page.run("return document.querySelector('.feedback-dialog h2').textContent"),
            "Incomplete run was kept");
  EXPECT_EQ(page.run("return document.activeElement.textContent"), "Close");
  page.run(escape);
  EXPECT_TRUE(page.wait_for("!document.querySelector('[aria-modal]')", 1s));
  EXPECT_EQ(page.run("return String(!!document.querySelector('.close-dialog'))"), "false");

  // On Home with nothing open, Escape asks whether to close.
  page.run(escape);
  ASSERT_TRUE(page.wait_for("document.querySelector('.close-dialog')"));
  EXPECT_EQ(page.run("return document.querySelector('.close-dialog .modal-text').textContent"),
            "Your saved results will be available the next time you open Qorm.");
  // A refused close keeps the dialog with the error.
  page.run("document.querySelector('.close-dialog .btn-primary').click(); return ''");
  ASSERT_TRUE(page.wait_for("document.querySelector('.close-dialog pre')"));
  EXPECT_EQ(page.run("return document.querySelector('.close-dialog .modal-text').textContent"),
            "Qorm could not close. Try again.");
  EXPECT_EQ(page.run("return document.querySelector('.close-dialog pre').textContent"),
            "The workers are still stopping.");
  EXPECT_EQ(page.run("const b = document.querySelector('.close-dialog .btn-primary');"
                     "return b.textContent + ' ' + b.disabled"),
            "Close Qorm false");
  EXPECT_EQ(page.calls_of("close_application").size(), 1u);
  page.run(escape);
  EXPECT_TRUE(page.wait_for("!document.querySelector('[aria-modal]')", 1s));

  // The shell's close request opens it in its forced form; not a second time over it.
  page.emit("app:close-requested", nullptr);
  ASSERT_TRUE(page.wait_for("document.querySelector('.close-dialog')"));
  page.emit("app:close-requested", nullptr);
  EXPECT_EQ(page.run("return String(document.querySelectorAll('[aria-modal]').length)"), "1");
}

TEST(PageShell, AHiddenPageStillReportsReadyOnce) {
  // A view that is never shown draws no frames: the 400 ms limit sends the notice.
  ScriptedPage page(ready_machine(), 1120, 760, nullptr, /*visible=*/false);
  ASSERT_TRUE(page.ok());
  EXPECT_TRUE(page.wait_for(std::string(screen_name) + " === 'home'"));
  page.settle(1200ms);
  EXPECT_EQ(page.calls_of("frontend_ready").size(), 1u);
}

}  // namespace
}  // namespace qorm
