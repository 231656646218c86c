// Running a child to completion under a time limit while capturing its output.
#include "process/timed_run.hpp"

#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "common/os_error.hpp"
#include "process/child_start.hpp"
#include "process/output_capture.hpp"

namespace qorm {
namespace {

using Clock = std::chrono::steady_clock;

// What a capture thread sends when its stream ends.
struct CaptureResult {
  bool is_stdout = false;
  std::string bytes;
};

// An unbounded channel shared by the two capture threads and the waiting call; a thread that
// finishes after the call has given up sends into it without effect.
struct CaptureChannel {
  std::mutex mutex;
  std::condition_variable arrived;
  std::deque<CaptureResult> results;

  void send(CaptureResult result) {
    {
      std::lock_guard lock(mutex);
      results.push_back(std::move(result));
    }
    arrived.notify_one();
  }

  std::optional<CaptureResult> receive_until(Clock::time_point deadline) {
    std::unique_lock lock(mutex);
    if (!arrived.wait_until(lock, deadline, [&] { return !results.empty(); })) {
      return std::nullopt;
    }
    CaptureResult result = std::move(results.front());
    results.pop_front();
    return result;
  }
};

void capture_reader_tail(int fd, bool is_stdout, std::shared_ptr<CaptureChannel> channel) {
  channel->send({is_stdout, read_output_tail(fd)});
}

// Stops the tree of a child that is still running, then kills and reaps it.
void stop_and_reap(const StartedChild& child, const StopOptions& options) {
  stop_process_tree(child.cell, options);
  kill_unreaped_child(child);
  (void)wait_for_child(child);
}

}  // namespace

Result<ChildOutput> run_with_timeout(const ChildCommand& command, int seconds,
                                     const TimedRunOptions& options) {
  Result<StartedChild> started = start_stoppable_child(command);
  if (!started) return started.take_error();
  const StartedChild& child = *started;
  if (options.on_started) options.on_started(child.cell);

  auto channel = std::make_shared<CaptureChannel>();
  int pending[2] = {child.stdout_fd, child.stderr_fd};
  for (int i = 0; i < 2; ++i) {
    try {
      std::thread(capture_reader_tail, pending[i], i == 0, channel).detach();
      pending[i] = -1;
    } catch (const std::system_error& error) {
      for (int fd : pending) {
        if (fd >= 0) ::close(fd);
      }
      stop_and_reap(child, options.stop);
      return fail(os_error_text(error.code().value()));
    }
  }

  const auto deadline = Clock::now() + std::chrono::seconds(seconds < 0 ? 0 : seconds);
  while (true) {
    // The child stays unreaped (its id reserved) until its output is collected, so a stop
    // below can still reach its process group.
    Result<bool> exited = child_has_exited(child.pid);
    if (!exited) {
      stop_and_reap(child, options.stop);
      return exited.take_error();
    }
    if (*exited) break;
    if (Clock::now() >= deadline) {
      stop_and_reap(child, options.stop);
      return fail(kTimedOutText);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }

  ChildOutput output;
  for (int i = 0; i < 2; ++i) {
    std::optional<CaptureResult> result =
        channel->receive_until(Clock::now() + options.output_wait);
    if (!result) {
      // A background process inherited the pipes; it is still in the child's process group.
      stop_process_tree(child.cell, options.stop);
      (void)wait_for_child(child);
      return fail(kOutputKeptOpenText);
    }
    (result->is_stdout ? output.stdout_bytes : output.stderr_bytes) = std::move(result->bytes);
  }
  Result<int> status = wait_for_child(child);
  if (!status) return status.take_error();
  output.status = *status;
  return output;
}

}  // namespace qorm
