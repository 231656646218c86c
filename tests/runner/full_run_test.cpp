// Full runs against the stand-in: event order and payloads, command lines, folders and records.
#include <gtest/gtest.h>

#include <algorithm>

#include "runner/run_fixture.hpp"
#include "runner/run_names.hpp"

namespace qorm {
namespace {

namespace fs = std::filesystem;
using testing::RunFixture;

using FullRun = RunFixture;

// Fractions of the "run:progress" events in order.
std::vector<double> fractions(const testing::RecordingShell& shell) {
  std::vector<double> found;
  for (const auto& event : shell.events_named("run:progress")) {
    found.push_back(event.payload["fraction"].get<double>());
  }
  return found;
}

// Waiting for any ending event turns a failed run into a failed assertion instead of a hang.
// Waiting for idle before reading state lets the runner finish clearing up.
TEST_F(FullRun, LiteRunGoesToDoneWithEveryEventInOrder) {
  const auto folder = start(RunMode::full, RunTier::lite, "2031-04-05T06-07-08");
  EXPECT_EQ(folder, checkout->root() / "measuring_gui_full_2031-04-05T06-07-08");
  ASSERT_TRUE(
      shell->wait_for_any({"run:done", "run:failed", "run:stale"}, std::chrono::seconds(60)));
  ASSERT_TRUE(wait_until_idle());

  const auto events = shell->events();
  ASSERT_GE(events.size(), 6u);
  EXPECT_EQ(events.front().name, "run:plan");
  EXPECT_EQ(
      json_compact(events.front().payload),
      R"({"totalPoints":765,"secondsPerPoint":4.705882352941177,"measurementFraction":0.95})");
  EXPECT_EQ(events[1].name, "run:stage");
  EXPECT_EQ(
      json_compact(events[1].payload),
      R"({"text":"Measuring bandwidth and latency across every read/write mix","detail":"Qorm is measuring in the background","determinate":true})");

  // The stand-in's lite grid has 6 points: one progress line each, then 0.97, then 0.995.
  const auto sent = fractions(*shell);
  ASSERT_EQ(sent.size(), 8u);
  // is_sorted shows the fractions sent over the whole run do not fall.
  EXPECT_TRUE(std::is_sorted(sent.begin(), sent.end()));
  // The last point line is 100% of the measuring phase: base 0 plus a span of 0.95.
  EXPECT_NEAR(sent[5], 0.95, 1e-12);
  EXPECT_DOUBLE_EQ(sent[6], 0.97);
  EXPECT_DOUBLE_EQ(sent[7], 0.995);
  const auto first_progress = shell->events_named("run:progress").front().payload;
  EXPECT_FALSE(first_progress["eta"].get<std::string>().empty());
  EXPECT_TRUE(first_progress["secondsPerPoint"].is_number());

  // The run ends with the last progress event, the drawing stage with an indeterminate bar, its
  // 0.995 progress and then run:done.
  const auto n = events.size();
  EXPECT_EQ(events[n - 4].name, "run:progress");
  EXPECT_EQ(events[n - 3].name, "run:stage");
  EXPECT_EQ(
      json_compact(events[n - 3].payload),
      R"({"text":"Drawing your bandwidth-latency curves","detail":"Almost there","determinate":false})");
  EXPECT_EQ(json_compact(events[n - 2].payload),
            R"({"fraction":0.995,"eta":"","secondsPerPoint":null})");
  EXPECT_EQ(events[n - 1].name, "run:done");
  Json done = Json::object();
  done["folder"] = folder.string();
  done["mode"] = "full";
  EXPECT_EQ(json_compact(events[n - 1].payload), json_compact(done));

  // The record was completed before "run:done" went out.
  const auto record = read_run_record(folder);
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->status, RunStatus::completed);
  EXPECT_EQ(record->completed, true);
  // finished_at is a real time, no earlier than started_at.
  EXPECT_GT(record->finished_at, 0);
  EXPECT_GE(record->finished_at, *record->started_at);
  EXPECT_EQ(record->tier, RunTier::lite);
  EXPECT_EQ(record->gui_version, "1.0.0-beta");
  EXPECT_EQ(record->platform, "linux-x86_64");
  EXPECT_EQ(record->benchmark_binary, checkout->program().string());
  EXPECT_FALSE(record->checkout_revision.has_value());  // the copy is not a git repository
  ASSERT_TRUE(record->figures.has_value());
  // Once the run is over, the shared state holds neither a current run folder nor a folder to
  // discard.
  EXPECT_FALSE(state->run_folder.get().has_value());
  EXPECT_FALSE(state->discard_folder.get().has_value());

  // The probe and the one measuring phase, each in the checkout, in a session of its own, with
  // no standard input; "--profile" last because the help offers it.
  const auto invocations = checkout->invocations();
  ASSERT_EQ(invocations.size(), 2u);
  EXPECT_EQ(invocations[0].args, std::vector<std::string>{"--help"});
  EXPECT_EQ(invocations[1].args,
            (std::vector<std::string>{"--multiseq", "--folder=" + folder.string(), "--tier=lite",
                                      "--profile"}));
  for (const auto& invocation : invocations) {
    EXPECT_EQ(invocation.cwd, checkout->root().string());
    // sid and pgid both equal to pid show that each process leads its own new session and process
    // group.
    EXPECT_EQ(invocation.sid, invocation.pid);
    EXPECT_EQ(invocation.pgid, invocation.pid);
    EXPECT_EQ(invocation.stdin_kind, "null");
  }
}

// The help text from the probe decides the arguments. --multiseq is passed only when offered, a
// missing tier is sent as standard, and --profile is left off when --no-profile is offered as
// well.
TEST_F(FullRun, FollowsTheOptionsTheBenchmarkOffers) {
  const struct {
    const char* options;
    std::optional<RunTier> tier;
    std::vector<std::string> args_after_folder;
    const char* plan;
  } cases[] = {
      {"--folder=,--tier=",
       std::nullopt,
       {"--tier=standard"},
       R"({"totalPoints":7650,"secondsPerPoint":2.823529411764706,"measurementFraction":0.95})"},
      {"--multiseq,--profile,--no-profile,--folder=,--tier=",
       RunTier::detailed,
       {"--tier=detailed"},
       R"({"totalPoints":30600,"secondsPerPoint":2.823529411764706,"measurementFraction":0.95})"},
  };
  for (const auto& c : cases) {
    checkout->set_knobs(std::string("options=") + c.options + "\n");
    // The log and the shell are replaced for each case, so phases() and the events seen here
    // belong only to this case's run.
    std::filesystem::remove(checkout->log_path());
    shell = std::make_shared<testing::RecordingShell>();
    const auto folder = start(RunMode::full, c.tier);
    ASSERT_TRUE(shell->wait_for_any({"run:done", "run:failed"}, std::chrono::seconds(60)));
    ASSERT_TRUE(wait_until_idle());
    EXPECT_EQ(shell->events().back().name, "run:done") << c.options;
    EXPECT_EQ(json_compact(shell->events_named("run:plan").at(0).payload), c.plan);
    const auto measured = phases();
    ASSERT_EQ(measured.size(), 1u);
    std::vector<std::string> expected;
    // --multiseq comes first, and only when the help offers it.
    if (std::string(c.options).starts_with("--multiseq")) expected.push_back("--multiseq");
    expected.push_back("--folder=" + folder.string());
    expected.insert(expected.end(), c.args_after_folder.begin(), c.args_after_folder.end());
    EXPECT_EQ(measured[0].args, expected) << c.options;
    // The record keeps the tier as asked, so a run without one records none even though the
    // benchmark was sent standard.
    EXPECT_EQ(read_run_record(folder)->tier, c.tier);
  }
}

// A reused page stamp gets the first free _N suffix, and a stamp with the right layout is kept
// even when its digits are out of range. A stamp with the wrong layout is replaced by the current
// UTC time.
TEST_F(FullRun, NamesFoldersAfterThePageStampOrTheUtcTime) {
  checkout->set_knobs("hang_after=0\n");  // every run waits until it is stopped
  const auto root = checkout->root();
  fs::create_directory(root / "measuring_gui_full_2031-04-05T06-07-08");
  fs::create_directory(root / "measuring_gui_full_2031-04-05T06-07-08_1");
  const struct {
    std::optional<std::string> stamp;
    std::string expected;
  } cases[] = {
      {"2031-04-05T06-07-08", "measuring_gui_full_2031-04-05T06-07-08_2"},
      {"2031-04-05T06-07-08", "measuring_gui_full_2031-04-05T06-07-08_3"},
      {"9999-99-99T99-99-99", "measuring_gui_full_9999-99-99T99-99-99"},
  };
  for (const auto& c : cases) {
    const auto folder = start(RunMode::full, RunTier::lite, c.stamp);
    EXPECT_EQ(folder, root / c.expected);
    // Run folders are made with owner-only permissions.
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
    // Each run is cancelled and waited for, so the next start finds the runner idle.
    ASSERT_TRUE(cancel_run_blocking(*state, false).ok());
  }
  const auto before = unix_now();
  const auto folder = start(RunMode::quick, std::nullopt, "2031-04-05T06:07:08");
  const auto parts = parse_run_folder_name(folder.filename().string());
  EXPECT_EQ(parts.mode, RunMode::quick);
  ASSERT_TRUE(parts.stamp.has_value());
  // The stamp is taken at start, so it is no earlier than one taken just before. Comparing strings
  // works because every stamp in these cases has the same fixed-width layout.
  EXPECT_GE(*parts.stamp, format_unix_stamp(before));
  ASSERT_TRUE(cancel_run_blocking(*state, false).ok());
}

TEST_F(FullRun, NotesTheCheckoutRevision) {
  // The checkout becomes a git repository with one empty commit, so there is a revision to report.
  const std::string git = "git -C '" + checkout->root().string() + "' ";
  ASSERT_EQ(std::system((git + "init -q && " + git +
                         "-c user.name=Test -c user.email=test@example.invalid commit -q "
                         "--allow-empty -m start")
                            .c_str()),
            0);
  // The revision is the full 40-character commit id, read within a time limit.
  const auto revision = checkout_revision(checkout->root(), std::chrono::seconds(5));
  ASSERT_TRUE(revision.has_value());
  EXPECT_EQ(revision->size(), 40u);
  const auto folder = run_to_end(RunMode::full, RunTier::lite);
  ASSERT_TRUE(shell->wait_for_any({"run:done"}, std::chrono::seconds(30)));
  EXPECT_EQ(read_run_record(folder)->checkout_revision, revision);
  // A sub-folder of the checkout also gives a revision, while "/" lies outside any repository and
  // gives none.
  EXPECT_FALSE(
      checkout_revision(checkout->root() / "build", std::chrono::seconds(5)).value_or("").empty());
  EXPECT_FALSE(checkout_revision("/", std::chrono::seconds(5)).has_value());
}

// With the plain name and suffixes 1 to 999 all taken, the run is refused before anything starts.
TEST_F(FullRun, RefusesWhenNoUniqueFolderIsLeft) {
  const auto root = checkout->root();
  const std::string name = "measuring_gui_full_2031-04-05T06-07-08";
  fs::create_directory(root / name);
  for (int suffix = 1; suffix <= 999; ++suffix) {
    fs::create_directory(root / (name + "_" + std::to_string(suffix)));
  }
  auto refused =
      start_benchmark_run(*shell, state, RunMode::full, std::nullopt, false, "2031-04-05T06-07-08");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "Could not reserve a unique results folder.");
  // A refused start leaves running false and launches nothing, not even the help probe.
  EXPECT_FALSE(state->running->load());

  EXPECT_TRUE(checkout->invocations().empty());
}

}  // namespace
}  // namespace qorm
