// What keeps runs safe: the workspace guard during a run, output pipes held open by strays, a
// relative checkout path, the settle decision against a late discard, and the run commands.
#include <gtest/gtest.h>
#include <unistd.h>

#include "runner/run_fixture.hpp"
#include "setup/setup_state.hpp"
#include "support/command_call.hpp"
#include "support/scoped_env.hpp"

namespace qorm {
namespace {

namespace fs = std::filesystem;
using testing::RunFixture;
using RunGuard = RunFixture;

// Pins the program's own defaults so the fixture's shortened ones can be told apart. This is a
// plain TEST without RunFixture's SetUp, and every fixture's TearDown puts RunLimits{} back, so
// the process-wide run_limits() also reads the default 8 s cancel wait here.
TEST(RunLimitsDefaults, AreTheProgramsOwn) {
  const RunLimits limits;
  EXPECT_EQ(limits.first_phase_delay, std::chrono::seconds(1));
  EXPECT_EQ(limits.probe_timeout, std::chrono::seconds(5));
  EXPECT_EQ(limits.watchdog_interval, std::chrono::seconds(10));
  EXPECT_EQ(limits.watchdog_grace, std::chrono::seconds(15));
  EXPECT_EQ(limits.output_drain, std::chrono::seconds(2));
  EXPECT_EQ(limits.live_interval_full, std::chrono::seconds(15));
  EXPECT_EQ(limits.live_interval_quick, std::chrono::milliseconds(250));
  EXPECT_EQ(limits.export_budget, std::chrono::seconds(900));
  EXPECT_EQ(limits.cancel_wait, std::chrono::seconds(8));
  EXPECT_EQ(run_limits().cancel_wait, std::chrono::seconds(8));
}

// Waiting for the first run:progress event puts the worker inside a phase, so the checks below
// meet a live run and not a start that is still being set up.
TEST_F(RunGuard, ARunKeepsOtherWorkspaceOperationsOut) {
  checkout->set_knobs("hang_after=1\n");
  start(RunMode::full, RunTier::lite);
  ASSERT_TRUE(shell->wait_for_any({"run:progress"}, std::chrono::seconds(30)));
  // While the run holds the workspace, a plain workspace operation and a second start are both
  // refused with the same text, and the state reports the workspace busy.
  const auto guard = begin_workspace_operation(*state);
  ASSERT_FALSE(guard.ok());
  EXPECT_EQ(guard.error(), workspace_active_text);
  const auto second = start_benchmark_run(*shell, state, RunMode::quick, std::nullopt, false, {});
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error(), workspace_active_text);
  EXPECT_TRUE(is_workspace_busy(*state));
  // cancel_run_blocking returns only once the worker has let go of the workspace, which is why a
  // new operation is admitted on the very next line.
  ASSERT_TRUE(cancel_run_blocking(*state, false).ok());
  EXPECT_TRUE(begin_workspace_operation(*state).ok());
}

TEST_F(RunGuard, MissingProgramsRefuseTheStart) {
  // Removing a single program from build/bin makes the start fail before anything is claimed: the
  // error names only the missing program, the running flag stays clear and the guard is still
  // free.
  fs::remove(checkout->root() / "build" / "bin" / "ptr_chase");
  const auto refused = start_benchmark_run(*shell, state, RunMode::quick, std::nullopt, false, {});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(),
            "Qorm is only partly compiled. The benchmark components missing from " +
                (checkout->root() / "build" / "bin").string() + " are: ptr_chase.");
  EXPECT_FALSE(state->running->load());
  EXPECT_TRUE(begin_workspace_operation(*state).ok());
}

TEST_F(RunGuard, StrayProcessesHoldingTheOutputCannotHoldTheRun) {
  // The measuring phase leaves a process behind that keeps both output pipes open for 30 s.
  checkout->set_knobs("[when --tier=]\nhold_output=30\n[all]\n");
  const auto began = std::chrono::steady_clock::now();
  start(RunMode::full, RunTier::lite);
  ASSERT_TRUE(shell->wait_for_any({"run:done", "run:failed"}, std::chrono::seconds(20)));
  EXPECT_EQ(shell->events().back().name, "run:done");
  // Ten seconds is far below the 30 s hold, so the run has to stop waiting for the pipes after the
  // shortened output drain instead of waiting for the stray holder to close them.
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(10));
  ASSERT_TRUE(wait_until_idle());

  // The same while a cancel waits for the worker.
  checkout->set_knobs("[when --tier=]\nhold_output=30\nhang_after=1\n[all]\n");
  const auto folder = start(RunMode::full, RunTier::lite);
  ASSERT_TRUE(shell->wait_for_any({"run:progress"}, std::chrono::seconds(30)));
  // Passing true discards the output, so the folder must be gone, and the cancel has to finish
  // within the fixture's 8 s cancel wait even though a stray still holds the pipes.
  const auto cancelled = cancel_run_blocking(*state, true);
  ASSERT_TRUE(cancelled.ok()) << cancelled.error();
  EXPECT_FALSE(fs::exists(folder));
}

TEST_F(RunGuard, ARelativeCheckoutPathStillWritesIntoTheCheckout) {
  fs::path folder;
  {
    // Both scoped changes are undone at the closing brace, so the checks after it compare the
    // absolute paths stored during the run and not paths rebuilt from the current folder.
    testing::ScopedWorkingFolder beside_checkout(checkout->root().parent_path());
    testing::ScopedEnv relative_root("QORM_ROOT", checkout->root().filename().string());
    folder = start(RunMode::full, RunTier::lite, "2031-04-05T06-07-08");
    ASSERT_TRUE(shell->wait_for_any({"run:done", "run:failed"}, std::chrono::seconds(60)));
    ASSERT_TRUE(wait_until_idle());
  }
  EXPECT_EQ(shell->events().back().name, "run:done");
  EXPECT_EQ(folder, checkout->root() / "measuring_gui_full_2031-04-05T06-07-08");
  EXPECT_TRUE(fs::exists(folder / "multisequential" / "plotter.txt"));
  EXPECT_EQ(read_run_record(folder)->benchmark_binary, checkout->program().string());
  // args.at(1) is the folder argument of the first measuring phase; it must be absolute so the
  // program writes into the checkout whatever its own working folder is.
  EXPECT_EQ(phases().at(0).args.at(1), "--folder=" + folder.string());
}

// Once settle_run_decision has decided to keep the folder it clears the current run folder, so a
// discarding stop that arrives later finds no run and marks nothing for discard.
TEST(RunSettle, ADiscardAfterTheDecisionToKeepHidesNothing) {
  RunState state;
  const fs::path folder = "/checkout/measuring_gui_full_2031-04-05T06-07-08";
  state.run_folder.store(folder);
  const auto kept = settle_run_decision(state, folder);
  EXPECT_FALSE(kept.cancelled);
  EXPECT_FALSE(kept.discard);
  // A discarding cancel that arrives now finds no current run: nothing is hidden from the list.
  EXPECT_FALSE(stop_current_run(state, true).has_value());
  EXPECT_FALSE(state.discard_folder.get().has_value());
  EXPECT_FALSE(state.run_folder.get().has_value());
}

// A discarding stop before the decision returns the folder and records it in discard_folder, and
// the decision then reports the run both cancelled and discarded.
TEST(RunSettle, ADiscardBeforeTheDecisionDeletes) {
  RunState state;
  const fs::path folder = "/checkout/measuring_gui_full_2031-04-05T06-07-08";
  state.run_folder.store(folder);
  EXPECT_EQ(stop_current_run(state, true), folder);
  EXPECT_EQ(state.discard_folder.get(), folder);
  const auto decision = settle_run_decision(state, folder);
  EXPECT_TRUE(decision.cancelled);
  EXPECT_TRUE(decision.discard);
  // A keeping stop after a discarding one withdraws the discard.
  RunState other;
  other.run_folder.store(folder);
  (void)stop_current_run(other, true);
  // A keeping stop returns the same folder and clears both discard_folder and discard_output, so
  // the settle still reports a cancel but keeps the folder.
  EXPECT_EQ(stop_current_run(other, false), folder);
  EXPECT_FALSE(other.discard_folder.get().has_value());
  EXPECT_FALSE(other.discard_output.load());
  const auto kept = settle_run_decision(other, folder);
  EXPECT_TRUE(kept.cancelled);
  EXPECT_FALSE(kept.discard);
}

// clear_run_folder_if clears the slot only when both paths name the same folder: compared
// component by component, the doubled slash in the stored path still matches "_1", while "_2"
// differs in its last component and leaves the slot filled.
TEST(RunSettle, FoldersAreComparedComponentByComponent) {
  Slot<fs::path> slot;
  slot.store("/checkout//measuring_gui_quick_1");
  clear_run_folder_if(slot, "/checkout/measuring_gui_quick_2");
  EXPECT_TRUE(slot.get().has_value());
  clear_run_folder_if(slot, "/checkout/measuring_gui_quick_1");
  EXPECT_FALSE(slot.get().has_value());
}

// The page's road: the command layer reads the arguments and calls the run bodies.
class RunCommands : public RunFixture {
 protected:
  // Goes through the command table the page uses, so key names, argument parsing and error texts
  // are tested along with the run bodies.
  Result<Json> call(const std::string& name, Json args) {
    return testing::call_command(app, name, std::move(args));
  }

  TaskRuntime tasks;
  // The app shares the fixture's shell and state, so commands and the fixture's helpers see the
  // same running flag, guard and events.
  App app{*shell, state, std::make_shared<SetupState>(state), tasks, fs::path("/nonexistent")};
};

// Bad arguments must fail before the benchmark is ever invoked, and cancel_run with no run answers
// null instead of failing.
TEST_F(RunCommands, StartAndCancelThroughTheCommandTable) {
  const auto missing = call("start_run", Json::parse(R"({"mode":"quick"})"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "command start_run missing required key livePlot");
  const auto capital = call("start_run", Json::parse(R"({"mode":"Quick","livePlot":false})"));
  ASSERT_FALSE(capital.ok());
  EXPECT_TRUE(capital.error().starts_with("invalid args `mode` for command `start_run`"))
      << capital.error();
  EXPECT_TRUE(checkout->invocations().empty());

  const auto idle = call("cancel_run", Json::object());
  ASSERT_TRUE(idle.ok());
  EXPECT_TRUE(idle->is_null());

  checkout->set_knobs("hang_after=1\n");
  const auto started = call(
      "start_run",
      Json::parse(
          R"({"mode":{"full":null},"tier":"lite","livePlot":false,"stamp":"2031-04-05T06-07-08"})"));
  ASSERT_TRUE(started.ok()) << started.error();
  const auto folder = checkout->root() / "measuring_gui_full_2031-04-05T06-07-08";
  EXPECT_EQ(*started, Json(folder.string()));
  ASSERT_TRUE(shell->wait_for_any({"run:progress"}, std::chrono::seconds(30)));

  // A discardOutput of null is accepted and keeps the folder: the answer is the folder path, and
  // its record is marked cancelled with live plotting off, as the start asked.
  const auto cancelled = call("cancel_run", Json::parse(R"({"discardOutput":null})"));
  ASSERT_TRUE(cancelled.ok()) << cancelled.error();
  EXPECT_EQ(*cancelled, Json(folder.string()));
  EXPECT_EQ(read_run_record(folder)->status, RunStatus::cancelled);
  EXPECT_EQ(read_run_record(folder)->live_plot, false);
}

}  // namespace
}  // namespace qorm
