// The facts of the benchmark's dry-run report: "Key: value" lines by section, and the two flags
// the report's lines set (counters reachable, TLB measured).
#include "setup/system_facts.hpp"

#include "live/text_rules.hpp"
#include "setup/report_text.hpp"

namespace qorm {

namespace {

// Prefixes the key with the section's number as one byte, so a memory "Size" becomes byte 1
// followed by "Size" and never meets a "Size" from another section in the map.
std::string fact_key(ReportSection section, std::string_view key) {
  std::string joined(1, static_cast<char>(section));
  joined += key;
  return joined;
}

bool starts_with(std::string_view text, std::string_view prefix) {
  // substr clamps to the text's length, so a text shorter than the prefix just compares unequal
  // instead of throwing.
  return text.substr(0, prefix.size()) == prefix;
}

// The section a heading line starts, or none for any other line.
std::optional<ReportSection> heading_section(std::string_view line) {
  // The first match wins. A line such as "=== Counter Discovery Results ===" passes both the
  // contains test and the "=== " test, and checking the contains test first gives it the
  // counter_discovery section.
  if (starts_with(line, "Memory Configuration")) return ReportSection::memory;
  if (starts_with(line, "TrafficGen Configuration")) return ReportSection::traffic_generator;
  if (contains(line, "Counter Discovery Results")) return ReportSection::counter_discovery;
  if (starts_with(line, "=== ")) return ReportSection::other;
  return std::nullopt;
}

}  // namespace

SystemFacts parse_system_facts(std::string_view report) {
  SystemFacts facts;
  ReportSection section = ReportSection::general;
  for (const std::string_view raw_line : split_lines(report)) {
    const std::string_view line = trim_frame_chars(raw_line);
    if (line.empty()) continue;
    // A heading line is not skipped after the switch: it still goes through the TLB and "Key:
    // value" checks below, under its new section.
    if (const auto heading = heading_section(line)) section = *heading;
    if (starts_with(line, "! TLB measurement failed")) facts.tlb_measured = false;

    // Only a colon followed by a space splits the line, so a line such as "a:b" has no key and is
    // skipped.
    const size_t colon = line.find(": ");
    if (colon == std::string_view::npos) continue;
    const std::string_view key = trim_white_space(line.substr(0, colon));
    const std::string_view value = trim_white_space(line.substr(colon + 2));
    // A key containing "===" is taken as framing, not a fact.
    if (key.empty() || value.empty() || contains(key, "===")) continue;
    // Each such line overwrites the flag, so the last one decides; any value not starting with
    // "OK" clears it.
    if (key == "Performance counter access") facts.counters_reachable = starts_with(value, "OK");
    facts.values[fact_key(section, key)] = std::string(value);
  }
  return facts;
}

std::optional<std::string> find_fact(const SystemFacts& facts, ReportSection section,
                                     std::string_view key) {
  const auto found = facts.values.find(fact_key(section, key));
  if (found == facts.values.end()) return std::nullopt;
  return found->second;
}

std::optional<std::string> find_fact_lowercase(const SystemFacts& facts, ReportSection section,
                                               std::string_view key) {
  const auto value = find_fact(facts, section, key);
  if (!value) return std::nullopt;
  return ascii_lower(*value);
}

bool is_apple_silicon(const SystemFacts& facts) {
  const std::string architecture =
      find_fact_lowercase(facts, ReportSection::general, "Architecture").value_or("");
  const std::string cpu = find_fact_lowercase(facts, ReportSection::general, "CPU").value_or("");
  if ((contains(architecture, "arm64") || contains(architecture, "aarch64")) &&
      contains(cpu, "apple")) {
    return true;
  }
  // Without an arm64 or aarch64 architecture and an Apple CPU together, only a Measurer that is
  // exactly "ioreport" after lower-casing counts.
  return find_fact_lowercase(facts, ReportSection::counter_discovery, "Measurer").value_or("") ==
         "ioreport";
}

}  // namespace qorm
