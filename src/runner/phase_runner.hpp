// Running one phase of the benchmark: a child in its own session in the checkout, its progress
// read from standard output, its failure explained from its exit and its last lines.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "process/process_id_cell.hpp"
#include "runner/run_context.hpp"

namespace qorm {

// Runs one phase from stage event to verdict. True when the child exited with status 0 and no
// cancellation was asked for; every failure has been reported to the page (or was a cancel).
bool run_benchmark_phase(RunContext& context, std::string_view stage,
                         const std::filesystem::path& program,
                         const std::vector<std::string>& args);

// "--multiseq", "--folder=" + folder.
std::vector<std::string> multiseq_folder_args(const std::filesystem::path& folder);

// "--multiseq", "--folder=" + the run's "load" folder, "--ratio=" + ratios, "--pause=" + pauses,
// "--repetitions=1"; the lists joined by ",".
std::vector<std::string> load_sweep_args(const std::filesystem::path& run_folder,
                                         const std::vector<std::uint32_t>& ratios,
                                         const std::vector<std::uint64_t>& pauses);

// The arguments a phase actually passes: without "--multiseq" when the benchmark does not offer
// it, with "--profile" appended when it offers profiling.
std::vector<std::string> phase_arguments(const RunContext& context,
                                         const std::vector<std::string>& args);

// True when the whole interval passed without `stop` being set; looks at least once a second.
bool sleep_unless_stopped(const std::atomic<bool>& stop, std::chrono::nanoseconds interval);

// The message of a phase that exited with `exit_code` (-1 for a signal): the code, advice when
// the output names missing counter access, then the last 12 lines of the output tail.
std::string phase_failure_message(int exit_code, const std::deque<std::string>& tail);

// Drops blank standard-error lines and shell job-control notices; keeps the rest, untrimmed.
std::vector<std::string> meaningful_error_lines(std::string_view text);

struct WatchdogJob {
  std::filesystem::path root;
  std::filesystem::path program;
  std::chrono::milliseconds interval{10'000};
  std::chrono::milliseconds grace{15'000};
  std::shared_ptr<std::atomic<bool>> stop;
  std::shared_ptr<std::atomic<bool>> installation_gone;
  ProcessIdCell child;
};

// Looks at the checkout every interval while the child runs; once its programs have been missing
// for the grace period, sets the installation-gone flag and stops the child's tree.
void installation_watchdog(WatchdogJob job);

}  // namespace qorm
