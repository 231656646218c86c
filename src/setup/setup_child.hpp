// One git or make child of a setup worker: started in its own session, read line by line with
// its newest lines kept, stopped on cancellation or at its time limit.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <variant>

#include "common/result.hpp"
#include "process/child_command.hpp"
#include "process/process_id_cell.hpp"
#include "setup/output_lines.hpp"
#include "setup/setup_state.hpp"

namespace qorm {

inline constexpr std::size_t setup_history_lines = 24;
inline constexpr const char* setup_cancelled_text = "Setup was cancelled. The checkout was kept.";
inline constexpr const char* setup_too_long_text =
    "Setup took too long and was stopped. Check the local tools or connection and try again.";
inline constexpr const char* setup_exit_stopped_text =
    "Setup was cancelled or exceeded its time limit.";

// The newest 24 lines of one child, both streams in arrival order.
class OutputHistory {
 public:
  void push(std::string line);
  const std::deque<std::string>& lines() const { return lines_; }
  // The lines joined with line feeds.
  std::string joined() const;

 private:
  std::deque<std::string> lines_;
};

// What next_setup_line found: a line, the end of the output, or a failure text (the child's
// tree has then been stopped).
struct NoMoreLines {};
struct SetupStop {
  std::string text;
};
using SetupLine = std::variant<std::string, NoMoreLines, SetupStop>;

using Deadline = std::chrono::steady_clock::time_point;

SetupLine next_setup_line(LineChannel& channel, const ProcessIdCell& cell, SetupState& setup,
                          Deadline deadline);

struct SetupChildJob {
  ChildCommand command;
  std::chrono::seconds limit{0};
  // The failure text when the child cannot be started, given the operating system's text.
  std::function<std::string(const std::string&)> start_failure;
  // Called for every line after it has entered the history.
  std::function<void(const std::string&)> on_line;
};

// Runs the child to its end: the wait status, or the failure text of the step. `history` holds
// the child's newest lines either way. A setup cancelled by the time the child has ended fails
// with the cancellation text, whatever the wait status.
Result<int> run_setup_child(SetupState& setup, const SetupChildJob& job, OutputHistory& history);

}  // namespace qorm
