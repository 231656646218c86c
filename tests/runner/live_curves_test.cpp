// Live curves: the folder they follow, sending only on change, and the thread's life within a
// run of the stand-in (none without live curves, none after the final stage, stopped on every
// end of the run).
#include "runner/live_curves.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>

#include "curves/measurement_files.hpp"
#include "live/measurement_folders.hpp"
#include "runner/run_fixture.hpp"
#include "support/temp_folder.hpp"

namespace qorm {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using testing::bandwidth_block;
using testing::latency_block;
using testing::RunFixture;
using testing::TempFolder;
using testing::write_pair;
using testing::write_text;

// A measurement folder with one point per middle ("100_0"), each at 96 GB/s and `latency` ns.
void write_points(const fs::path& folder, std::initializer_list<const char*> middles,
                  const char* latency = "90") {
  write_text(folder / "plotter.txt", "CACHE_LINE_SIZE=64\n");
  for (const char* middle : middles) {
    write_pair(folder, middle, bandwidth_block("1,000,000,000", "500,000,000"),
               latency_block(latency));
  }
}

size_t point_count(const std::vector<RatioCurve>& curves) {
  size_t count = 0;
  for (const auto& curve : curves) count += curve.points.size();
  return count;
}

TEST(LiveCurves, FollowTheLoadFolderOverTheIdleOneInEitherOrder) {
  for (const bool idle_first : {true, false}) {
    TempFolder run;
    const auto load = run / "load" / "multisequential";
    const auto idle = run / "idle" / "multisequential";
    if (idle_first) write_points(idle, {"100_1000000"});
    write_points(load, {"100_0", "100_10", "50_0", "0_0"});
    if (!idle_first) write_points(idle, {"100_1000000"});
    MeasurementCache cache;
    const auto curves = read_live_curves(run.path(), cache);
    ASSERT_TRUE(curves.has_value());
    EXPECT_EQ(point_count(*curves), 4u) << "idle first: " << idle_first;
    EXPECT_EQ(curves->size(), 3u);
    EXPECT_EQ(live_curves_base(run.path()), run / "load");
  }
  // A full run has no "load" folder: its own measurement folders are followed.
  TempFolder full;
  write_points(full / "multisequential", {"100_0"});
  MeasurementCache cache;
  EXPECT_EQ(live_curves_base(full.path()), full.path());
  EXPECT_EQ(point_count(read_live_curves(full.path(), cache).value()), 1u);
}

TEST(LiveCurves, ACycleGivesCurvesOnlyWhenAPointWasAddedOrChanged) {
  TempFolder run;
  MeasurementCache cache;
  EXPECT_FALSE(read_live_curves(run.path(), cache).has_value());  // no folder yet
  const auto folder = run / "multisequential";
  write_points(folder, {"100_0"});
  EXPECT_EQ(point_count(read_live_curves(run.path(), cache).value()), 1u);
  EXPECT_FALSE(read_live_curves(run.path(), cache).has_value());
  write_points(folder, {"100_10"});
  EXPECT_EQ(point_count(read_live_curves(run.path(), cache).value()), 2u);  // every point
  fs::remove_all(folder);
  EXPECT_FALSE(read_live_curves(run.path(), cache).has_value());

  EXPECT_EQ(json_compact(live_curves_payload({RatioCurve{50, {{1.5, 90.0}}}})),
            R"({"curves":[{"ratio":50,"points":[[1.5,90.0]]}]})");
}

TEST(LiveCurves, TheThreadSendsOnChangeAndStopsWithinASecond) {
  TempFolder run;
  auto shell = std::make_shared<testing::RecordingShell>();
  const auto folder = run / "multisequential";
  {
    LiveCurvesThread thread;
    ASSERT_TRUE(thread.start(*shell, run.path(), std::chrono::milliseconds(20)).ok());
    write_points(folder, {"100_0"});
    ASSERT_TRUE(shell->wait_for_any({"run:curves"}, std::chrono::seconds(10)));
    std::this_thread::sleep_for(std::chrono::milliseconds(150));  // several quiet cycles
    EXPECT_EQ(shell->events_named("run:curves").size(), 1u);
    write_points(folder, {"100_10"});
    const auto until = Clock::now() + std::chrono::seconds(10);
    while (shell->events_named("run:curves").size() < 2 && Clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    thread.stop();
  }
  const auto sent = shell->events_named("run:curves");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].payload["curves"][0]["points"].size(), 2u);
  write_points(folder, {"100_20"});
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(shell->events_named("run:curves").size(), 2u);  // stopped means stopped

  // A full run's long interval does not hold up the stop.
  LiveCurvesThread slow;
  ASSERT_TRUE(slow.start(*shell, run.path(), std::chrono::seconds(15)).ok());
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const auto asked = Clock::now();
  slow.stop();
  EXPECT_LT(Clock::now() - asked, std::chrono::milliseconds(1500));
}

class LiveRun : public RunFixture {
 protected:
  void use_live_intervals(std::chrono::milliseconds interval) {
    auto limits = testing::short_run_limits();
    limits.live_interval_full = interval;
    limits.live_interval_quick = interval;
    set_run_limits(limits);
  }

  std::filesystem::path start_live(RunMode mode, bool live_plot) {
    auto folder = start_benchmark_run(
        *shell, state, mode, mode == RunMode::full ? std::optional(RunTier::lite) : std::nullopt,
        live_plot, std::nullopt);
    EXPECT_TRUE(folder.ok());
    return folder.ok() ? fs::path(*folder) : fs::path();
  }

  // Index of the last event named `name`, or -1.
  long last_index(std::string_view name) const {
    const auto events = shell->events();
    for (long i = static_cast<long>(events.size()) - 1; i >= 0; --i) {
      if (events[static_cast<size_t>(i)].name == name) return i;
    }
    return -1;
  }

  // After the worker ended, several more intervals pass without a curve event.
  void expect_no_more_curves(std::chrono::milliseconds interval) {
    const auto before = shell->events_named("run:curves").size();
    std::this_thread::sleep_for(interval * 4);
    EXPECT_EQ(shell->events_named("run:curves").size(), before);
  }
};

TEST_F(LiveRun, NoCurvesWithoutLivePlot) {
  use_live_intervals(std::chrono::milliseconds(20));
  checkout->set_knobs("point_ms=20\n");
  for (const RunMode mode : {RunMode::quick, RunMode::full}) {
    start_live(mode, false);
    ASSERT_TRUE(wait_until_idle());
    ASSERT_TRUE(shell->wait_for_any({"run:done"}, std::chrono::seconds(10)));
    expect_no_more_curves(std::chrono::milliseconds(20));
    EXPECT_TRUE(shell->events_named("run:curves").empty());
    shell = std::make_shared<testing::RecordingShell>();
  }
}

TEST_F(LiveRun, QuickAndFullRunsSendChangedCurvesUntilTheFinalStage) {
  const auto interval = std::chrono::milliseconds(40);
  use_live_intervals(interval);
  checkout->set_knobs("point_ms=25\n");
  const struct {
    RunMode mode;
    const char* final_stage;
    std::set<std::int64_t> ratios;
  } cases[] = {
      {RunMode::quick, "Putting your results together", {100, 50, 0}},
      {RunMode::full, "Drawing your bandwidth-latency curves", {100, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.final_stage);
    start_live(c.mode, true);
    ASSERT_TRUE(wait_until_idle());
    ASSERT_TRUE(shell->wait_for_any({"run:done"}, std::chrono::seconds(10)));
    expect_no_more_curves(interval);

    const auto sent = shell->events_named("run:curves");
    ASSERT_GE(sent.size(), 2u);
    // Only on change: each payload differs from the one before; and the chart never falls back
    // to fewer points (the quick run's single idle point never replaces the loaded curves).
    size_t previous_points = 0;
    for (size_t i = 0; i < sent.size(); ++i) {
      if (i > 0) {
        EXPECT_NE(json_compact(sent[i].payload), json_compact(sent[i - 1].payload));
      }
      size_t points = 0;
      for (const auto& curve : sent[i].payload["curves"]) {
        EXPECT_TRUE(c.ratios.contains(curve["ratio"].get<std::int64_t>()));
        points += curve["points"].size();
      }
      EXPECT_GE(points, previous_points);
      previous_points = points;
    }
    // The thread was stopped before the final stage and the export step.
    const auto events = shell->events();
    long final_stage = -1;
    for (size_t i = 0; i < events.size(); ++i) {
      if (events[i].name == "run:stage" && events[i].payload["text"] == c.final_stage) {
        final_stage = static_cast<long>(i);
      }
    }
    ASSERT_GE(final_stage, 0);
    EXPECT_LT(last_index("run:curves"), final_stage);
    shell = std::make_shared<testing::RecordingShell>();
  }
}

// Nothing changes in a run folder once the benchmark has exited, so a live-curve thread left
// running into the export step would stay silent all the same. Here a new raw point appears as
// the final stage is sent, and the worker waits several intervals before it exports: a thread
// still reading would send it.
TEST_F(LiveRun, APointWrittenAtTheFinalStageIsNotSent) {
  const auto interval = std::chrono::milliseconds(20);
  use_live_intervals(interval);
  checkout->set_knobs("point_ms=20\n");
  const struct {
    RunMode mode;
    const char* final_stage;
  } cases[] = {
      {RunMode::quick, "Putting your results together"},
      {RunMode::full, "Drawing your bandwidth-latency curves"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.final_stage);
    std::atomic<bool> written = false;
    shell->set_after_emit([&, state = state](const testing::RecordedEvent& event) {
      if (event.name != "run:stage" || event.payload["text"] != c.final_stage) return;
      const auto run_folder = state->run_folder.get();
      if (!run_folder) return;
      const auto followed = list_measurement_folders(live_curves_base(*run_folder));
      if (followed.empty()) return;
      write_points(followed.front(), {"100_777"}, "300");
      written = true;
      std::this_thread::sleep_for(interval * 10);
    });
    start_live(c.mode, true);
    ASSERT_TRUE(wait_until_idle());
    ASSERT_TRUE(shell->wait_for_any({"run:done"}, std::chrono::seconds(10)));
    shell->set_after_emit(nullptr);
    ASSERT_TRUE(written);
    ASSERT_FALSE(shell->events_named("run:curves").empty());
    EXPECT_LT(last_index("run:curves"), last_index("run:stage"));
    shell = std::make_shared<testing::RecordingShell>();
  }
}

TEST_F(LiveRun, TheThreadEndsWithAFailedOrCancelledRun) {
  const auto interval = std::chrono::milliseconds(30);
  use_live_intervals(interval);
  for (const bool cancel : {false, true}) {
    SCOPED_TRACE(cancel ? "cancelled" : "failed");
    checkout->set_knobs(cancel ? "point_ms=30\nhang_after=3\n"
                               : "point_ms=30\nfail_after=3\nfail_code=3\n");
    const auto folder = start_live(RunMode::full, true);
    ASSERT_TRUE(shell->wait_for_any({"run:curves"}, std::chrono::seconds(30)));
    if (cancel) {
      ASSERT_TRUE(cancel_run_blocking(*state, false).ok());
    } else {
      ASSERT_TRUE(shell->wait_for_any({"run:failed"}, std::chrono::seconds(30)));
    }
    ASSERT_TRUE(wait_until_idle());
    // New points appear after the end, yet nothing is sent: the thread is gone.
    write_points(folder / "multisequential", {"100_777", "0_777"}, "300");
    expect_no_more_curves(interval);
    // The export step did not run for a run that did not measure to the end.
    EXPECT_FALSE(fs::exists(folder / "multisequential" / "processed"));
    shell = std::make_shared<testing::RecordingShell>();
  }
}

}  // namespace
}  // namespace qorm
