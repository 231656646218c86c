// Quick runs against the stand-in: the peak sweep, extra sweeps for climbing mixes, the unloaded
// latency attempts, and the progress they send.
#include <gtest/gtest.h>

#include <algorithm>

#include "runner/run_fixture.hpp"

namespace qorm {
namespace {

using testing::RunFixture;
using QuickRun = RunFixture;

// Collects the "text" of every "run:stage" event in the order the shell recorded them.
std::vector<std::string> stage_texts(const testing::RecordingShell& shell) {
  std::vector<std::string> texts;
  for (const auto& event : shell.events_named("run:stage")) {
    texts.push_back(event.payload["text"].get<std::string>());
  }
  return texts;
}

// Fractions must never drop, starting from 0, and the last one must be exactly 0.995, so a run's
// progress bar stops just short of full.
void expect_progress_never_decreases(const testing::RecordingShell& shell) {
  double last = 0.0;
  for (const auto& event : shell.events_named("run:progress")) {
    const double fraction = event.payload["fraction"].get<double>();
    EXPECT_GE(fraction, last);
    last = fraction;
  }
  EXPECT_DOUBLE_EQ(last, 0.995);
}

TEST_F(QuickRun, SettledMixesGoStraightToTheUnloadedLatency) {
  const auto folder = start(RunMode::quick, RunTier::detailed);
  ASSERT_TRUE(
      shell->wait_for_any({"run:done", "run:failed", "run:stale"}, std::chrono::seconds(60)));
  ASSERT_TRUE(wait_until_idle());
  ASSERT_EQ(shell->events().back().name, "run:done");
  EXPECT_EQ(shell->events().back().payload["mode"], "quick");
  // The first event is the plan: 19 points matches the load sweep's 3 ratios × 6 pauses plus the
  // single idle point.
  EXPECT_EQ(
      json_compact(shell->events().front().payload),
      R"({"totalPoints":19,"secondsPerPoint":12.631578947368421,"measurementFraction":0.95})");
  EXPECT_EQ(stage_texts(*shell),
            (std::vector<std::string>{"Measuring peak bandwidth", "Measuring unloaded latency",
                                      "Putting your results together"}));
  expect_progress_never_decreases(*shell);

  // The load phase writes under "load" and the idle phase under "idle" in the run folder, each
  // with one repetition and profiling on.
  const auto measured = phases();
  ASSERT_EQ(measured.size(), 2u);
  EXPECT_EQ(measured[0].args,
            (std::vector<std::string>{"--multiseq", "--folder=" + (folder / "load").string(),
                                      "--ratio=100,50,0", "--pause=0,3,5,10,15,20",
                                      "--repetitions=1", "--profile"}));
  EXPECT_EQ(
      measured[1].args,
      (std::vector<std::string>{"--multiseq", "--folder=" + (folder / "idle").string(),
                                "--ratio=100", "--pause=1000000", "--repetitions=1", "--profile"}));
  const auto record = read_run_record(folder);
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->mode, RunMode::quick);
  EXPECT_EQ(record->tier, RunTier::detailed);
  EXPECT_EQ(record->status, RunStatus::completed);
}

// With ratio 100 still climbing and the idle generator showing bandwidth, the run keeps adding
// sweeps and idle attempts until none are left.
TEST_F(QuickRun, ClimbingMixesAndBusyIdleGeneratorsUseEveryAttempt) {
  // Read-only traffic keeps climbing at every pause, and even the idle generator shows 7.5 GB/s.
  checkout->set_knobs("rising_ratios=100\nbw_floor=7.5\n");
  const auto folder = start(RunMode::quick);
  ASSERT_TRUE(
      shell->wait_for_any({"run:done", "run:failed", "run:stale"}, std::chrono::seconds(120)));
  ASSERT_TRUE(wait_until_idle());
  ASSERT_EQ(shell->events().back().name, "run:done");

  const auto measured = phases();
  // One peak sweep, then 18 extra ratio-100 sweeps, then 5 idle attempts: 24 phases in all.
  ASSERT_EQ(measured.size(), 1u + 18u + 5u);
  std::vector<std::string> sweep_pauses;
  // Phases 1 to 18 are the extra sweeps: argument 2 holds the ratio and argument 3 the pause.
  for (size_t index = 1; index <= 18; ++index) {
    EXPECT_EQ(measured[index].args.at(2), "--ratio=100");
    sweep_pauses.push_back(measured[index].args.at(3));
  }
  // Each pause is about 1.7 times the one before (34, 58, 99) and reaches 285782 on the 18th
  // sweep.
  EXPECT_EQ(sweep_pauses.front(), "--pause=34");
  EXPECT_EQ(sweep_pauses[1], "--pause=58");
  EXPECT_EQ(sweep_pauses[2], "--pause=99");
  EXPECT_EQ(sweep_pauses.back(), "--pause=285782");
  // The idle attempts double the pause each time, from 1000000 to 16000000, and all write to the
  // "idle" folder at phases 19 to 23.
  const char* idle_pauses[] = {"--pause=1000000", "--pause=2000000", "--pause=4000000",
                               "--pause=8000000", "--pause=16000000"};
  for (size_t attempt = 0; attempt < 5; ++attempt) {
    EXPECT_EQ(measured[19 + attempt].args.at(1), "--folder=" + (folder / "idle").string());
    EXPECT_EQ(measured[19 + attempt].args.at(3), idle_pauses[attempt]);
  }

  const auto stages = stage_texts(*shell);
  // One stage per phase plus the final "Putting your results together", so 25.
  ASSERT_EQ(stages.size(), 1u + 18u + 5u + 1u);
  EXPECT_EQ(stages[0], "Measuring peak bandwidth");
  // "· {} GB/s so far" carries the best bandwidth of the mixes still being probed.
  EXPECT_TRUE(stages[1].starts_with("Measuring peak bandwidth \u00b7 ")) << stages[1];
  EXPECT_TRUE(stages[1].ends_with(" GB/s so far")) << stages[1];
  EXPECT_EQ(stages[19], "Measuring unloaded latency");
  EXPECT_EQ(stages[20], "Measuring unloaded latency \u00b7 settling it further");
  EXPECT_EQ(stages.back(), "Putting your results together");
  expect_progress_never_decreases(*shell);

  // After the peak sweep the bar stands at 0.8 with an estimate; the extra sweeps end at 0.89.
  const auto progress = shell->events_named("run:progress");
  // Compares exactly with 0.8, and that event must carry a non-empty ETA.
  const auto at_peak_end = std::find_if(progress.begin(), progress.end(), [](const auto& event) {
    return event.payload["fraction"].template get<double>() == 0.8;
  });
  ASSERT_NE(at_peak_end, progress.end());
  EXPECT_FALSE(at_peak_end->payload["eta"].get<std::string>().empty());
  // Checks 0.89 with a tolerance, because the fraction may come from arithmetic and need not equal
  // the literal bit for bit.
  const bool reached_sweep_end =
      std::any_of(progress.begin(), progress.end(), [](const auto& event) {
        return std::abs(event.payload["fraction"].template get<double>() - 0.89) < 1e-9;
      });
  EXPECT_TRUE(reached_sweep_end);
}

}  // namespace
}  // namespace qorm
