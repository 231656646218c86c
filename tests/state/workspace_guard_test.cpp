// The workspace guard, the busy question and the setup guard under the conditions that matter.
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "process/process_id_cell.hpp"
#include "runner/run_state.hpp"
#include "setup/setup_state.hpp"

namespace qorm {
namespace {

// held_text refuses a caller while another holder has the guard. active_text refuses a caller
// while a run, a setup or closing is under way.
const std::string held_text =
    "Another workspace operation is still in progress. Try again when it finishes.";
const std::string active_text =
    "Wait for the current benchmark or setup operation to finish before changing the workspace.";

TEST(WorkspaceGuard, ExactlyOneOfManyConcurrentCallersGetsTheGuard) {
  constexpr int callers = 8;
  // The race is repeated 100 times, with fresh state in each round, so that an occasional double
  // grant is likely to show up.
  for (int round = 0; round < 100; ++round) {
    RunState state;
    std::barrier start(callers);
    std::barrier done(callers);
    std::atomic<int> granted{0};
    std::vector<std::string> refusals(callers);
    std::vector<std::thread> threads;
    for (int i = 0; i < callers; ++i) {
      threads.emplace_back([&, i] {
        // The start barrier releases all callers together, so they compete for the guard.
        start.arrive_and_wait();
        auto guard = begin_workspace_operation(state);
        if (guard) {
          ++granted;
        } else {
          refusals[i] = guard.error();
        }
        done.arrive_and_wait();  // the winner keeps the guard until everyone has tried
      });
    }
    for (auto& thread : threads) thread.join();
    ASSERT_EQ(granted.load(), 1);
    int refused = 0;
    for (const auto& text : refusals) {
      // The winner's slot stays empty, so only the refusals are counted.
      if (text.empty()) continue;
      EXPECT_EQ(text, held_text);
      ++refused;
    }
    EXPECT_EQ(refused, callers - 1);
    // The winner's guard was destroyed when its thread's lambda returned, and that frees the lock.
    EXPECT_FALSE(state.workspace_held->load());
  }
}

struct FlagCase {
  const char* name;
  // raise sets one flag on a fresh RunState; name labels the generated test.
  std::function<void(RunState&)> raise;
  bool busy;  // what is_workspace_busy answers with this flag set
  friend void PrintTo(const FlagCase& c, std::ostream* out) { *out << c.name; }
};

class WorkspaceFlags : public ::testing::TestWithParam<FlagCase> {};

TEST_P(WorkspaceFlags, RefuseWithTheSecondTextAndLeaveTheLockFree) {
  RunState state;
  GetParam().raise(state);
  auto guard = begin_workspace_operation(state);
  ASSERT_FALSE(guard);
  EXPECT_EQ(guard.error(), active_text);
  // A refusal caused by a flag leaves the lock free, whether or not the lock was taken first.
  EXPECT_FALSE(state.workspace_held->load());
  // Both texts are the same, yet the busy answer differs: closing refuses without counting as
  // busy.
  EXPECT_EQ(is_workspace_busy(state), GetParam().busy);
}

INSTANTIATE_TEST_SUITE_P(
    Flags, WorkspaceFlags,
    ::testing::Values(FlagCase{"running", [](RunState& s) { s.running->store(true); }, true},
                      FlagCase{"setup_active", [](RunState& s) { s.setup_active.store(true); },
                               true},
                      // Closing keeps new operations out but is not work under way.
                      FlagCase{"closing", [](RunState& s) { s.closing.store(true); }, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WorkspaceGuard, HeldGuardRefusesWithTheFirstTextAndCountsAsBusy) {
  RunState state;
  EXPECT_FALSE(is_workspace_busy(state));
  auto guard = begin_workspace_operation(state);
  ASSERT_TRUE(guard);
  EXPECT_TRUE(is_workspace_busy(state));
  // The busy question leaves the lock as it found it.
  EXPECT_TRUE(is_workspace_busy(state));
  auto second = begin_workspace_operation(state);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), held_text);
  // A running flag raised meanwhile does not change the first text: the lock is tried first.
  state.running->store(true);
  EXPECT_EQ(begin_workspace_operation(state).error(), held_text);
  state.running->store(false);
  // Releasing by hand frees the lock before the guard's end, so a new operation can start at once.
  guard->release();
  EXPECT_FALSE(is_workspace_busy(state));
  EXPECT_TRUE(begin_workspace_operation(state));
}

TEST(WorkspaceGuard, IsReleasedOnAnotherThreadThanTheOneThatTookIt) {
  RunState state;
  auto taken = begin_workspace_operation(state);
  ASSERT_TRUE(taken);
  // The guard is moved out of the result, so it can be handed to another thread.
  WorkspaceGuard guard = std::move(taken).value();
  // The lock is not tied to the thread that took it: a release on any thread frees it.
  std::thread other([moved = std::move(guard)]() mutable { moved.release(); });
  other.join();
  EXPECT_FALSE(is_workspace_busy(state));
  EXPECT_TRUE(begin_workspace_operation(state));
}

TEST(WorkspaceGuard, MovingAndReassigningReleaseExactlyOnce) {
  RunState first_state;
  RunState second_state;
  {
    auto first = begin_workspace_operation(first_state);
    auto second = begin_workspace_operation(second_state);
    ASSERT_TRUE(first && second);
    WorkspaceGuard kept = std::move(first).value();
    WorkspaceGuard moved_from = std::move(kept);
    // Moving the guard moves its hold on the lock, so the first workspace stays held through
    // moved_from.
    EXPECT_TRUE(first_state.workspace_held->load());
    // Assigning another guard lets the first workspace go and takes over the second.
    moved_from = std::move(second).value();
    EXPECT_FALSE(first_state.workspace_held->load());
    EXPECT_TRUE(second_state.workspace_held->load());
    // The emptied guard's end must not release the lock a later holder took.
    auto later = begin_workspace_operation(first_state);
    ASSERT_TRUE(later);
    // kept was emptied by the move, so releasing it must leave later's hold untouched.
    kept.release();
    EXPECT_TRUE(first_state.workspace_held->load());
  }
  // At the end of the scope, later and moved_from are destroyed, and each frees its own workspace.
  EXPECT_FALSE(first_state.workspace_held->load());
  EXPECT_FALSE(second_state.workspace_held->load());
}

TEST(SetupGuard, MarksTheSetupActiveAndLetsTheWorkspaceGo) {
  auto run = std::make_shared<RunState>();
  SetupState setup(run);
  // cancel is raised first to show that a successful begin_setup clears it.
  setup.cancel.store(true);
  ASSERT_TRUE(begin_setup(setup));
  EXPECT_TRUE(setup.busy.load());
  EXPECT_TRUE(run->setup_active.load());
  EXPECT_FALSE(setup.cancel.load());
  // The setup does not keep the workspace lock; setup_active alone makes the workspace busy and
  // refuses other operations.
  EXPECT_FALSE(run->workspace_held->load());
  EXPECT_TRUE(is_workspace_busy(*run));
  EXPECT_EQ(begin_workspace_operation(*run).error(), active_text);
}

struct SetupRefusal {
  const char* name;
  std::function<void(SetupState&, std::optional<WorkspaceGuard>&)> arrange;
  std::string text;
  friend void PrintTo(const SetupRefusal& c, std::ostream* out) { *out << c.name; }
};

class SetupRefusals : public ::testing::TestWithParam<SetupRefusal> {};

TEST_P(SetupRefusals, RefuseAndLeaveEveryFieldAsItWas) {
  auto run = std::make_shared<RunState>();
  SetupState setup(run);
  std::optional<WorkspaceGuard> kept;
  GetParam().arrange(setup, kept);
  bool busy = setup.busy.load();
  bool active = run->setup_active.load();
  bool held = run->workspace_held->load();
  // Unlike a successful start, a refused begin_setup must leave cancel raised.
  setup.cancel.store(true);
  auto started = begin_setup(setup);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), GetParam().text);
  EXPECT_EQ(setup.busy.load(), busy);
  EXPECT_EQ(run->setup_active.load(), active);
  EXPECT_EQ(run->workspace_held->load(), held);
  EXPECT_TRUE(setup.cancel.load());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SetupRefusals,
    ::testing::Values(
        SetupRefusal{"during_a_run",
                     [](SetupState& s, std::optional<WorkspaceGuard>&) {
                       // This only sets the running flag.
                       s.run_state->running->store(true);
                     },
                     active_text},
        // The workspace guard refuses before the busy flag is looked at.
        SetupRefusal{
            "during_another_setup",
            [](SetupState& s, std::optional<WorkspaceGuard>&) { ASSERT_TRUE(begin_setup(s)); },
            active_text},
        SetupRefusal{
            "while_closing",
            [](SetupState& s, std::optional<WorkspaceGuard>&) { s.run_state->closing.store(true); },
            active_text},
        SetupRefusal{"while_a_command_holds_the_guard",
                     [](SetupState& s, std::optional<WorkspaceGuard>& kept) {
                       // The guard is moved into kept, so it outlives this lambda and is still
                       // held when begin_setup is tried.
                       auto guard = begin_workspace_operation(*s.run_state);
                       ASSERT_TRUE(guard);
                       kept.emplace(std::move(guard).value());
                     },
                     held_text},
        // A worker between the two stores of end_setup: busy still set, setup-active clear.
        SetupRefusal{"busy_without_setup_active",
                     [](SetupState& s, std::optional<WorkspaceGuard>&) { s.busy.store(true); },
                     "Another setup operation is already running."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SetupGuard, EndSetupClearsBothFlagsAndTheChildSlot) {
  auto run = std::make_shared<RunState>();
  SetupState setup(run);
  ASSERT_TRUE(begin_setup(setup));
  // A process id cell is placed in the child slot so that end_setup can be seen emptying it.
  setup.child.store(make_process_id_cell());
  end_setup(setup);
  EXPECT_FALSE(setup.child.get().has_value());
  EXPECT_FALSE(setup.busy.load());
  EXPECT_FALSE(run->setup_active.load());
  EXPECT_FALSE(is_workspace_busy(*run));
  // A second begin_setup succeeding shows end_setup left nothing behind that blocks a new setup.
  EXPECT_TRUE(begin_setup(setup));
}

TEST(SetupGuard, EndSetupWithAnEmptySlotClearsTheFlags) {
  auto run = std::make_shared<RunState>();
  SetupState setup(run);
  ASSERT_TRUE(begin_setup(setup));
  end_setup(setup);
  EXPECT_FALSE(setup.busy.load());
  EXPECT_FALSE(run->setup_active.load());
  // With the flags cleared, a workspace operation can start again.
  EXPECT_TRUE(begin_workspace_operation(*run));
}

TEST(Slot, ClearIfEmptiesOnlyTheExpectedValue) {
  Slot<std::filesystem::path> folder;
  folder.store("/runs/a");
  // clear_if empties the slot only when the stored value equals the argument, and returns whether
  // it did.
  EXPECT_FALSE(folder.clear_if("/runs/b"));
  EXPECT_EQ(folder.get(), std::filesystem::path("/runs/a"));
  EXPECT_TRUE(folder.clear_if("/runs/a"));
  EXPECT_FALSE(folder.get().has_value());
  EXPECT_FALSE(folder.clear_if("/runs/a"));
  folder.store("/runs/c");
  // take returns the stored value and leaves the slot empty, so a second take returns nothing.
  EXPECT_EQ(folder.take(), std::filesystem::path("/runs/c"));
  EXPECT_FALSE(folder.take().has_value());
}

}  // namespace
}  // namespace qorm
