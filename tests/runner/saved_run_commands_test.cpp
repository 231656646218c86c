// The saved-run commands on runs the stand-in benchmark measured: figures and data stamp in the
// record at the run's end, list_runs, load_metrics and delete_run through the command table, and
// what they refuse.
#include <gtest/gtest.h>

#include "metrics/metrics_summary.hpp"
#include "metrics/overall_score.hpp"
#include "runner/data_stamp.hpp"
#include "runner/run_fixture.hpp"
#include "setup/setup_state.hpp"
#include "support/command_call.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_folder.hpp"

namespace qorm {
namespace {

namespace fs = std::filesystem;

class SavedRunCommands : public testing::RunFixture {
 protected:
  Result<Json> call(const std::string& name, Json args) {
    return testing::call_command(app, name, std::move(args));
  }
  Json folder_args(const fs::path& folder) { return Json{{"folder", folder.string()}}; }

  TaskRuntime tasks;
  App app{*shell, state, std::make_shared<SetupState>(state), tasks, fs::path("/nonexistent")};
};

TEST_F(SavedRunCommands, AFinishedFullRunIsListedLoadedAndDeleted) {
  const fs::path folder = run_to_end(RunMode::full, RunTier::lite, "2031-04-05T06-07-08");
  ASSERT_TRUE(shell->wait_for_any({"run:done"}, std::chrono::seconds(10)));

  // The worker stored the figures of the run's summary and the data stamp they belong to.
  const auto record = read_run_record(folder);
  ASSERT_TRUE(record && record->figures);
  EXPECT_TRUE(record->figures->has_data);
  EXPECT_EQ(record->figures->ratio_count, 2u);  // the stand-in's lite grid: mixes 100 and 0
  EXPECT_NEAR(*record->figures->peak_bandwidth_gbs, 60.0, 0.5);
  // The export step scored the full run against the stand-in's known theoretical peak.
  const auto score = read_overall_score(folder / "multisequential");
  ASSERT_TRUE(score.has_value());
  EXPECT_EQ(record->figures->qorm_score, score);
  EXPECT_EQ(record->data_stamp, compute_data_stamp(folder));

  const auto listed = call("list_runs", Json::object());
  ASSERT_TRUE(listed.ok()) << listed.error();
  ASSERT_EQ((*listed)["runs"].size(), 1u);
  const Json& entry = (*listed)["runs"][0];
  EXPECT_EQ(entry["folder"], folder.string());
  EXPECT_EQ(entry["status"], "completed");
  EXPECT_EQ(entry["mode"], "full");
  EXPECT_EQ(entry["tier"], "lite");
  EXPECT_EQ(entry["curveComplete"], true);
  EXPECT_EQ(entry["peakBandwidthGbs"], *record->figures->peak_bandwidth_gbs);
  EXPECT_EQ(entry["recordedAt"], record->finished_at);
  EXPECT_FALSE(fs::exists(folder / ".qorm-gui-summary.json"));  // the record served the figures

  const auto metrics = call("load_metrics", folder_args(folder));
  ASSERT_TRUE(metrics.ok()) << metrics.error();
  EXPECT_EQ((*metrics)["directory"], "measuring_gui_full_2031-04-05T06-07-08/multisequential");
  EXPECT_EQ((*metrics)["kernel"], "multisequential");
  EXPECT_EQ((*metrics)["ratioCount"], 2);
  EXPECT_EQ((*metrics)["theoreticalGbs"], 76.8);
  EXPECT_EQ((*metrics)["qormScore"], *score);
  EXPECT_TRUE((*metrics)["scoreUnavailableReason"].is_null());
  EXPECT_EQ((*metrics)["system"]["N_CHANNELS"], "2 x 64");
  EXPECT_EQ((*metrics)["peakBandwidthGbs"], *record->figures->peak_bandwidth_gbs);

  const auto deleted = call("delete_run", folder_args(folder));
  ASSERT_TRUE(deleted.ok()) << deleted.error();
  EXPECT_TRUE(deleted->is_null());
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_EQ(json_compact(*call("list_runs", Json{{"offset", nullptr}})),
            R"({"runs":[],"total":0,"nextOffset":null})");
}

TEST_F(SavedRunCommands, AQuickRunTakesItsLoadCurvesAndItsIdleLatency) {
  const fs::path folder = run_to_end(RunMode::quick);
  ASSERT_TRUE(shell->wait_for_any({"run:done"}, std::chrono::seconds(10)));
  const auto metrics = call("load_metrics", folder_args(folder));
  ASSERT_TRUE(metrics.ok()) << metrics.error();
  EXPECT_TRUE((*metrics)["directory"].get<std::string>().starts_with(folder.filename().string() +
                                                                     "/load/"));
  // The idle measurements hold the lightest load: their latency is the unloaded one, near the
  // stand-in's 90 ns.
  const double unloaded = (*metrics)["unloadedLatencyNs"].get<double>();
  EXPECT_NEAR(unloaded, 90.0, 5.0);
  const auto record = read_run_record(folder);
  ASSERT_TRUE(record && record->figures);
  EXPECT_EQ(record->figures->unloaded_latency_ns, unloaded);
  EXPECT_EQ(record->status, RunStatus::completed);
}

TEST_F(SavedRunCommands, RefusedOutsideTheWorkspaceForALinkedRunAndDuringARun) {
  const fs::path run = checkout->root() / "measuring_gui_quick_2031-01-01T00-00-00";
  fs::create_directories(run / "load");
  testing::TempFolder elsewhere;
  fs::create_directories(elsewhere / "measuring_gui_quick_2031-01-01T00-00-00");
  fs::create_directory_symlink(run, checkout->root() / "measuring_gui_quick_2031-01-01T00-00-01");

  const std::string outside = "Only saved runs inside the selected Qorm workspace can be accessed.";
  const struct {
    const char* command;
    fs::path folder;
    std::string error;
  } refusals[] = {
      {"delete_run", elsewhere / "measuring_gui_quick_2031-01-01T00-00-00", outside},
      {"delete_run", checkout->root() / "Makefile", outside},
      {"delete_run", checkout->root(), outside},
      {"delete_run", checkout->root() / "measuring_gui_quick_missing",
       "Could not find the results folder: No such file or directory (os error 2)"},
      {"delete_run", checkout->root() / "measuring_gui_quick_2031-01-01T00-00-01/",
       "Could not delete " +
           (checkout->root() / "measuring_gui_quick_2031-01-01T00-00-01/").string() +
           ": the path leads through a symbolic link to another folder."},
      {"load_metrics", elsewhere / "measuring_gui_quick_2031-01-01T00-00-00", outside},
      {"load_metrics", run, "No Qorm measurement data found under " + (run / "load").string()},
  };
  for (const auto& c : refusals) {
    const auto answer = call(c.command, folder_args(c.folder));
    ASSERT_FALSE(answer.ok()) << c.command << " " << c.folder;
    EXPECT_EQ(answer.error(), c.error) << c.command << " " << c.folder;
  }
  EXPECT_TRUE(fs::is_directory(run / "load"));
  EXPECT_TRUE(fs::is_directory(elsewhere / "measuring_gui_quick_2031-01-01T00-00-00"));

  const auto bad_offset = call("list_runs", Json{{"offset", -1}});
  ASSERT_FALSE(bad_offset.ok());
  EXPECT_TRUE(bad_offset.error().starts_with("invalid args `offset` for command `list_runs`"))
      << bad_offset.error();

  // During a run every one of the three is refused by the guard, and the run's folder stays.
  checkout->set_knobs("hang_after=1\n");
  const fs::path running = start(RunMode::full, RunTier::lite);
  ASSERT_TRUE(shell->wait_for_any({"run:progress"}, std::chrono::seconds(30)));
  for (const auto& [command, args] :
       {std::pair{"list_runs", Json::object()}, std::pair{"load_metrics", folder_args(run)},
        std::pair{"delete_run", folder_args(run)}, std::pair{"delete_run", folder_args(running)}}) {
    const auto answer = call(command, args);
    ASSERT_FALSE(answer.ok()) << command;
    EXPECT_EQ(answer.error(), workspace_active_text) << command;
  }
  EXPECT_TRUE(fs::is_directory(run));
  EXPECT_TRUE(fs::is_directory(running));
}

// delete_run removes the folder its path names and never the target of a link on the way: a path
// whose resolved form differs from its written form below the workspace (a link in place of the
// run, or a step into a link and back out with "..") is refused and the linked run stays. A
// workspace that is itself reached through a link still deletes its runs.
TEST_F(SavedRunCommands, DeleteRunRefusesAPathThatLeadsThroughALink) {
  const fs::path root = checkout->root();
  const fs::path run = root / "measuring_gui_quick_2031-01-01T00-00-00";
  const fs::path link = root / "measuring_gui_quick_2031-01-01T00-00-01";  // to `run`
  testing::TempFolder elsewhere;
  const fs::path workspace_link = elsewhere / "workspace";  // to the workspace
  fs::create_directory_symlink(root, workspace_link);
  const auto dotted = [](const fs::path& path, const char* tail) {
    return fs::path(path.string() + tail);
  };
  const struct {
    const char* name;
    fs::path given;
    bool deletes;
  } cases[] = {
      {"the run", run, true},
      {"the run, with a slash", dotted(run, "/"), true},
      {"the run, into a folder of its own and back", run / "sub" / "..", true},
      {"the run, by way of the workspace's link", workspace_link / run.filename(), true},
      {"the run, into the link and back to the workspace", link / ".." / run.filename(), true},
      {"the link", link, false},
      {"the link, with a slash", dotted(link, "/"), false},
      {"the link, with /.", dotted(link, "/."), false},
      {"the link, with /./", dotted(link, "/./"), false},
      {"into the link and back out", link / "sub" / "..", false},
      {"into the link and back out, with a slash", dotted(link / "sub" / "..", "/"), false},
      {"into the link, deeper, and back out", link / "sub" / "deeper" / ".." / "..", false},
      {"the link, by way of the workspace's link", workspace_link / link.filename() / "sub" / "..",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::write_text(run / "sub" / "deeper" / "data.txt", "kept");
    if (!fs::is_symlink(link)) fs::create_directory_symlink(run, link);
    const auto answer = call("delete_run", folder_args(c.given));
    if (c.deletes) {
      ASSERT_TRUE(answer.ok()) << answer.error();
      EXPECT_FALSE(fs::exists(run));
    } else {
      ASSERT_FALSE(answer.ok());
      EXPECT_EQ(answer.error(), "Could not delete " + c.given.string() +
                                    ": the path leads through a symbolic link to another folder.");
      EXPECT_EQ(testing::read_text(run / "sub" / "deeper" / "data.txt"), "kept");
    }
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_TRUE(fs::is_directory(root / "build"));
  }
}

TEST_F(SavedRunCommands, TheRunBeingDiscardedIsNotListed) {
  for (const char* name :
       {"measuring_gui_quick_2031-01-01T00-00-00", "measuring_gui_quick_2031-01-01T00-00-01"}) {
    fs::create_directories(checkout->root() / name);
  }
  state->discard_folder.store(checkout->root() / "measuring_gui_quick_2031-01-01T00-00-01");
  const auto listed = call("list_runs", Json{{"query", "  QUICK "}, {"mode", nullptr}});
  ASSERT_TRUE(listed.ok()) << listed.error();
  EXPECT_EQ((*listed)["total"], 1);
  EXPECT_EQ((*listed)["runs"][0]["name"], "measuring_gui_quick_2031-01-01T00-00-00");
  state->discard_folder.clear();
}

// The search lower-cases the query the same way in every locale: under a Turkish one "QUICK" still
// finds the quick runs, and "İ" is "i" with a combining dot, which no folder name holds.
TEST_F(SavedRunCommands, TheSearchIgnoresTheLocale) {
  for (const char* name :
       {"measuring_gui_quick_2031-01-01T00-00-00", "measuring_gui_full_2031-01-01T00-00-01",
        "measuring_gui_quick_Istanbul"}) {
    fs::create_directories(checkout->root() / name);
  }
  testing::ScopedLocale turkish(testing::turkish_locale);
  if (!turkish.ok()) GTEST_SKIP() << testing::turkish_locale_missing;
  const struct {
    const char* query;
    int total;
  } cases[] = {{"QUICK", 2}, {"GUI_FULL", 1}, {"ISTANBUL", 1}, {"\u0130stanbul", 0}};
  for (const auto& c : cases) {
    const auto listed = call("list_runs", Json{{"query", c.query}});
    ASSERT_TRUE(listed.ok()) << listed.error();
    EXPECT_EQ((*listed)["total"], c.total) << c.query;
  }
}

}  // namespace
}  // namespace qorm
