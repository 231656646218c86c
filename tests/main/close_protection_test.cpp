// Close protection with real setup children: which closes and exits go ahead, the page's
// question, close_application stopping the setup's process tree, its give-up, and the shutdown
// without a page when no window is left.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "main/close_protection.hpp"
#include "process/child_start.hpp"
#include "process/process_test_support.hpp"

namespace qorm {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::elapsed_since;
using testing::process_ended;
using testing::wait_until;

class RecordingShell : public Shell {
 public:
  void emit(std::string_view event, const Json& payload) override {
    std::lock_guard lock(mutex_);
    events_.push_back(std::string(event) + " " + json_compact(payload));
  }
  void run_on_main(std::function<void()> work) override { work(); }
  void request_exit(int exit_code) override {
    std::lock_guard lock(mutex_);
    exits_.push_back(exit_code);
  }
  void reveal_main_window() override {}

  std::vector<std::string> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<int> exits() {
    std::lock_guard lock(mutex_);
    return exits_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> events_;
  std::vector<int> exits_;
};

// A setup worker as the clone and build workers behave: it owns the setup, keeps its child in
// the setup child slot and ends the setup when the child has ended.
class SetupWorker {
 public:
  // `script` runs under sh; it writes the id of a grandchild to `grandchild_file`.
  SetupWorker(SetupState& setup, const std::string& script) : setup_(setup) {
    Status began = begin_setup(setup);
    EXPECT_TRUE(began.ok()) << began.error();
    ChildCommand command;
    command.program = "sh";
    command.args = {"-c", script};
    auto started = start_stoppable_child(command);
    EXPECT_TRUE(started.ok()) << started.error();
    child_ = *started;
    ::close(child_.stdout_fd);
    ::close(child_.stderr_fd);
    setup.child.store(child_.cell);
    thread_ = std::thread([this] {
      (void)wait_for_child(child_);
      if (hold_setup_after_child.load()) return;
      end_setup(setup_);
    });
  }
  ~SetupWorker() {
    kill_unreaped_child(child_);
    thread_.join();
  }
  pid_t pid() const { return child_.pid; }

  // A worker that keeps the setup after its child is gone: it never lets go in time.
  std::atomic<bool> hold_setup_after_child{false};

 private:
  SetupState& setup_;
  StartedChild child_;
  std::thread thread_;
};

class CloseProtection : public ::testing::Test {
 protected:
  RecordingShell shell;
  TaskRuntime tasks;
  std::shared_ptr<RunState> run_state = std::make_shared<RunState>();
  App app{shell, run_state, std::make_shared<SetupState>(run_state), tasks, {}};
  testing::PrivateTmpdir tmpdir;
  // A short give-up, so that a stuck worker costs the test little.
  ShutdownWaits short_waits{300ms, 20ms, 300ms, 10ms};

  // A setup child that starts a grandchild and waits; the grandchild's id once it runs.
  pid_t start_setup_with_grandchild(std::optional<SetupWorker>& worker) {
    const fs::path file = tmpdir.path() / "grandchild";
    worker.emplace(*app.setup_state, "sleep 60 & echo $! > " + file.string() + "; wait");
    return testing::wait_for_recorded_pid(file);
  }
};

TEST_F(CloseProtection, ClosesAndExitsGoAheadOnlyWhenNothingIsBusy) {
  // What is under way: a run, a setup, a guarded command, only a setup worker, only closing.
  enum class Work { none, run, setup, guard, setup_worker, closing };
  const struct {
    Work work;
    bool busy;
  } cases[] = {{Work::none, false}, {Work::run, true},          {Work::setup, true},
               {Work::guard, true}, {Work::setup_worker, true}, {Work::closing, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.work));
    auto fresh = std::make_shared<RunState>();
    App subject{shell, fresh, std::make_shared<SetupState>(fresh), tasks, {}};
    std::optional<WorkspaceGuard> guard;
    if (c.work == Work::run) fresh->running->store(true);
    if (c.work == Work::setup) {
      ASSERT_TRUE(begin_setup(*subject.setup_state).ok());
    }
    if (c.work == Work::guard) guard.emplace(begin_workspace_operation(*fresh).value());
    if (c.work == Work::setup_worker) subject.setup_state->busy.store(true);
    if (c.work == Work::closing) fresh->closing.store(true);
    const std::size_t events_before = shell.events().size();

    EXPECT_EQ(is_busy(subject), c.busy);
    EXPECT_TRUE(window_close_allowed(subject, "splash"));
    EXPECT_EQ(window_close_allowed(subject, "main"), !c.busy);
    // With the main window open the page is asked instead of exiting; the closing flag lets
    // every exit through.
    const bool exit_goes = c.work == Work::closing || !c.busy;
    EXPECT_EQ(exit_allowed(subject, true), exit_goes);

    const int questions = (c.busy ? 1 : 0) + (exit_goes ? 0 : 1);
    const auto events = shell.events();
    ASSERT_EQ(events.size(), events_before + questions);
    for (std::size_t i = events_before; i < events.size(); ++i)
      EXPECT_EQ(events[i], "app:close-requested null");
  }
  EXPECT_TRUE(shell.exits().empty());
}

TEST_F(CloseProtection, WhileIdleTheExitIsRequestedAtOnce) {
  const auto start = std::chrono::steady_clock::now();
  auto answer = close_application(app);
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_TRUE(answer->is_null());
  EXPECT_LT(elapsed_since(start), 1000ms);
  EXPECT_EQ(shell.exits(), std::vector<int>{0});
  EXPECT_TRUE(run_state->closing.load());
  EXPECT_TRUE(app.setup_state->cancel.load());
}

TEST_F(CloseProtection, StopsTheSetupChildsTreeAndExits) {
  std::optional<SetupWorker> worker;
  const pid_t grandchild = start_setup_with_grandchild(worker);
  ASSERT_GT(grandchild, 0);
  ASSERT_TRUE(is_busy(app));

  auto answer = close_application(app);
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_TRUE(answer->is_null());
  EXPECT_EQ(shell.exits(), std::vector<int>{0});
  EXPECT_TRUE(process_ended(worker->pid()));
  EXPECT_TRUE(wait_until([&] { return process_ended(grandchild); }));
  EXPECT_FALSE(is_busy(app));
}

TEST_F(CloseProtection, GivesUpWhenTheSetupWorkerOutlastsTheWait) {
  std::optional<SetupWorker> worker;
  start_setup_with_grandchild(worker);
  worker->hold_setup_after_child.store(true);

  // Guarded commands are refused while close_application waits.
  std::atomic<bool> refused_meanwhile{false};
  std::thread probe([&] {
    wait_until([&] { return run_state->closing.load(); });
    auto guard = begin_workspace_operation(*run_state);
    refused_meanwhile = !guard && guard.error() == workspace_active_text;
  });
  const auto start = std::chrono::steady_clock::now();
  auto answer = close_application(app, ShutdownWaits{300ms, 20ms, 5000ms, 10ms});
  probe.join();
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), workers_still_stopping_text);
  // The workspace wait is skipped after a setup that did not end.
  EXPECT_LT(elapsed_since(start), 4000ms);
  EXPECT_TRUE(refused_meanwhile.load());
  EXPECT_TRUE(shell.exits().empty());
  EXPECT_FALSE(run_state->closing.load());
  EXPECT_TRUE(app.setup_state->cancel.load());
  EXPECT_TRUE(process_ended(worker->pid()));
  end_setup(*app.setup_state);
}

TEST_F(CloseProtection, GivesUpWhenAGuardedCommandOutlastsTheWait) {
  auto guard = begin_workspace_operation(*run_state);
  ASSERT_TRUE(guard.ok());
  auto answer = close_application(app, short_waits);
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), workers_still_stopping_text);
  EXPECT_FALSE(run_state->closing.load());
  guard->release();
  // Once the command is done, a second try succeeds.
  EXPECT_TRUE(close_application(app, short_waits).ok());
  EXPECT_EQ(shell.exits(), std::vector<int>{0});
}

TEST_F(CloseProtection, AnExitWithNoWindowLeftStopsTheWorkInOrderAndThenExits) {
  std::optional<SetupWorker> worker;
  const pid_t grandchild = start_setup_with_grandchild(worker);
  ASSERT_GT(grandchild, 0);

  EXPECT_FALSE(exit_allowed(app, false));
  // Nobody is asked: there is no page.
  EXPECT_TRUE(shell.events().empty());
  ASSERT_TRUE(wait_until([&] { return !shell.exits().empty(); }, 20s));
  EXPECT_EQ(shell.exits(), std::vector<int>{0});
  EXPECT_TRUE(process_ended(worker->pid()));
  EXPECT_TRUE(wait_until([&] { return process_ended(grandchild); }));
  // The exit that follows is let through.
  EXPECT_TRUE(exit_allowed(app, false));
}

TEST_F(CloseProtection, AShutdownWithoutAPageEndsTheProgramEvenWhenWorkersHang) {
  app.setup_state->busy.store(true);  // a worker that never lets go
  const auto start = std::chrono::steady_clock::now();
  shut_down_in_order(app, short_waits);
  shut_down_in_order(app, short_waits);  // a second signal while the first is handled
  ASSERT_TRUE(wait_until([&] { return !shell.exits().empty(); }, 20s));
  // Three tries, each waiting out the setup wait, before the program ends anyway.
  EXPECT_GE(elapsed_since(start), 3 * short_waits.setup_wait);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(shell.exits(), std::vector<int>{0});
  EXPECT_TRUE(run_state->closing.load());
  EXPECT_TRUE(exit_allowed(app, false));
}

}  // namespace
}  // namespace qorm
