// The history, setup and system-check screens in the real view with a scripted command layer:
// filters, paging, late answers, deletion one run at a time, the setup flows and the system card.
#include <gtest/gtest.h>

#include <set>

#include "screens_fixture.hpp"

namespace qorm {
namespace {

using namespace std::chrono_literals;
using namespace test;

// Builds saved run i (0 to 29) with a mix of shapes the history screen must sort. Every third
// index (0, 3, …, 27, ten rows) is a quick run with no tier and no score. Index 29 has a null
// mode, tier and status, so it lands under "Older results". Index 1 is a cancelled, incomplete
// full run and index 5 has no data. The other eighteen are complete full "lite" runs scoring 70.
Json run_row(int i) {
  const bool quick = i % 3 == 0;
  const bool old = i == 29;
  Json row = saved_run_row(i, 30.0 + i);
  row["mode"] = old ? Json(nullptr) : Json(quick ? "quick" : "full");
  row["tier"] = quick || old ? Json(nullptr) : Json("lite");
  row["status"] = old ? Json(nullptr) : Json(i == 1 ? "cancelled" : "complete");
  row["complete"] = i != 1;
  row["curveComplete"] = i != 1;
  row["hasData"] = i != 5;
  row["qormScore"] = quick ? Json(nullptr) : Json(70.0);
  return row;
}

// The saved runs behind `list_runs` (pages of 24, filtered by type and name) and `delete_run`
// (one at a time, as the workspace guard admits; `refused` folders cannot be deleted).
struct SavedRuns {
  // All four fields are shared pointers so that the lambdas returned by list() and remove()
  // capture the same vectors and counters the test holds. Deletions then show in later listings,
  // and the test can change `refused` or read `overlaps` after the script is built.
  std::shared_ptr<std::vector<Json>> rows = std::make_shared<std::vector<Json>>();
  std::shared_ptr<std::set<std::string>> refused = std::make_shared<std::set<std::string>>();
  // Number of deletions in flight; remove() treats any value above zero as the workspace guard
  // being taken.
  std::shared_ptr<int> busy = std::make_shared<int>(0);
  // Counts deletion requests that arrived while another was still in flight; the deletion test
  // expects it to stay at zero.
  std::shared_ptr<int> overlaps = std::make_shared<int>(0);

  // Thirty rows, so the first page of 24 leaves six for "Load more", and the one older run (index
  // 29) falls on the second page.
  SavedRuns() {
    for (int i = 0; i < 30; ++i) rows->push_back(run_row(i));
  }
  // Answers `list_runs` from the shared rows. It keeps rows whose mode equals the requested one
  // ("all" by default, with a null mode read as "unknown") and whose name contains the query. It
  // then cuts a page of at most 24 from `offset`.
  ScriptedAnswer list() {
    auto all = rows;
    return [all](const Json& args, Responder respond) {
      std::vector<Json> match;
      const std::string query = args.value("query", "");
      const std::string mode = args.value("mode", "all");
      for (const Json& row : *all) {
        const std::string row_mode =
            row["mode"].is_null() ? "unknown" : row["mode"].get<std::string>();
        if (mode != "all" && mode != row_mode) continue;
        if (!query.empty() && row["name"].get<std::string>().find(query) == std::string::npos)
          continue;
        match.push_back(row);
      }
      // Worked example with 30 matches: offset 0 returns rows 0–23 with nextOffset 24. Offset 24
      // returns rows 24–29 and, since 48 is not below 30, a null nextOffset that tells the screen
      // there is nothing more.
      const size_t offset = args.value("offset", 0);
      Json page = Json::array();
      for (size_t i = offset; i < match.size() && i < offset + 24; ++i) page.push_back(match[i]);
      respond(Json{{"runs", page},
                   {"total", match.size()},
                   {"nextOffset", offset + 24 < match.size() ? Json(offset + 24) : Json(nullptr)}});
    };
  }
  // Answers `delete_run` the way the workspace guard does. A request arriving while another is in
  // flight fails at once and is counted as an overlap. Otherwise the deletion completes 20 ms
  // later, from the GLib main loop.
  ScriptedAnswer remove() {
    auto all = rows;
    auto no = refused;
    auto active = busy;
    auto clashes = overlaps;
    return [=](const Json& args, Responder respond) {
      if (*active > 0) {
        ++*clashes;
        respond(
            fail("Another workspace operation is still in progress. Try again when it "
                 "finishes."));
        return;
      }
      // The guard is taken before the delay, so a second request sent within those 20 ms is
      // refused and counted.
      ++*active;
      const std::string folder = args["folder"];
      // Heap-allocated because g_timeout_add passes only a raw pointer to its C callback; the
      // callback below runs it once and deletes it.
      auto* pending = new std::function<void()>([=]() {
        // The guard is released before the refusal check, so a refused folder does not block the
        // deletions that follow it.
        --*active;
        if (no->count(folder)) {
          respond(fail("Permission denied: " + folder));
          return;
        }
        // Removes every row with this folder from the shared list, so the next `list_runs` no
        // longer returns it.
        std::erase_if(*all, [&](const Json& row) { return row["folder"] == folder; });
        // A null answer stands for a successful deletion.
        respond(Json(nullptr));
      });
      g_timeout_add(
          20,
          [](gpointer data) -> gboolean {
            auto* run = static_cast<std::function<void()>*>(data);
            (*run)();
            delete run;
            // Returning G_SOURCE_REMOVE makes the timeout fire once, matching the single delete of
            // the function object.
            return G_SOURCE_REMOVE;
          },
          pending);
    };
  }
};

// The history screen's count line, such as "24 of 30 runs" or "Loading…".
std::string count_line(ScriptedPage& page) {
  return text_of(page, ".history-count-line");
}

TEST(HistoryScreen, PagesFiltersAndDropsLateAnswers) {
  SavedRuns saved;
  auto script = ready_machine();
  script["list_runs"] = saved.list();
  script["open_folder"] = answer_with(nullptr);
  ScriptedPage page(script);
  ASSERT_TRUE(page.ok());
  ASSERT_TRUE(on_screen(page, "home"));
  click(page, "Previous results →");
  ASSERT_TRUE(on_screen(page, "history"));
  ASSERT_TRUE(
      page.wait_for("document.querySelector('.history-count-line').textContent.includes('of')"));
  // The first page holds rows 0–23 of 30, and there is no older run among them, so only the full
  // and quick columns appear.
  EXPECT_EQ(count_line(page), "24 of 30 runs");
  EXPECT_EQ(page.run("return [...document.querySelectorAll('.history-column h2')].map((e) => "
                     "e.textContent).join('|')"),
            "Full runs|Quick evaluations");
  EXPECT_EQ(page.run("return String(document.querySelector('.history-more button').hidden)"),
            "false");
  // The cancelled run: dimmed, its badge, its coverage note.
  EXPECT_EQ(page.run("const c = document.querySelector('[data-folder$=\"/run-1\"]');"
                     "return c.className + '|' + c.querySelector('.badge').textContent + '|' + "
                     "c.querySelector('.run-note').textContent"),
            "card run-card is-incomplete|Cancelled|Incomplete curves");
  photograph(page, "history");
  // The second page adds rows 24–29, including the null-mode row 29, which brings the "Older
  // results" column.
  click(page, "Load more");
  ASSERT_TRUE(
      page.wait_for("document.querySelector('.history-count-line').textContent === "
                    "'30 of 30 runs'"));
  EXPECT_EQ(page.run("return String(document.querySelector('.history-more button').hidden)"),
            "true");
  EXPECT_EQ(page.run("return [...document.querySelectorAll('.history-column h2')].map((e) => "
                     "e.textContent).join('|')"),
            "Full runs|Quick evaluations|Older results");

  // Five keystrokes within 250 ms send one search.
  const size_t before = page.calls_of("list_runs").size();
  // All five values are set in one script run, well inside the 250 ms window, so only the last
  // query reaches `list_runs`.
  page.run(
      "const f = document.querySelector('input[type=search]');"
      "for (const t of ['r', 'ru', 'run', 'run-', 'run-2']) { f.value = t;"
      "f.dispatchEvent(new Event('input')); } return ''");
  // The test expects eleven names to contain "run-2" out of the thirty rows.
  ASSERT_TRUE(
      page.wait_for("document.querySelector('.history-count-line').textContent === "
                    "'11 of 11 runs'"));
  EXPECT_EQ(page.calls_of("list_runs").size(), before + 1);
  EXPECT_EQ(page.calls_of("list_runs").back()["query"], "run-2");

  // The type filter "unknown": only the older results.
  page.run(
      "const s = document.querySelector('select[aria-label=\"Run type\"]');"
      "s.value = 'unknown'; s.dispatchEvent(new Event('change')); return ''");
  // Only row 29 has a null mode; it also matches the "run-2" query still in the search field,
  // hence one result.
  ASSERT_TRUE(
      page.wait_for("document.querySelector('.history-count-line').textContent === "
                    "'1 of 1 run'"));
  EXPECT_EQ(text_of(page, ".history-column h2"), "Older results");

  // No match: the empty text and no "Delete shown".
  page.run(
      "const f = document.querySelector('input[type=search]'); f.value = 'zzz';"
      "f.form.requestSubmit(); return ''");
  ASSERT_TRUE(page.wait_for("document.querySelector('.history-empty')"));
  EXPECT_EQ(text_of(page, ".history-empty"), "No matching runs.");
  // With nothing listed, the bulk delete button stays disabled.
  EXPECT_EQ(page.run("return String([...document.querySelectorAll('button')].find((b) => "
                     "b.textContent === 'Delete shown').disabled)"),
            "true");

  // A later request waits for the earlier one, whose answer is then dropped.
  HeldAnswers held;
  // From here `list_runs` answers only when the test releases it, so the order in which the screen
  // sends requests can be observed.
  page.set("list_runs", held.answer());
  // Reset sends the first held request; the type change that follows must not be sent until that
  // one has its answer.
  click(page, "Reset");
  page.run(
      "const s = document.querySelector('select[aria-label=\"Run type\"]');"
      "s.value = 'quick'; s.dispatchEvent(new Event('change')); return ''");
  ASSERT_TRUE(page.wait_for("true", 300ms));
  // One request held means the "quick" request is still waiting behind the Reset request.
  ASSERT_EQ(held.count(), 1u);
  Json one_quick = {{"runs", {run_row(3)}}, {"total", 1}, {"nextOffset", nullptr}};
  Json all = {{"runs", {run_row(2), run_row(3)}}, {"total", 2}, {"nextOffset", nullptr}};
  // The first answer lets the waiting request go out. Its content (two runs) is stale and must not
  // reach the screen, so the count line stays "Loading…".
  held.release(0, all);
  page.settle(300ms);
  ASSERT_EQ(held.count(), 2u);
  EXPECT_EQ(count_line(page), "Loading…");
  held.release(1, one_quick);
  ASSERT_TRUE(
      page.wait_for("document.querySelector('.history-count-line').textContent === "
                    "'1 of 1 run'"));

  // The filter outlives the screen.
  click(page, "Back");
  ASSERT_TRUE(on_screen(page, "home"));
  // Back to the immediate scripted answers, so the reopened screen does not wait on a held
  // request.
  page.set("list_runs", saved.list());
  click(page, "Previous results →");
  ASSERT_TRUE(on_screen(page, "history"));
  // The type chosen before leaving is still selected when the screen is opened again.
  EXPECT_EQ(page.run("return document.querySelector('select[aria-label=\"Run type\"]').value"),
            "quick");
}

TEST(HistoryScreen, DeleteShownDeletesOneRunAtATimeAndOffersARetryForTheRest) {
  SavedRuns saved;
  // run-4 is on the first page, so one of the 24 deletions is refused while the other 23 go
  // through.
  saved.refused->insert("/home/u/bench/measurements/run-4");
  auto script = ready_machine();
  script["list_runs"] = saved.list();
  script["delete_run"] = saved.remove();
  ScriptedPage page(script);
  ASSERT_TRUE(page.ok());
  ASSERT_TRUE(on_screen(page, "home"));
  click(page, "Previous results →");
  ASSERT_TRUE(
      page.wait_for("document.querySelector('.history-count-line').textContent === "
                    "'24 of 30 runs'"));
  click(page, "Delete shown");
  ASSERT_TRUE(page.wait_for("document.querySelector('.delete-dialog')"));
  EXPECT_EQ(text_of(page, ".delete-dialog h2"), "Delete these 24 runs?");
  // The focus starts on the button that keeps the runs.
  EXPECT_EQ(page.run("return document.activeElement.textContent"), "Keep runs");
  click(page, "Delete runs");
  // The long wait allows for 24 deletions sent one after another, each taking at least 20 ms.
  ASSERT_TRUE(page.wait_for("document.querySelector('.feedback-dialog')", 15s));
  EXPECT_EQ(page.calls_of("delete_run").size(), 24u);
  EXPECT_EQ(*saved.overlaps, 0) << "a deletion overlapped another";
  EXPECT_EQ(text_of(page, ".feedback-dialog h2"), "Run could not be deleted");
  EXPECT_EQ(text_of(page, ".feedback-dialog pre"),
            "Permission denied: /home/u/bench/measurements/run-4");
  // 30 runs less the 23 that were deleted leaves 7, the refused run-4 among them.
  EXPECT_EQ(count_line(page), "7 of 7 runs");
  EXPECT_EQ(page.run("return String(!!document.querySelector('[data-folder$=\"/run-4\"]'))"),
            "true");

  // The retry sends the failed run alone.
  saved.refused->clear();
  click(page, "Retry deletion");
  ASSERT_TRUE(
      page.wait_for("document.querySelector('.history-count-line').textContent === "
                    "'6 of 6 runs'"));
  EXPECT_EQ(page.calls_of("delete_run").size(), 25u);
  EXPECT_EQ(page.calls_of("delete_run").back()["folder"], "/home/u/bench/measurements/run-4");

  // One card's "Delete" asks first; keeping the run sends nothing.
  page.run("document.querySelector('.run-card button.btn-danger').click(); return ''");
  ASSERT_TRUE(page.wait_for("document.querySelector('.delete-dialog')"));
  EXPECT_EQ(text_of(page, ".delete-dialog h2"), "Delete this run?");
  // Escape closes the question as "Keep runs" would; no `delete_run` call follows.
  press_escape(page);
  ASSERT_TRUE(page.wait_for("!document.querySelector('.delete-dialog')"));
  EXPECT_EQ(page.calls_of("delete_run").size(), 25u);
}

TEST(HistoryScreen, ViewResultsOfASavedRunAndALateLoadAfterLeaving) {
  SavedRuns saved;
  auto script = ready_machine();
  script["list_runs"] = saved.list();
  // Metric loads are held so the test can answer them late, after the screen has been left.
  HeldAnswers metrics;
  script["load_metrics"] = metrics.answer();
  ScriptedPage page(script);
  ASSERT_TRUE(page.ok());
  ASSERT_TRUE(on_screen(page, "home"));
  click(page, "Previous results →");
  ASSERT_TRUE(page.wait_for("document.querySelector('[data-folder$=\"/run-1\"]')"));
  // The cancelled full run: partial, and no score for a partial run.
  page.run("document.querySelector('[data-folder$=\"/run-1\"] .btn-primary').click(); return ''");
  ASSERT_TRUE(on_screen(page, "results"));
  // run-1 is the cancelled full run, so its results are marked partial.
  EXPECT_EQ(text_of(page, ".results-status"), "Partial Cancelled · saved measurements only");
  photograph(page, "results-loading");
  ASSERT_TRUE(page.wait_for("true", 200ms));
  // Two of the mixes were measured before the cancel: no score, no peaks.
  Json summary = one_curve_summary("/home/u/bench/measurements/run-1");
  // Two measured mixes with a null score and no peaks, as a cancelled full run would leave.
  summary["ratioCount"] = 2;
  summary["qormScore"] = nullptr;
  summary["ratioPeaks"] = Json::array();
  metrics.release(0, summary);
  ASSERT_TRUE(page.wait_for("document.querySelector('.score-value')"));
  EXPECT_EQ(text_of(page, ".score-caption"), "No score for a partial full run.");

  // Leaving before the figures arrive: the late answer lands nowhere.
  click(page, "Back");
  ASSERT_TRUE(on_screen(page, "history"));
  ASSERT_TRUE(page.wait_for("document.querySelector('[data-folder$=\"/run-2\"] .btn-primary')"));
  page.run("document.querySelector('[data-folder$=\"/run-2\"] .btn-primary').click(); return ''");
  ASSERT_TRUE(on_screen(page, "results"));
  ASSERT_TRUE(page.wait_for("true", 200ms));
  click(page, "Back");
  ASSERT_TRUE(on_screen(page, "history"));
  // The second load (for run-2) is still unanswered when the screen is left.
  ASSERT_EQ(metrics.count(), 2u);
  metrics.release(1, summary);
  page.settle(200ms);
  // The late answer must not pull the page back to results.
  EXPECT_TRUE(on_screen(page, "history"));
  // The first run comes from the cache now: no new load.
  page.run("document.querySelector('[data-folder$=\"/run-1\"] .btn-primary').click(); return ''");
  ASSERT_TRUE(page.wait_for("document.querySelector('.score-value')"));
  // No third load: run-1's figures, answered earlier, are reused.
  EXPECT_EQ(metrics.count(), 2u);
}

TEST(SetupScreens, FromNoCheckoutThroughInstallAndBuild) {
  auto script = ready_machine();
  // No usable checkout, so the page opens on the setup choice rather than Home.
  script["installation_check"] =
      answer_with({{"ok", false}, {"qormCompiled", false}, {"root", nullptr}});
  // A null answer here stands for the folder dialog being dismissed.
  script["locate_qorm"] = answer_with(nullptr);
  HeldAnswers install;
  script["install_qorm"] = install.answer();
  script["build_qorm"] = answer_with("/home/u/qorm");
  ScriptedPage page(script);
  ASSERT_TRUE(page.ok());
  ASSERT_TRUE(on_screen(page, "setup-choice"));
  std::string text = page.run("return document.getElementById('app').innerText");
  for (const char* expected :
       {"Connect the app to Qorm", "Use an existing checkout", "Locate existing Qorm",
        "Download and configure the official "
        "repository."})
    EXPECT_NE(text.find(expected), std::string::npos) << expected;
  photograph(page, "setup-choice");

  // A dismissed folder dialog changes nothing.
  click(page, "Locate existing Qorm");
  page.settle(200ms);
  EXPECT_EQ(page.calls_of("locate_qorm").size(), 1u);
  EXPECT_TRUE(on_screen(page, "setup-choice"));

  click(page, "Install Qorm");
  ASSERT_TRUE(on_screen(page, "install"));
  ASSERT_TRUE(page.wait_for("true", 300ms));
  ASSERT_EQ(install.count(), 1u);
  EXPECT_EQ(text_of(page, ".setup-line"), "Preparing the download");
  // A fraction above 1 is shown as 100% and, below, one under 0 as 0%.
  page.emit("setup:progress",
            {{"operation", "clone"}, {"text", "Receiving objects"}, {"fraction", 1.4}});
  ASSERT_TRUE(page.wait_for("document.querySelector('.setup-percent').textContent === '100%'"));
  EXPECT_EQ(text_of(page, ".setup-line"), "Receiving objects");
  page.emit("setup:progress", {{"text", "Resolving"}, {"fraction", -0.2}});
  ASSERT_TRUE(page.wait_for("document.querySelector('.setup-percent').textContent === '0%'"));
  page.emit("setup:progress", {{"text", "Receiving objects"}, {"fraction", 0.42}});
  photograph(page, "setup-install");
  install.release(0, "/home/u/qorm");
  // A clone that is not built yet is followed by a build of the root it names.
  page.emit("setup:done",
            {{"operation", "clone"}, {"qormCompiled", false}, {"root", "/home/u/qorm"}});
  ASSERT_TRUE(on_screen(page, "build"));
  ASSERT_TRUE(page.wait_for("true", 300ms));
  page.emit("setup:progress", {{"text", "make: compiling src/main.c"}, {"fraction", 0.5}});
  ASSERT_TRUE(
      page.wait_for("document.querySelector('.waiting-line').textContent.includes('make')"));
  photograph(page, "setup-build");

  // A failed build: the setup choice with the error dialog over it; "Try again" builds again.
  page.emit("setup:failed", "make: *** [all] Error 2");
  ASSERT_TRUE(page.wait_for("document.querySelector('.setup-error')"));
  EXPECT_TRUE(on_screen(page, "setup-choice"));
  EXPECT_EQ(text_of(page, ".setup-error h2"), "Qorm could not be prepared");
  EXPECT_EQ(text_of(page, ".setup-error .modal-text"), "make: *** [all] Error 2");
  EXPECT_EQ(page.run("return document.activeElement.textContent"), "Try again");
  photograph(page, "setup-error");
  click(page, "Try again");
  ASSERT_TRUE(on_screen(page, "build"));
  ASSERT_TRUE(page.wait_for("true", 300ms));
  // "Try again" sent a second `build_qorm` call.
  EXPECT_EQ(page.calls_of("build_qorm").size(), 2u);
  // The build's end connects: the machine is ready, Home follows.
  page.set("installation_check",
           answer_with({{"ok", true}, {"qormCompiled", true}, {"root", "/home/u/qorm"}}));
  page.emit("setup:done",
            {{"operation", "build"}, {"qormCompiled", true}, {"root", "/home/u/qorm"}});
  ASSERT_TRUE(on_screen(page, "home"));
}

TEST(SetupScreens, SystemCardShowsProblemsGrantsAccessAndChecksAgain) {
  // One blocking kernel setting, three warnings and one info issue: the card reads "Ready with
  // warnings" and offers to grant counter access.
  const Json report = {
      {"ok", true},
      {"groups",
       {{{"title", "System"},
         {"facts",
          {{{"label", "Operating system"}, {"value", "Debian GNU/Linux 12"}},
           {{"label", "CPU"}, {"value", "Stand-in CPU 8-core"}},
           {{"label", "Cores"}, {"value", "8"}},
           {{"label", "Kernel"}, {"value", "6.1.0"}}}}},
        {{"title", "Memory"},
         {"facts",
          {{{"label", "Type"}, {"value", "DDR5"}},
           {{"label", "Total size"}, {"value", "64 GiB"}},
           {{"label", "Channels"}, {"value", "unknown"}}}}},
        {{"title", "Measurement"},
         {"facts",
          {{{"label", "Bandwidth backend"}, {"value", "perf"}},
           {{"label", "Read counter"}, {"value", "none"}},
           {{"label", "Counter access"}, {"value", "blocked"}}}}}}},
      {"issues",
       {{{"severity", "warning"}, {"title", "Memory channel count is unknown"}, {"detail", ""}},
        {{"severity", "warning"},
         {"title", "Hardware performance counters are not accessible"},
         {"detail", "perf_event_paranoid is 4."}},
        {{"severity", "warning"},
         {"title", "No bandwidth counters were discovered"},
         {"detail", ""}},
        {{"severity", "info"},
         {"title", "Turbo boost is enabled"},
         {"detail", "Clocks vary. More."}}}},
      {"diagnosis",
       {{"label", "Blocked by kernel setting"},
        {"detail", "The kernel refuses counters to users."},
        {"command", "sudo sysctl kernel.perf_event_paranoid=0"},
        {"cause", "paranoid"}}},
      {"perfParanoid", {{"blocking", true}, {"value", 4}, {"canElevate", true}}}};
  auto script = ready_machine();
  script["system_report"] = answer_with(report);
  script["grant_counter_access"] = fail_with("Authorisation was dismissed.");
  ScriptedPage page(script);
  ASSERT_TRUE(page.ok());
  ASSERT_TRUE(on_screen(page, "home"));
  const std::string rows =
      "return [...document.querySelectorAll('.system-row')].map((r) => "
      "r.querySelector('dt').textContent).join('|')";
  // The default view leaves out Kernel and Read counter, eight rows in all.
  EXPECT_EQ(page.run(rows),
            "Operating system|CPU|Cores|Type|Total size|Channels|Bandwidth "
            "backend|Counter access");
  EXPECT_EQ(text_of(page, ".system-status"), "Ready with warnings");
  EXPECT_EQ(page.run("return document.querySelector('.fact-value.is-blocked').textContent"
                     ".replace(/[⚠?]/g, '').trim()"),
            "Blocked by kernel setting");
  EXPECT_EQ(page.run("return document.querySelector('.fact-value.is-unknown').textContent"
                     ".replace('⚠', '').trim()"),
            "Unknown");
  photograph(page, "home-system-card");
  click(page, "Advanced");
  // Advanced adds Kernel and the Turbo boost info for ten rows; Read counter stays out.
  ASSERT_TRUE(page.wait_for("document.querySelectorAll('.system-row').length === 10"));
  EXPECT_NE(page.run(rows).find("Kernel"), std::string::npos);
  EXPECT_NE(page.run(rows).find("Turbo boost"), std::string::npos);
  EXPECT_EQ(page.run(rows).find("Read counter"), std::string::npos);

  // A refused grant shows why and can be tried again.
  click(page, "Grant access");
  ASSERT_TRUE(page.wait_for("!document.querySelector('.system-error').hidden"));
  EXPECT_EQ(text_of(page, ".system-error"), "Authorisation was dismissed.");
  EXPECT_EQ(click(page, "Grant access"), "");
  // Granted: the card checks again and Home is rebuilt from the new report.
  page.set("grant_counter_access", answer_with(nullptr));
  page.set("system_report", answer_with(ready_report));
  ASSERT_TRUE(page.wait_for("!document.querySelector('.system-error').hidden"));
  click(page, "Grant access");
  ASSERT_TRUE(page.wait_for("document.querySelector('.system-status')?.textContent === 'Ready'"));
  // One report at the start and one after the grant.
  EXPECT_EQ(page.calls_of("system_report").size(), 2u);
}

}  // namespace
}  // namespace qorm
