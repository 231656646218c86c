// The facts of the benchmark's dry-run report: "Key: value" lines by section, and the two flags
// the report's lines set (counters reachable, TLB measured).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace qorm {

// Sections of the report, in the numbers the facts are keyed by.
enum class ReportSection : std::uint8_t {
  general = 0,
  memory = 1,             // from a line that starts with "Memory Configuration"
  traffic_generator = 2,  // from a line that starts with "TrafficGen Configuration"
  counter_discovery = 3,  // from a line that contains "Counter Discovery Results"
  other = 4,              // from any other "=== " heading
};

struct SystemFacts {
  // (section, key) -> value; both texts trimmed and never empty. A later line wins.
  std::unordered_map<std::string, std::string> values;
  // The last "Performance counter access" line's value starts with "OK".
  bool counters_reachable = false;
  // No line starts with "! TLB measurement failed".
  bool tlb_measured = true;
};

// Reads the report (escape sequences already removed): lines split at line feeds, frame
// characters trimmed from both ends, sections switched by their headings.
SystemFacts parse_system_facts(std::string_view report);

std::optional<std::string> find_fact(const SystemFacts& facts, ReportSection section,
                                     std::string_view key);
// The same value with its ASCII letters lower-cased.
std::optional<std::string> find_fact_lowercase(const SystemFacts& facts, ReportSection section,
                                               std::string_view key);

// An arm64 Apple CPU, or the IOReport measurer.
bool is_apple_silicon(const SystemFacts& facts);

}  // namespace qorm
