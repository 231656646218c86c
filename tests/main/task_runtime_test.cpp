// The task runtime: blocked tasks never hold up others, idle threads are reused, blocking jobs
// report their failures as text.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <latch>
#include <stdexcept>
#include <thread>
#include <vector>

#include "main/task_runtime.hpp"

namespace qorm {
namespace {

using namespace std::chrono_literals;

// Each of the 40 tasks waits on a latch sized 40, which opens only when all 40 run at the same
// time. A runtime that kept fewer threads than that would leave them waiting forever; the polling
// loop below turns that hang into a failure after 10 seconds.
TEST(TaskRuntime, TasksThatBlockDoNotHoldUpTheOthers) {
  // Every task waits until all of them run at once, as tasks blocked in dialogs would.
  constexpr int count = 40;
  TaskRuntime tasks;
  std::latch all_running(count);
  std::latch finished(count);
  for (int i = 0; i < count; ++i) {
    ASSERT_TRUE(tasks.spawn([&] {
      all_running.arrive_and_wait();
      finished.count_down();
    }));
  }
  auto deadline = std::chrono::steady_clock::now() + 10s;
  // try_wait returns at once rather than blocking, so the deadline is checked every 5 ms.
  while (!finished.try_wait()) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "tasks starved";
    std::this_thread::sleep_for(5ms);
  }
}

// Each std::async thread calls run_blocking, which returns the job's result. The 12 jobs meet at
// one latch, so all of them must run at once. Each returns its own index i, so a lost or swapped
// result shows up in the loop below.
TEST(TaskRuntime, BlockingJobsDoNotHoldUpEachOther) {
  constexpr int count = 12;
  TaskRuntime tasks;
  std::latch all_running(count);
  std::vector<std::future<Result<int>>> results;
  for (int i = 0; i < count; ++i) {
    results.push_back(std::async(std::launch::async, [&, i] {
      return tasks.run_blocking<int>([&, i] {
        all_running.arrive_and_wait();
        return i;
      });
    }));
  }
  for (int i = 0; i < count; ++i) {
    // wait_for bounds the wait, so a deadlock fails the test instead of hanging it.
    ASSERT_EQ(results[i].wait_for(10s), std::future_status::ready);
    auto result = results[i].get();
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, i);
  }
}

// Each spawn starts only after the previous job finished and its thread had time to turn idle, so
// all five sequential jobs should land on one thread.
TEST(TaskRuntime, IdleThreadsAreReused) {
  TaskRuntime tasks;
  for (int i = 0; i < 5; ++i) {
    std::promise<void> done;
    ASSERT_TRUE(tasks.spawn([&] { done.set_value(); }));
    done.get_future().wait();
    // The thread counts itself idle again right after the job; give it that moment.
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(tasks.worker_threads(), 1u);
}

TEST(TaskRuntime, BlockingJobRunsOffTheCallingThread) {
  TaskRuntime tasks;
  auto caller = std::this_thread::get_id();
  auto result = tasks.run_blocking<bool>([&] { return std::this_thread::get_id() != caller; });
  ASSERT_TRUE(result);
  EXPECT_TRUE(*result);
}

TEST(TaskRuntime, BlockingJobThatThrowsEndsAsAnError) {
  TaskRuntime tasks;
  auto result = tasks.run_blocking<int>([]() -> int { throw std::runtime_error("boom"); });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "the blocking task ended abnormally: boom");
  // The pool goes on serving.
  EXPECT_EQ(*tasks.run_blocking<int>([] { return 7; }), 7);
}

TEST(TaskRuntime, NothingStartsAfterShutDown) {
  TaskRuntime tasks;
  tasks.shut_down();
  // After shut_down, spawn and run_blocking both return the same error text instead of starting
  // anything.
  auto spawned = tasks.spawn([] {});
  ASSERT_FALSE(spawned);
  EXPECT_EQ(spawned.error(), "the task runtime is shutting down");
  auto blocking = tasks.run_blocking<int>([] { return 1; });
  ASSERT_FALSE(blocking);
  EXPECT_EQ(blocking.error(), "the task runtime is shutting down");
}

// The runtime is destroyed while its task still waits on release. The task is released only
// afterwards and must still finish, so destruction neither waits for it forever nor drops it.
TEST(TaskRuntime, RunningTasksOutliveTheRuntime) {
  std::promise<void> release;
  std::promise<void> finished;
  {
    TaskRuntime tasks;
    ASSERT_TRUE(tasks.spawn([&] {
      release.get_future().wait();
      finished.set_value();
    }));
  }
  release.set_value();
  EXPECT_EQ(finished.get_future().wait_for(5s), std::future_status::ready);
}

}  // namespace
}  // namespace qorm
