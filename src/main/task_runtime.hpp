// The task runtime that runs command calls off the main thread: a worker pool for tasks and a
// blocking pool for bodies that sleep or wait, both growing on demand so that a task blocked
// in a dialog for minutes never holds up another call.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "common/result.hpp"

namespace qorm {

// Threads that pick up jobs in order; an idle thread is reused, and a job that finds no idle
// thread gets a new one, so no job waits behind a running one. Idle threads end after a while.
class ThreadPool {
 public:
  ThreadPool();
  ~ThreadPool();  // shuts down; jobs already accepted still run to their end
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // Fails when the pool has shut down or the operating system cannot start a thread; the job
  // is then dropped without running.
  Status submit(std::function<void()> job);

  // Refuses new jobs and lets idle threads end; jobs already accepted still run.
  void shut_down();

  // Threads alive at the moment, for tests.
  std::size_t thread_count() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// The outcome of a blocking job, filled exactly once: by the job, or as dropped when the job is
// destroyed without having run.
template <typename T>
class BlockingOutcome {
 public:
  void set(Result<T> result) {
    std::lock_guard lock(mutex_);
    if (!result_) result_.emplace(std::move(result));
    done_.notify_all();
  }
  Result<T> wait() {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&] { return result_.has_value(); });
    return std::move(*result_);
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  std::optional<Result<T>> result_;
};

inline constexpr const char* blocking_task_dropped_text =
    "the task runtime shut down before the blocking task could finish";

// Runs command tasks on a worker pool and blocking bodies on a blocking pool. Neither pool has
// a fixed size; a task that cannot be started fails with a sentence instead of waiting.
class TaskRuntime {
 public:
  // Starts `task` on a worker thread and returns at once.
  Status spawn(std::function<void()> task) { return workers_.submit(std::move(task)); }

  // Runs `job` on the blocking pool and waits for its value. When the job cannot run or ends
  // abnormally, the error is the runtime's description of that failure.
  template <typename T>
  Result<T> run_blocking(std::function<T()> job) {
    auto outcome = std::make_shared<BlockingOutcome<T>>();
    // Whatever happens to the job, its destructor settles the outcome exactly once.
    struct Settle {
      std::shared_ptr<BlockingOutcome<T>> outcome;
      ~Settle() { outcome->set(fail(blocking_task_dropped_text)); }
    };
    auto settle = std::make_shared<Settle>();
    settle->outcome = outcome;
    Status started = blocking_.submit(
        [settle, job = std::move(job)]() mutable { settle->outcome->set(run_guarded(job)); });
    if (!started) return started.take_error();
    settle.reset();
    return outcome->wait();
  }

  // Refuses new work; work already accepted still runs.
  void shut_down() {
    workers_.shut_down();
    blocking_.shut_down();
  }

  std::size_t worker_threads() const { return workers_.thread_count(); }
  std::size_t blocking_threads() const { return blocking_.thread_count(); }

 private:
  // Keeps an exception of the job inside the runtime, as an error the caller can show.
  template <typename T>
  static Result<T> run_guarded(std::function<T()>& job) {
    try {
      return Result<T>(job());
    } catch (const std::exception& error) {
      return fail(std::string("the blocking task ended abnormally: ") + error.what());
    }
  }

  ThreadPool workers_;
  ThreadPool blocking_;
};

}  // namespace qorm
