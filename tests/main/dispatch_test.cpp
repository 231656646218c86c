// Dispatch: inline answers, task answers from another thread, unknown names, exactly one answer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "main/dispatch.hpp"

namespace qorm {
namespace {

// Every method except reveal_main_window ignores its input or just runs it, because these tests
// only look at answers and at how often the main window is revealed.
class RecordingShell : public Shell {
 public:
  void emit(std::string_view, const Json&) override {}
  // The work runs at once on the calling thread, so anything dispatch hands to the main thread is
  // finished before invoke_handler returns.
  void run_on_main(std::function<void()> work) override { work(); }
  void request_exit(int) override {}
  void reveal_main_window() override { ++reveals; }
  // Atomic, since task commands may reveal the window from a worker thread while the test thread
  // reads the count.
  std::atomic<int> reveals{0};
};

// Collects the answers of calls, with the thread each came from.
class Answers {
 public:
  // The call's id is captured with each answer, because task answers arrive in no fixed order and
  // tests match them back to their calls by id.
  Responder responder(int id) {
    return [this, id](Result<Json> result) {
      std::lock_guard lock(mutex_);
      // The answering thread is recorded so that a test can tell an inline answer, which comes
      // from the test thread, from a task answer.
      answers_.push_back({id, std::move(result), std::this_thread::get_id()});
      // Notifying under the lock wakes wait_for, which re-checks the count with its predicate.
      changed_.notify_all();
    };
  }
  struct Answer {
    int id;
    Result<Json> result;
    std::thread::id thread;
  };
  // Waits until `count` answers arrived (or 10 s passed) and returns them all.
  std::vector<Answer> wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    // The wait ends at the timeout even if fewer answers came, so callers check the size
    // themselves; a copy of the list is returned.
    changed_.wait_for(lock, std::chrono::seconds(10), [&] { return answers_.size() >= count; });
    return answers_;
  }
  std::size_t count() {
    std::lock_guard lock(mutex_);
    return answers_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Answer> answers_;
};

class Dispatch : public ::testing::Test {
 protected:
  RecordingShell shell;
  TaskRuntime tasks;
  // The setup state is left null here and made in SetUp, because it is built from app.run_state,
  // which exists only once app is constructed.
  App app{shell, std::make_shared<RunState>(), nullptr, tasks, {}};
  Answers answers;
  void SetUp() override { app.setup_state = std::make_shared<SetupState>(app.run_state); }
};

TEST_F(Dispatch, InlineCommandAnswersBeforeReturningOnTheCallingThread) {
  ASSERT_TRUE(invoke_handler(app, "frontend_ready", Json::object(), answers.responder(1)));
  // The count is checked before any waiting, so the answer must already be stored when
  // invoke_handler returns.
  ASSERT_EQ(answers.count(), 1u);
  auto got = answers.wait_for(1);
  ASSERT_TRUE(got[0].result) << got[0].result.error();
  EXPECT_TRUE(got[0].result->is_null());
  EXPECT_EQ(got[0].thread, std::this_thread::get_id());
  EXPECT_EQ(shell.reveals.load(), 1);
}

TEST_F(Dispatch, InlineArgumentErrorIsAnsweredBeforeTheBodyRuns) {
  // The path is given as the integer 1, so the answer is an argument error in the JSON type-error
  // wording.
  ASSERT_TRUE(invoke_handler(app, "open_folder", Json{{"path", 1}}, answers.responder(1)));
  auto got = answers.wait_for(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].result.error(),
            "invalid args `path` for command `open_folder`: invalid type: integer `1`, expected a "
            "string");
}

TEST_F(Dispatch, UnknownNamesAreLeftToTheCallerUnanswered) {
  for (const char* name : {"", "Frontend_ready", "frontend_ready2", "eval", "x",
                           "a_name_much_longer_than_any_command"}) {
    // A false return means dispatch does not know the name; the responder must never be called for
    // it.
    EXPECT_FALSE(invoke_handler(app, name, Json::object(), answers.responder(0))) << name;
  }
  // The pause gives a wrongly made late answer time to arrive before the count is checked.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(answers.count(), 0u);
  EXPECT_EQ(command_not_found_text("eval"), "Command eval not found");
  // A name of 10 << 20 characters is cut to its first 200, followed by an ellipsis.
  EXPECT_EQ(command_not_found_text(std::string(10 << 20, 'e')),
            "Command " + std::string(200, 'e') + "\u2026 not found");
}

TEST_F(Dispatch, TaskCommandsAnswerFromAnotherThread) {
  struct Call {
    const char* name;
    Json args;
    std::string error;
  };
  // Each call has a missing or mistyped argument, so its task fails with a known text and no real
  // work is done.
  const std::vector<Call> calls = {
      {"load_metrics", Json::object(), "command load_metrics missing required key folder"},
      {"cancel_run", Json{{"discardOutput", "no"}},
       "invalid args `discardOutput` for command `cancel_run`: invalid type: string \"no\", "
       "expected a boolean"},
      {"start_run", Json{{"mode", "quick"}}, "command start_run missing required key livePlot"},
  };
  for (std::size_t i = 0; i < calls.size(); ++i) {
    ASSERT_TRUE(invoke_handler(app, calls[i].name, calls[i].args, answers.responder(int(i))));
  }
  auto got = answers.wait_for(calls.size());
  ASSERT_EQ(got.size(), calls.size());
  for (const auto& answer : got) {
    EXPECT_NE(answer.thread, std::this_thread::get_id());
    ASSERT_FALSE(answer.result);
    // The expected text is looked up by the answer's id, not by arrival order.
    EXPECT_EQ(answer.result.error(), calls[answer.id].error);
  }
}

TEST_F(Dispatch, EveryCallOfManyConcurrentOnesIsAnsweredExactlyOnce) {
  constexpr int calls = 60;
  const char* names[] = {"list_runs", "cancel_run", "installation_check", "frontend_ready"};
  for (int i = 0; i < calls; ++i) {
    // With i % 4, every fourth call is the inline frontend_ready and the others are tasks, so 15
    // calls of each name run at the same time.
    ASSERT_TRUE(invoke_handler(app, names[i % 4], Json::object(), answers.responder(i)));
  }
  auto got = answers.wait_for(calls);
  // This pause comes after all 60 answers have arrived, so any duplicate answer would raise the
  // count checked next.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // a second answer would land here
  ASSERT_EQ(answers.count(), std::size_t(calls));
  std::vector<int> seen(calls, 0);
  for (const auto& answer : got) ++seen[answer.id];
  for (int i = 0; i < calls; ++i) EXPECT_EQ(seen[i], 1) << i;
}

TEST_F(Dispatch, TaskThatCannotStartIsAnsweredWithAnError) {
  // The runtime is shut down first; invoke_handler still knows the name and returns true, and the
  // failure comes back as an answer.
  tasks.shut_down();
  ASSERT_TRUE(invoke_handler(app, "list_runs", Json::object(), answers.responder(1)));
  auto got = answers.wait_for(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].result.error(),
            "The command list_runs could not start: the task runtime is shutting down");
}

}  // namespace
}  // namespace qorm
