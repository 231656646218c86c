// The run's progress, stage and plan: reading the benchmark's progress lines and the payloads of
// the run events the page receives.
#include "runner/run_events.hpp"

#include <algorithm>
#include <cmath>

#include "common/display_text.hpp"
#include "live/decimal_number.hpp"
#include "live/text_rules.hpp"
#include "paths/workspace.hpp"

namespace qorm {

namespace {

double clamp_unit(double value) {
  // NaN is passed through unclamped so that raise_last_fraction can recognise and ignore it.
  if (std::isnan(value)) return value;
  return std::clamp(value, 0.0, 1.0);
}

Json optional_number(const std::optional<double>& value) {
  return value ? Json(*value) : Json(nullptr);
}

// Sends the stored last fraction rather than the value just read, so the page never sees progress
// go back.
void send_progress(RunContext& context, std::string eta, std::optional<double> seconds_per_point) {
  emit_run_progress(*context.shell,
                    RunProgress{context.last_fraction, std::move(eta), seconds_per_point});
}

}  // namespace

// Quick mode ignores the tier, and no tier means standard. Seconds per point: quick ≈12.6, lite
// ≈4.7, standard and detailed ≈2.8.
RunPlan run_plan_for(RunMode mode, std::optional<RunTier> tier) {
  long long points = 7650;
  double seconds = 21600.0;
  if (mode == RunMode::quick) {
    points = 19;
    seconds = 240.0;
  } else if (tier == RunTier::lite) {
    points = 765;
    seconds = 3600.0;
  } else if (tier == RunTier::detailed) {
    points = 30600;
    seconds = 86400.0;
  }
  // Every plan reports the same measurement fraction, 0.95.
  return RunPlan{points, seconds / static_cast<double>(points), measurement_fraction};
}

Json run_plan_json(const RunPlan& plan) {
  Json json = Json::object();
  json["totalPoints"] = plan.total_points;
  json["secondsPerPoint"] = plan.seconds_per_point;
  json["measurementFraction"] = plan.measurement_fraction;
  return json;
}

Json run_stage_json(const RunStage& stage) {
  Json json = Json::object();
  json["text"] = stage.text;
  json["detail"] = stage.detail;
  json["determinate"] = stage.determinate;
  return json;
}

Json run_progress_json(const RunProgress& progress) {
  Json json = Json::object();
  // A fraction that is not finite is written as null by the JSON writer.
  json["fraction"] = progress.fraction;
  json["eta"] = progress.eta;
  json["secondsPerPoint"] = optional_number(progress.seconds_per_point);
  return json;
}

std::optional<ProgressReading> read_progress_line(std::string_view line) {
  const auto percent = line.find('%');
  if (percent == std::string_view::npos) return std::nullopt;
  size_t digits_start = percent;
  // Only ASCII digits directly before the first '%' are taken: in "Progress 42% ETA: 3m" they are
  // "42".
  while (digits_start > 0 && line[digits_start - 1] >= '0' && line[digits_start - 1] <= '9') {
    --digits_start;
  }
  // A '%' with no digit before it gives no reading.
  if (digits_start == percent) return std::nullopt;
  const auto percentage = parse_decimal(line.substr(digits_start, percent - digits_start));
  if (!percentage) return std::nullopt;

  ProgressReading reading;
  // Values over 100 % are capped, so "150%" reads as 1.0.
  reading.phase_fraction = std::clamp(*percentage / 100.0, 0.0, 1.0);

  constexpr std::string_view eta_marker = "ETA: ";
  if (const auto eta = line.find(eta_marker); eta != std::string_view::npos) {
    std::string_view estimate = line.substr(eta + eta_marker.size());
    // In "ETA: 3m 10s (2.5 s/pt)" the estimate stops at '(' and is trimmed to "3m 10s".
    estimate = estimate.substr(0, estimate.find('('));
    reading.eta = std::string(trim_white_space(estimate));
  }

  constexpr std::string_view per_point_marker = " s/pt)";
  if (const auto per_point = line.find(per_point_marker); per_point != std::string_view::npos) {
    // In the same example the last word before " s/pt)" is "(2.5"; its leading '(' is dropped,
    // giving 2.5.
    const auto words = split_white_space(line.substr(0, per_point));
    if (!words.empty()) {
      std::string_view word = words.back();
      while (!word.empty() && word.front() == '(') word.remove_prefix(1);
      const auto value = parse_decimal(word);
      // A zero, negative or non-finite value is dropped and no rate is sent.
      if (value && std::isfinite(*value) && *value > 0.0) reading.seconds_per_point = value;
    }
  }
  return reading;
}

void parse_progress_line(RunContext& context, std::string_view raw_line) {
  std::string line = display_text(raw_line);
  // Blank lines are neither kept nor read.
  if (trim_white_space(line).empty()) return;
  auto reading = read_progress_line(line);
  // Every non-blank line enters the tail, so failure messages and bandwidth figures can also see
  // the progress lines.
  push_output_tail(context, std::move(line));
  if (!reading) return;
  // Maps the phase fraction onto the run: base 0.8, span 0.0115 and 50 % give 0.80575.
  raise_last_fraction(context,
                      context.progress_base + reading->phase_fraction * context.progress_span);
  send_progress(context, std::move(reading->eta), reading->seconds_per_point);
}

void raise_last_fraction(RunContext& context, double fraction) {
  const double clamped = clamp_unit(fraction);
  if (std::isnan(clamped)) return;
  // A NaN already stored is replaced by any number.
  if (std::isnan(context.last_fraction) || clamped > context.last_fraction) {
    context.last_fraction = clamped;
  }
}

void set_run_progress(RunContext& context, std::string_view eta, double fraction) {
  raise_last_fraction(context, fraction);
  send_progress(context, std::string(eta), std::nullopt);
}

void push_output_tail(RunContext& context, std::string line) {
  context.output_tail.push_back(std::move(line));
  while (context.output_tail.size() > output_tail_lines) context.output_tail.pop_front();
}

void emit_run_stage(Shell& shell, std::string_view text, std::string_view detail,
                    bool determinate) {
  shell.emit("run:stage",
             run_stage_json(RunStage{std::string(text), std::string(detail), determinate}));
}

void emit_run_progress(Shell& shell, const RunProgress& progress) {
  shell.emit("run:progress", run_progress_json(progress));
}

void emit_run_failed(Shell& shell, std::string_view message) {
  shell.emit("run:failed", Json(std::string(message)));
}

void emit_run_stale(Shell& shell) {
  // The message names the program path as display_path shows it.
  shell.emit("run:stale", Json("The benchmark stopped because " + display_path(qorm_binary_path()) +
                               " was no longer there."));
}

}  // namespace qorm
