// How runs end other than by succeeding: cancels keeping or discarding the output, failing
// phases, a vanished checkout and a benchmark that cannot be probed.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>

#include <csignal>
#include <functional>
#include <future>
#include <thread>

#include "runner/run_fixture.hpp"

namespace qorm {
namespace {

namespace fs = std::filesystem;
using testing::RunFixture;

class RunEnd : public RunFixture {
 protected:
  // Starts a full run whose benchmark waits after its first point until it is stopped, and
  // returns once that point's progress has arrived.
  fs::path start_hanging_run() {
    checkout->set_knobs("hang_after=1\n");
    const auto folder = start(RunMode::full, RunTier::lite);
    EXPECT_TRUE(shell->wait_for_any({"run:progress"}, std::chrono::seconds(30)));
    return folder;
  }

  // True when no process of the run is left: neither the benchmark nor its traffic generator.
  bool nothing_left_running() const {
    for (const char* kind : {"start", "traffic-gen"}) {
      for (const long pid : checkout->logged_pids(kind)) {
        if (standin::process_running(pid)) return false;
      }
    }
    return true;
  }

  std::string failure_text() const {
    const auto failed = shell->events_named("run:failed");
    return failed.empty() ? std::string() : failed.back().payload.get<std::string>();
  }
};

TEST_F(RunEnd, CancelKeepingTheOutputMarksTheRecordCancelled) {
  const auto folder = start_hanging_run();
  const auto cancelled = cancel_run_blocking(*state, false);
  ASSERT_TRUE(cancelled.ok()) << cancelled.error();
  EXPECT_EQ(*cancelled, folder);
  EXPECT_FALSE(state->running->load());
  EXPECT_TRUE(nothing_left_running());

  const auto record = read_run_record(folder);
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->status, RunStatus::cancelled);
  EXPECT_EQ(record->completed, false);
  EXPECT_GT(record->finished_at, 0);
  EXPECT_TRUE(fs::exists(folder / "multisequential" / "plotter.txt"));
  for (const auto& name : event_names()) {
    EXPECT_TRUE(name == "run:plan" || name == "run:stage" || name == "run:progress") << name;
  }
  EXPECT_FALSE(state->run_folder.get().has_value());
  EXPECT_FALSE(state->discard_folder.get().has_value());
}

// A shell that runs `hook` on the worker's thread when the first event that `when` picks arrives.
class HookedShell : public testing::RecordingShell {
 public:
  HookedShell(std::function<bool(std::string_view, const Json&)> when, std::function<void()> hook)
      : when_(std::move(when)), hook_(std::move(hook)) {}
  void emit(std::string_view event, const Json& payload) override {
    RecordingShell::emit(event, payload);
    if (!hooked_ && when_(event, payload)) {
      hooked_ = true;
      hook_();
    }
  }

 private:
  std::function<bool(std::string_view, const Json&)> when_;
  std::function<void()> hook_;
  bool hooked_ = false;
};

bool is_last_progress(std::string_view event, const Json& payload) {
  return event == "run:progress" && payload["fraction"] == 0.995;
}

// A cancel that comes once the worker has decided how the run settles (here: while it waits to
// let go of the run folder, then right after) changes neither that decision nor the event: the
// page hears "run:done" exactly when the record says "completed".
TEST_F(RunEnd, ACancelAfterTheSettleDecisionKeepsRecordAndPageInAgreement) {
  std::thread late_cancel;
  std::promise<void> held;
  shell = std::make_shared<HookedShell>(is_last_progress, [&] {
    late_cancel = std::thread([&] {
      state->run_folder.with_lock([&](auto&) {
        held.set_value();
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
      });
      (void)stop_current_run(*state, false);
    });
    // The worker goes on only once the run folder is held, so it decides while it is.
    held.get_future().wait();
  });
  const auto folder = run_to_end(RunMode::full, RunTier::lite);
  late_cancel.join();
  ASSERT_TRUE(wait_until_idle());
  std::this_thread::sleep_for(std::chrono::milliseconds(200));

  const auto record = read_run_record(folder);
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->status, RunStatus::completed);
  EXPECT_EQ(shell->events_named("run:done").size(),
            record->status == RunStatus::completed ? 1u : 0u);
}

// Makes every thread created after refuse() fail (each asks for more stack than the address
// space holds) until the guard's scope ends.
class RefusedThreads {
 public:
  RefusedThreads() { EXPECT_EQ(::pthread_getattr_default_np(&normal_), 0); }
  ~RefusedThreads() {
    EXPECT_EQ(::pthread_setattr_default_np(&normal_), 0);
    ::pthread_attr_destroy(&normal_);
  }
  static void refuse() {
    pthread_attr_t huge;
    ::pthread_attr_init(&huge);
    ::pthread_attr_setstacksize(&huge, std::size_t{1} << 47);
    ASSERT_EQ(::pthread_setattr_default_np(&huge), 0);
    ::pthread_attr_destroy(&huge);
  }

 private:
  pthread_attr_t normal_;
};

// Threads that cannot be made fail the run as a failed start instead of ending the program: a
// phase's watchdog or reader (its benchmark stopped and reaped, its slot emptied), or the
// live-curve thread (refused right after the plan, before any benchmark starts).
TEST_F(RunEnd, ThreadsThatCannotStartFailTheRunAndLeaveNothingRunning) {
  const struct {
    const char* refused_at;
    bool live_plot;
    size_t phases;
  } cases[] = {
      // Once the phase's stage is announced: the options probe's threads are done by then.
      {"run:stage", false, 1},
      {"run:plan", true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.refused_at);
    fs::path folder;
    {
      RefusedThreads guard;
      shell = std::make_shared<HookedShell>(
          [&](std::string_view event, const Json&) { return event == c.refused_at; },
          RefusedThreads::refuse);
      fs::remove(checkout->log_path());
      checkout->set_knobs("hang_after=0\n");
      auto started =
          start_benchmark_run(*shell, state, RunMode::full, RunTier::lite, c.live_plot, {});
      ASSERT_TRUE(started.ok()) << started.error();
      folder = *started;
      ASSERT_TRUE(wait_until_idle());
    }
    EXPECT_EQ(failure_text().rfind("Could not start the benchmark: ", 0), 0u) << failure_text();
    EXPECT_FALSE(state->child.get().has_value());
    EXPECT_EQ(phases().size(), c.phases);
    EXPECT_TRUE(nothing_left_running());
    EXPECT_TRUE(shell->events_named("run:curves").empty());
    const auto record = read_run_record(folder);
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->status, RunStatus::failed);
  }
}

TEST_F(RunEnd, CancelDiscardingTheOutputDeletesTheFolder) {
  const auto folder = start_hanging_run();
  const auto cancelled = cancel_run_blocking(*state, true);
  ASSERT_TRUE(cancelled.ok()) << cancelled.error();
  EXPECT_EQ(*cancelled, folder);
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_TRUE(nothing_left_running());
  EXPECT_FALSE(state->discard_folder.get().has_value());
  EXPECT_FALSE(state->run_folder.get().has_value());
  for (const auto& name : event_names()) EXPECT_NE(name, "run:cleanup-failed");

  // With no run active a cancel answers none at once, and the next start clears its flags.
  const auto idle = cancel_run_blocking(*state, true);
  ASSERT_TRUE(idle.ok());
  EXPECT_FALSE(idle->has_value());
  EXPECT_TRUE(state->cancel->load());
  checkout->set_knobs("");
  start(RunMode::full, RunTier::lite);
  EXPECT_FALSE(state->cancel->load());
  EXPECT_FALSE(state->discard_output.load());
  ASSERT_TRUE(shell->wait_for_any({"run:done"}, std::chrono::seconds(60)));
}

TEST_F(RunEnd, CancelDuringTheFirstDelayStartsNoBenchmark) {
  auto limits = testing::short_run_limits();
  limits.first_phase_delay = std::chrono::seconds(5);
  set_run_limits(limits);
  const auto folder = start(RunMode::quick);
  ASSERT_TRUE(shell->wait_for_any({"run:stage"}, std::chrono::seconds(30)));
  const auto began = std::chrono::steady_clock::now();
  ASSERT_TRUE(cancel_run_blocking(*state, false).ok());
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(2));
  EXPECT_TRUE(phases().empty());
  EXPECT_EQ(read_run_record(folder)->status, RunStatus::cancelled);
}

TEST_F(RunEnd, CancelStopsABenchmarkThatIgnoresTheStopSignal) {
  checkout->set_knobs("hang_after=1\nignore_term=1\n");
  const auto folder = start(RunMode::full, RunTier::lite);
  ASSERT_TRUE(shell->wait_for_any({"run:progress"}, std::chrono::seconds(30)));
  const auto cancelled = cancel_run_blocking(*state, false);
  ASSERT_TRUE(cancelled.ok()) << cancelled.error();
  EXPECT_EQ(*cancelled, folder);
  EXPECT_TRUE(nothing_left_running());
  EXPECT_EQ(read_run_record(folder)->status, RunStatus::cancelled);
}

TEST(RunCancelWait, GivesUpWhenTheWorkerDoesNotLetGo) {
  auto limits = testing::short_run_limits();
  limits.cancel_wait = std::chrono::milliseconds(200);
  set_run_limits(limits);
  RunState state;
  state.running->store(true);  // a worker that never ends
  state.run_folder.store("/checkout/measuring_gui_quick_1");
  const auto began = std::chrono::steady_clock::now();
  const auto cancelled = cancel_run_blocking(state, false);
  EXPECT_GE(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(200));
  set_run_limits(RunLimits{});
  ASSERT_FALSE(cancelled.ok());
  EXPECT_EQ(cancelled.error(), "The benchmark workers did not stop within eight seconds.");
  EXPECT_TRUE(state.cancel->load());
}

TEST_F(RunEnd, FailedPhasesExplainThemselves) {
  const struct {
    const char* knobs;
    const char* starts_with;
    const char* ends_with;
  } cases[] = {
      {"fail_after=1\nfail_code=3\nfail_stderr=bash: no job control in this "
       "shell\\nperf_event_paranoid is 4\\n\\n",
       "The benchmark exited with code 3.\n\nQorm needs access to the system-wide hardware "
       "performance counters. Ask an administrator to allow that access, then retry.\n\n",
       "\nperf_event_paranoid is 4"},
      {"fail_after=1\nfail_code=5\nfail_stderr=Permission Denied? No: rdmsr failed\n",
       "The benchmark exited with code 5.\n\nQorm could not read the memory controller's "
       "counters, which needs administrator rights on Windows. Close the app, right-click the "
       "Qorm Benchmark shortcut and choose \u2018Run as administrator\u2019, then retry.\n\n",
       "rdmsr failed"},
      {"fail_after=2\nfail_signal=9\n", "The benchmark exited with code -1.\n\n", "ETA"},
      {"fail_after=0\nfail_code=1\n", "The benchmark exited with code 1.\n\n", ""},
  };
  for (const auto& c : cases) {
    checkout->set_knobs(c.knobs);
    shell = std::make_shared<testing::RecordingShell>();
    const auto folder = start(RunMode::full, RunTier::lite);
    ASSERT_TRUE(wait_until_idle());
    const auto text = failure_text();
    EXPECT_TRUE(text.starts_with(c.starts_with)) << c.knobs << "\n---\n" << text;
    if (*c.ends_with != '\0') {
      EXPECT_NE(text.rfind(c.ends_with), std::string::npos) << text;
    } else {
      EXPECT_EQ(text, c.starts_with);
    }
    EXPECT_EQ(text.find("job control"), std::string::npos);
    EXPECT_EQ(shell->events_named("run:done").size(), 0u);
    EXPECT_EQ(shell->events().back().name, "run:failed");
    const auto record = read_run_record(folder);
    EXPECT_EQ(record->status, RunStatus::failed);
    EXPECT_EQ(record->completed, false);
  }
}

TEST_F(RunEnd, KeepsOnlyTheLastTwelveLinesOfALongFailure) {
  checkout->set_knobs("tier_pauses=0,1,2,3,4,5,6,7\nfail_after=16\nfail_code=2\n");
  start(RunMode::full, RunTier::lite);
  ASSERT_TRUE(wait_until_idle());
  const auto text = failure_text();
  const auto tail = text.substr(text.find("\n\n") + 2);
  EXPECT_EQ(std::count(tail.begin(), tail.end(), '\n'), 11) << text;
  EXPECT_NE(tail.find("[100%] point 16/16"), std::string::npos) << text;
}

TEST_F(RunEnd, BenchmarkThatCannotBeProbed) {
  checkout->set_knobs("help_exit=4\n");
  const auto folder = start(RunMode::full);
  ASSERT_TRUE(wait_until_idle());
  EXPECT_EQ(event_names(), std::vector<std::string>{"run:failed"});
  EXPECT_EQ(failure_text(),
            "Qorm could not report its supported options. Recompile the selected installation and "
            "try again.");
  EXPECT_EQ(read_run_record(folder)->status, RunStatus::failed);
  EXPECT_TRUE(phases().empty());
}

TEST_F(RunEnd, VanishedProgramsEndTheRunAsStale) {
  // The program deletes itself after its first point and then keeps running.
  checkout->set_knobs("vanish_after=1\nhang_after=1\n");
  const auto folder = start(RunMode::full, RunTier::lite);
  ASSERT_TRUE(shell->wait_for_any({"run:stale", "run:failed"}, std::chrono::seconds(30)));
  ASSERT_TRUE(wait_until_idle());
  EXPECT_EQ(shell->events().back().name, "run:stale");
  EXPECT_EQ(
      shell->events().back().payload,
      "The benchmark stopped because " + checkout->program().string() + " was no longer there.");
  EXPECT_TRUE(nothing_left_running());
  EXPECT_EQ(read_run_record(folder)->status, RunStatus::failed);
}

TEST_F(RunEnd, CheckoutDeletedDuringTheRunLeavesNoRecord) {
  checkout->set_knobs("hang_after=1\n");
  const auto folder = start(RunMode::full, RunTier::lite);
  ASSERT_TRUE(shell->wait_for_any({"run:progress"}, std::chrono::seconds(30)));
  fs::remove_all(checkout->root() / "build");
  fs::remove_all(folder);
  ASSERT_TRUE(shell->wait_for_any({"run:stale", "run:failed"}, std::chrono::seconds(30)));
  ASSERT_TRUE(wait_until_idle());
  EXPECT_EQ(shell->events().back().name, "run:stale");
  EXPECT_FALSE(fs::exists(folder));
}

TEST_F(RunEnd, AnUnwritableFirstRecordLeavesNoFolder) {
  // With a file size limit of zero every write fails; the signal it raises is ignored.
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit previous{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous), 0);
  rlimit none = previous;
  none.rlim_cur = 0;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &none), 0);
  auto refused = start_benchmark_run(*shell, state, RunMode::quick, std::nullopt, false,
                                     "2031-04-05T06-07-08");
  ::setrlimit(RLIMIT_FSIZE, &previous);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().rfind("Could not", 0), 0u) << refused.error();
  EXPECT_FALSE(fs::exists(checkout->root() / "measuring_gui_quick_2031-04-05T06-07-08"));
  EXPECT_FALSE(state->running->load());
  EXPECT_FALSE(state->run_folder.get().has_value());
  // The guard was let go: the next start works.
  start(RunMode::quick);
  ASSERT_TRUE(shell->wait_for_any({"run:done"}, std::chrono::seconds(60)));
}

}  // namespace
}  // namespace qorm
