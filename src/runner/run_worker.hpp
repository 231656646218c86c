// The run worker: one thread per run that drives the pipeline and then settles the run, either
// deleting its folder (cancelled, output discarded) or completing its record.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "common/shell.hpp"
#include "runner/run_context.hpp"
#include "runner/run_kinds.hpp"
#include "runner/run_limits.hpp"
#include "runner/run_record.hpp"
#include "runner/run_state.hpp"

namespace qorm {

// What the run start hands to the worker.
struct RunJob {
  Shell* shell = nullptr;
  std::shared_ptr<RunState> state;
  std::filesystem::path root;
  RunMode mode = RunMode::quick;
  bool live_plot = false;
  std::optional<RunTier> tier;
  std::filesystem::path program;
  std::filesystem::path run_folder;
  RunLimits limits;
};

// The thread body; every outcome reaches the page as events and the record.
void run_worker(RunJob job);

// Probe, plan, measuring phases and final stage; true when the run measured (and exported)
// without being cancelled.
bool run_benchmark_pipeline(RunContext& context, RunMode mode, std::optional<RunTier> tier,
                            bool live_plot, const std::filesystem::path& program,
                            const std::filesystem::path& run_folder);

// The options the benchmark's "--help" offers: sets the context's multiseq and add-profile flags.
void read_offered_options(RunContext& context, std::string_view help_text);

}  // namespace qorm
