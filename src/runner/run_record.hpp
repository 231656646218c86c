// The run record "qorm-gui-run.json" in each run folder: how a run started, ended and scored.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.hpp"
#include "common/result.hpp"
#include "runner/run_kinds.hpp"

namespace qorm {

inline constexpr std::string_view run_record_file_name = "qorm-gui-run.json";

// The five headline figures of a run.
struct Figures {
  bool has_data = false;
  std::optional<double> peak_bandwidth_gbs;
  std::optional<double> unloaded_latency_ns;
  std::optional<double> qorm_score;
  std::optional<std::uint64_t> ratio_count;
};

// The run record; every member is always written, in this order.
struct Manifest {
  RunMode mode = RunMode::quick;
  std::optional<RunTier> tier;
  std::optional<bool> completed;
  std::int64_t finished_at = 0;
  std::string gui_version;
  RunStatus status = RunStatus::running;
  std::optional<std::int64_t> started_at;
  bool live_plot = false;
  std::optional<std::string> benchmark_binary;
  std::optional<std::string> platform;
  std::optional<std::string> checkout_revision;
  std::optional<Figures> figures;
  std::optional<std::uint64_t> data_stamp;
};

// `Figures` as a JSON object with its keys in order; NaN and infinities are written as null.
Json figures_to_json(const Figures& figures);

// Reads a `Figures` object: `hasData` required, numbers or null, unknown keys skipped.
std::optional<Figures> figures_from_json(const Json& value);

Json run_record_to_json(const Manifest& record);

// The record file's text: two-space indent, no line feed at the end.
std::string run_record_text(const Manifest& record);

// Reads a record's text; anything damaged, mistyped, repeated or missing a required key is none.
std::optional<Manifest> parse_run_record(std::string_view text);

// The record of a run folder, or none when there is no readable one.
std::optional<Manifest> read_run_record(const std::filesystem::path& folder);

// Writes the record atomically; fails with the atomic writer's text.
Status write_run_record(const std::filesystem::path& folder, const Manifest& record);

bool has_run_record(const std::filesystem::path& folder);

// Turns records that an earlier process left "running" into "interrupted". Only real
// directories directly in `root` with a run folder's name are looked at; errors are ignored.
void mark_interrupted_runs(const std::filesystem::path& root);

}  // namespace qorm
