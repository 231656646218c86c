// The run's progress, stage and plan: reading the benchmark's progress lines and the payloads of
// the run events the page receives.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.hpp"
#include "common/shell.hpp"
#include "runner/run_context.hpp"
#include "runner/run_kinds.hpp"

namespace qorm {

inline constexpr size_t output_tail_lines = 40;
inline constexpr double measurement_fraction = 0.95;

struct RunPlan {
  long long total_points = 0;
  double seconds_per_point = 0.0;
  double measurement_fraction = 0.95;
};

struct RunStage {
  std::string text;
  std::string detail;
  bool determinate = false;
};

struct RunProgress {
  double fraction = 0.0;
  std::string eta;
  std::optional<double> seconds_per_point;
};

// The plan of a run kind: quick 19 points in 240 s; full lite 765 in 3600 s, standard (or no
// tier) 7650 in 21600 s, detailed 30600 in 86400 s.
RunPlan run_plan_for(RunMode mode, std::optional<RunTier> tier);

Json run_plan_json(const RunPlan& plan);
Json run_stage_json(const RunStage& stage);
Json run_progress_json(const RunProgress& progress);

// What one progress line says, before it is mapped onto the whole run.
struct ProgressReading {
  double phase_fraction = 0.0;
  std::string eta;
  std::optional<double> seconds_per_point;
};

// The whole percentage before the first "%", the estimate after "ETA: " and the value before
// " s/pt)"; none when the line carries no percentage.
std::optional<ProgressReading> read_progress_line(std::string_view line);

// Keeps the line in the output tail and, when it carries a percentage, sends progress.
void parse_progress_line(RunContext& context, std::string_view raw_line);

// Sends progress at `fraction` (never below the fraction sent last).
void set_run_progress(RunContext& context, std::string_view eta, double fraction);

// Raises the last fraction to `fraction` (clamped to 0..1) unless it is higher; a NaN never
// replaces a number and a number always replaces a NaN.
void raise_last_fraction(RunContext& context, double fraction);

void push_output_tail(RunContext& context, std::string line);

void emit_run_stage(Shell& shell, std::string_view text, std::string_view detail, bool determinate);
void emit_run_progress(Shell& shell, const RunProgress& progress);
void emit_run_failed(Shell& shell, std::string_view message);
// "The benchmark stopped because {program} was no longer there."
void emit_run_stale(Shell& shell);

}  // namespace qorm
