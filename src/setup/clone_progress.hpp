// Reading git's progress lines during a clone: how far the clone is and what to call the step.
#pragma once

#include <optional>
#include <string_view>

namespace qorm {

struct CloneStep {
  // The fraction of the whole clone this line stands for (before the worker's own limits).
  double value = 0.0;
  std::string_view label;
};

// The step a git output line shows, or none when the line has no digits right before its first
// "%". "Receiving objects:  45% (45/100)" is 0.30 + 0.55 x 0.45 under "Downloading Qorm".
std::optional<CloneStep> read_clone_line(std::string_view line);

// The clone's progress while git runs: never backwards, and never past 0.9 when sent.
class CloneProgress {
 public:
  // What to send for this line (the label and the fraction), or none.
  std::optional<CloneStep> advance(std::string_view line);

 private:
  double fraction_ = 0.01;
};

}  // namespace qorm
