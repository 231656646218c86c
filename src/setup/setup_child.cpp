// One git or make child of a setup worker, from its start to its reaping.
#include "setup/setup_child.hpp"

#include <thread>

#include "process/child_start.hpp"
#include "process/process_tree.hpp"

namespace qorm {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::milliseconds poll_interval{100};

// After a stop: the child itself is killed if still unreaped, then reaped.
void kill_and_reap(const StartedChild& child) {
  kill_unreaped_child(child);
  (void)wait_for_child(child);
}

// Waits for the exit of a child whose output has ended; cancellation and the deadline are
// still watched, since a grandchild may keep the child alive.
Result<int> wait_for_setup_exit(const StartedChild& child, SetupState& setup, Deadline deadline) {
  for (;;) {
    auto exited = poll_child_exit(child);
    if (!exited) return exited.take_error();
    if (*exited) return **exited;
    if (setup.cancel.load() || Clock::now() >= deadline) {
      stop_process_tree(child.cell);
      kill_and_reap(child);
      return fail(setup_exit_stopped_text);
    }
    std::this_thread::sleep_for(poll_interval);
  }
}

}  // namespace

void OutputHistory::push(std::string line) {
  lines_.push_back(std::move(line));
  while (lines_.size() > setup_history_lines) lines_.pop_front();
}

std::string OutputHistory::joined() const {
  std::string text;
  for (const auto& line : lines_) {
    if (!text.empty()) text += '\n';
    text += line;
  }
  return text;
}

SetupLine next_setup_line(LineChannel& channel, const ProcessIdCell& cell, SetupState& setup,
                          Deadline deadline) {
  while (!setup.cancel.load() && Clock::now() < deadline) {
    std::string line;
    switch (channel.receive(poll_interval, line)) {
      case LineChannel::Wait::line:
        return line;
      case LineChannel::Wait::closed:
        return NoMoreLines{};
      case LineChannel::Wait::timed_out:
        break;
    }
  }
  stop_process_tree(cell);
  return SetupStop{setup.cancel.load() ? setup_cancelled_text : setup_too_long_text};
}

Result<int> run_setup_child(SetupState& setup, const SetupChildJob& job, OutputHistory& history) {
  auto started = start_stoppable_child(job.command);
  if (!started) return fail(job.start_failure(started.error()));
  const StartedChild& child = *started;
  setup.child.store(child.cell);
  if (setup.cancel.load()) stop_process_tree(child.cell);

  OutputReaders readers = spawn_output_readers(child.stdout_fd, child.stderr_fd);
  Result<int> outcome = fail(std::string());
  if (readers.start_error) {
    stop_process_tree(child.cell);
    kill_and_reap(child);
    outcome = fail(*readers.start_error);
  } else {
    const Deadline deadline = Clock::now() + job.limit;
    for (;;) {
      SetupLine next = next_setup_line(*readers.channel, child.cell, setup, deadline);
      if (auto* line = std::get_if<std::string>(&next)) {
        history.push(*line);
        if (job.on_line) job.on_line(history.lines().back());
        continue;
      }
      if (auto* stop = std::get_if<SetupStop>(&next)) {
        kill_and_reap(child);
        outcome = fail(stop->text);
      } else {
        outcome = wait_for_setup_exit(child, setup, deadline);
      }
      break;
    }
  }
  setup.child.clear();
  // A close stops the child's tree and then the child ends by a signal, or even with its own exit
  // status: once the setup is cancelled, how the child ended says nothing about the download or
  // the build.
  if (outcome && setup.cancel.load()) return fail(setup_cancelled_text);
  return outcome;
}

}  // namespace qorm
