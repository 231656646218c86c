// Growing thread pools for command tasks and blocking bodies.
#include "main/task_runtime.hpp"

#include <chrono>
#include <deque>
#include <system_error>
#include <thread>

#include "common/os_error.hpp"

namespace qorm {

namespace {

// An idle thread waits this long for another job before it ends.
constexpr auto idle_lifetime = std::chrono::seconds(10);

}  // namespace

struct ThreadPool::State {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::function<void()>> queue;
  std::size_t threads = 0;
  // Threads waiting for a job, counting a new thread from its creation: a queued job always
  // has one of them to pick it up.
  std::size_t idle = 0;
  bool closed = false;
};

namespace {

void serve(const std::shared_ptr<ThreadPool::State>& state) {
  std::unique_lock lock(state->mutex);
  for (;;) {
    state->wake.wait_for(lock, idle_lifetime,
                         [&] { return state->closed || !state->queue.empty(); });
    // A job already accepted runs even after shut-down, so that every call gets its answer.
    if (state->queue.empty()) break;
    auto job = std::move(state->queue.front());
    state->queue.pop_front();
    --state->idle;
    lock.unlock();
    job();
    job = nullptr;  // the job's captures end on this thread, outside the lock
    lock.lock();
    ++state->idle;
  }
  --state->idle;
  --state->threads;
}

}  // namespace

ThreadPool::ThreadPool() : state_(std::make_shared<State>()) {}

ThreadPool::~ThreadPool() {
  shut_down();
}

Status ThreadPool::submit(std::function<void()> job) {
  std::unique_lock lock(state_->mutex);
  if (state_->closed) return fail("the task runtime is shutting down");
  state_->queue.push_back(std::move(job));
  if (state_->queue.size() <= state_->idle) {
    state_->wake.notify_one();
    return {};
  }
  ++state_->idle;
  ++state_->threads;
  try {
    std::thread([state = state_] { serve(state); }).detach();
  } catch (const std::system_error& error) {
    --state_->idle;
    --state_->threads;
    auto dropped = std::move(state_->queue.back());
    state_->queue.pop_back();
    lock.unlock();  // the dropped job may settle an outcome; never under the pool's lock
    dropped = nullptr;
    return fail("could not start a task thread: " + os_error_text(error.code().value()));
  }
  return {};
}

void ThreadPool::shut_down() {
  {
    std::lock_guard lock(state_->mutex);
    state_->closed = true;
  }
  state_->wake.notify_all();
}

std::size_t ThreadPool::thread_count() const {
  std::lock_guard lock(state_->mutex);
  return state_->threads;
}

}  // namespace qorm
