// The system check: runs the benchmark's dry run and turns its report into facts, issues, the
// counter-access record and, when the counters are out of reach, the diagnosis of why.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "paths/counter_access.hpp"
#include "setup/counter_diagnosis.hpp"

namespace qorm {

struct ReportFact {
  std::string label;
  std::string value;
};

struct ReportGroup {
  std::string title;
  std::vector<ReportFact> facts;
};

struct ReportIssue {
  std::string severity;  // "error", "warning" or "info"
  std::string title;
  std::string detail;
};

struct SystemReport {
  // The dry run ran and exited with 0, whatever it found.
  bool ok = false;
  // System, Memory, Measurement; a group without a row is left out.
  std::vector<ReportGroup> groups;
  std::vector<ReportIssue> issues;
  // The whole output without escape sequences, trimmed.
  std::string raw;
  std::optional<CounterAccess> perf_paranoid;
  std::optional<CounterDiagnosis> diagnosis;
};

// What the check runs and reads; the defaults are the benchmark program of the workspace, the
// workspace itself, the kernel's own setting and the two-minute limit.
struct SystemCheckInputs {
  std::filesystem::path program;
  std::filesystem::path working_folder;
  std::filesystem::path paranoid_setting = perf_paranoid_setting_path;
  int time_limit_seconds = 120;
};
SystemCheckInputs default_system_check_inputs();

// Never fails as a call: a missing program, a failed start and a failed dry run each give a
// report with ok false and one error issue. Blocks for the dry run.
SystemReport run_system_check(const SystemCheckInputs& inputs);
SystemReport run_system_check();

// The report of a dry run that exited with 0: `output` is its standard output followed by its
// standard error, as text.
SystemReport report_from_dry_run(std::string_view output, const CounterAccess& access_base);

// A group of the rows that have a value, in their order; none when no row has one.
std::optional<ReportGroup> report_group(
    std::string_view title,
    const std::vector<std::pair<std::string, std::optional<std::string>>>& rows);

}  // namespace qorm
