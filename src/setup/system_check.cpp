// The system check: runs the benchmark's dry run and turns its report into facts, issues, the
// counter-access record and, when the counters are out of reach, the diagnosis of why.
#include "setup/system_check.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include "common/display_text.hpp"
#include "live/text_rules.hpp"
#include "metrics/number_parsers.hpp"
#include "paths/workspace.hpp"
#include "process/timed_run.hpp"
#include "setup/report_text.hpp"
#include "setup/system_facts.hpp"

namespace qorm {

namespace {

// Pairs a display label with the report section and key under which its fact is found.
struct FactRow {
  const char* label;
  ReportSection section;
  const char* key;
};

using enum ReportSection;

// The order of each table is the order in which the facts are shown. The key "Cores" appears here
// under the general section and again under the traffic generator section, and each is read
// separately.
constexpr FactRow system_rows[] = {
    {"Operating system", general, "OS"},       {"CPU", general, "CPU"},
    {"Architecture", general, "Architecture"}, {"Cores", general, "Cores"},
    {"Sockets", general, "Sockets"},
};
constexpr FactRow memory_rows[] = {
    {"Type", memory, "Type"},
    {"Total size", memory, "Total Size"},
    {"Channels", memory, "Channels"},
    {"HBM", memory, "HBM detected"},
    {"Binding", traffic_generator, "Memory Binding"},
};
constexpr FactRow measurement_rows[] = {
    {"Traffic generator cores", traffic_generator, "Cores"},
    {"Bandwidth backend", counter_discovery, "Bandwidth Measurement Tool"},
    {"Read counter", counter_discovery, "Read Events"},
    {"Write counter", counter_discovery, "Write Events"},
    {"Latency method", other, "Latency measurement"},
};

// A failed report holds exactly one error issue, has no groups and sets ok to false; raw is the
// cleaned output, or empty when no output exists.
SystemReport failed_report(std::string title, std::string detail, std::string raw) {
  SystemReport report;
  report.ok = false;
  report.issues.push_back({"error", std::move(title), std::move(detail)});
  report.raw = std::move(raw);
  return report;
}

// Missing facts are passed on as empty optionals, so report_group leaves them out, and it drops
// the whole group when none of them is found.
template <size_t N>
void add_group(SystemReport& report, std::string_view title, const FactRow (&rows)[N],
               const SystemFacts& facts) {
  std::vector<std::pair<std::string, std::optional<std::string>>> values;
  for (const FactRow& row : rows) {
    values.emplace_back(row.label, find_fact(facts, row.section, row.key));
  }
  if (auto group = report_group(title, values)) report.groups.push_back(std::move(*group));
}

// Counts as known only when the fact is present and parse_channel_layout accepts it; a fact that
// is present but cannot be parsed still gives the warning.
bool channel_count_known(const SystemFacts& facts) {
  const auto channels = find_fact(facts, memory, "Channels");
  return channels && parse_channel_layout(*channels).has_value();
}

// Removes escape sequences first, so that trimming reaches the visible text.
std::string raw_text(std::string_view output) {
  return std::string(trim_white_space(strip_ansi_sequences(output)));
}

}  // namespace

std::optional<ReportGroup> report_group(
    std::string_view title,
    const std::vector<std::pair<std::string, std::optional<std::string>>>& rows) {
  ReportGroup group{std::string(title), {}};
  for (const auto& [label, value] : rows) {
    if (value) group.facts.push_back({label, *value});
  }
  // A group with no facts is never added, so an empty section heading is never shown.
  if (group.facts.empty()) return std::nullopt;
  return group;
}

SystemReport report_from_dry_run(std::string_view output, const CounterAccess& access_base) {
  // Stripped once: the same text is used both for the raw output and for parsing the facts.
  const std::string stripped = strip_ansi_sequences(output);
  SystemReport report;
  report.ok = true;
  report.raw = std::string(trim_white_space(stripped));
  const SystemFacts facts = parse_system_facts(stripped);

  add_group(report, "System", system_rows, facts);
  add_group(report, "Memory", memory_rows, facts);
  add_group(report, "Measurement", measurement_rows, facts);

  CounterAccess access = access_base;
  // Counter access is blocking only when the counters were unreachable and the setting is known
  // and above 0. For example, 2 with unreachable counters is blocking; 0, or an unknown value, is
  // not.
  access.blocking = !facts.counters_reachable && access.value && *access.value > 0;
  report.perf_paranoid = access;

  // Apple silicon is excluded, so unreachable counters there get neither a diagnosis nor this
  // error.
  if (!facts.counters_reachable && !is_apple_silicon(facts)) {
    // When no diagnosis is found, the issue falls back to a generic text that points to the full
    // output.
    report.diagnosis = diagnose_counters(report.raw, access);
    report.issues.push_back({"error", "Hardware performance counters are not accessible",
                             report.diagnosis
                                 ? report.diagnosis->detail
                                 : "Qorm could not reach the memory controller's counters, and the "
                                   "system check did not say why. The full output is below."});
  }
  if (!channel_count_known(facts)) {
    report.issues.push_back(
        {"warning", "Memory channel count is unknown",
         "The theoretical peak bandwidth is derived from the transfer rate, the channel count and "
         "the bus width. Without it, results are still measured, but they cannot be shown as a "
         "percentage of what the hardware allows."});
  }
  if (!facts.tlb_measured) {
    report.issues.push_back(
        {"info", "TLB latency could not be measured",
         "Qorm will fall back to a default page-walk correction. Latency figures stay usable, but "
         "they are slightly less precise on systems without huge pages."});
  }
  // This check is independent of the reachability check above, so one report can hold both errors.
  if (!find_fact(facts, counter_discovery, "Read Events")) {
    report.issues.push_back(
        {"error", "No bandwidth counters were discovered",
         "Qorm found no memory controller read/write events for this platform, so it cannot "
         "measure bandwidth here. Check './build/bin/qorm-profiler --dry-run'."});
  }
  return report;
}

SystemCheckInputs default_system_check_inputs() {
  SystemCheckInputs inputs;
  inputs.program = qorm_binary_path();
  inputs.working_folder = workspace_root();
  return inputs;
}

SystemReport run_system_check(const SystemCheckInputs& inputs) {
  const std::string program = display_path(inputs.program);
  struct stat info {};
  // Checking the file first gives a missing binary its own message instead of a start failure.
  if (::stat(inputs.program.c_str(), &info) != 0) {
    return failed_report("The qorm binary was not found",
                         "Looked for " + program +
                             ". Build the benchmark with 'make && make install', then reopen "
                             "this window.",
                         "");
  }

  ChildCommand command;
  // Absolute, so that neither PATH nor the child's working folder changes which file runs.
  std::error_code no_folder;
  // The error_code overload reports failure without throwing; in that case the path is used as
  // given.
  const std::filesystem::path absolute = std::filesystem::absolute(inputs.program, no_folder);
  command.program = no_folder ? inputs.program.string() : absolute.string();
  command.args = {"--dry-run", "--verbose=2"};
  command.working_folder = inputs.working_folder;
  auto ran = run_with_timeout(command, inputs.time_limit_seconds);
  if (!ran) {
    return failed_report("The system check could not be started", program + ": " + ran.error(), "");
  }
  // Standard output comes first and standard error after it, not in the order the lines were
  // written.
  const std::string output = display_text(ran->stdout_bytes) + display_text(ran->stderr_bytes);
  // Any unsuccessful wait status fails the check, and the cleaned output is kept for display.
  if (!exited_successfully(ran->status)) {
    return failed_report("The system check failed",
                         "Qorm could not inspect this machine. The full output is below.",
                         raw_text(output));
  }

  CounterAccess access;
  // The counter setting and the elevation check are read only after a successful dry run, and they
  // feed the blocking flag and the diagnosis.
  access.value = read_perf_paranoid(inputs.paranoid_setting);
  access.can_elevate = can_elevate_counter_access();
  return report_from_dry_run(output, access);
}

SystemReport run_system_check() {
  return run_system_check(default_system_check_inputs());
}

}  // namespace qorm
