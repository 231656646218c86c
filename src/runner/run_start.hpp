// Starting a benchmark run: under the workspace guard, check the checkout, reserve the run
// folder, write the first record, raise the run flags and start the worker thread.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "common/result.hpp"
#include "common/shell.hpp"
#include "runner/run_kinds.hpp"
#include "runner/run_state.hpp"

namespace qorm {

inline constexpr int max_folder_suffix = 999;

// The new run folder as text, or why the run could not start.
Result<std::string> start_benchmark_run(Shell& shell, const std::shared_ptr<RunState>& state,
                                        RunMode mode, std::optional<RunTier> tier, bool live_plot,
                                        const std::optional<std::string>& stamp);

// Creates root/name (mode 0700, not recursively), or with "_1" to "_999" appended when taken.
Result<std::filesystem::path> reserve_run_folder(const std::filesystem::path& root,
                                                 const std::string& name);

// The checkout's revision (git rev-parse HEAD), or none when it cannot be read.
std::optional<std::string> checkout_revision(const std::filesystem::path& root,
                                             std::chrono::seconds limit);

// "linux-x86_64" on Linux on an x86-64 processor.
std::string run_platform();

}  // namespace qorm
