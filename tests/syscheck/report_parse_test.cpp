// Reading the dry run's report: escape sequences, frame characters, sections and facts, and the
// report built from them (groups, issues and their order, the access record's blocking flag).
#include <gtest/gtest.h>

#include <string>

#include "live/unicode_lower.hpp"
#include "setup/report_text.hpp"
#include "setup/system_check.hpp"
#include "setup/system_facts.hpp"

namespace qorm {
namespace {

using enum ReportSection;

// Each row pairs raw output with what strip_ansi_sequences must leave. A control sequence goes
// with all its parameters, and input that ends inside a sequence loses only the unfinished part.
TEST(ReportText, EscapeSequencesAreRemoved) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"\x1b[1;32mOK\x1b[0m", "OK"},
      {"a\x1b(Bb", "aBb"},     // an ESC not followed by "[" takes one character with it
      {"a\x1b\u00e9b", "ab"},  // that character may be several bytes long
      {"end\x1b", "end"},
      {"open \x1b[12;3", "open "},  // a control sequence without its final character
      {"\x1b[38;5;208m\u2551 x\x1b[K", "\u2551 x"},
      {"plain", "plain"},
  };
  // The raw input is streamed on failure so that the failing row can be told apart.
  for (const auto& c : cases) EXPECT_EQ(strip_ansi_sequences(c.in), c.out) << c.in;
}

TEST(ReportText, FrameCharactersAreTheBarsCornersAndTeesAndWhiteSpace) {
  for (char32_t c : {0x2500, 0x2502, 0x250C, 0x2510, 0x2514, 0x2518, 0x251C, 0x2524, 0x2551, 0x2554,
                     0x2557, 0x255A, 0x255D, 0x20, 0x09, 0x85, 0xA0, 0x3000}) {
    EXPECT_TRUE(is_frame_char(c)) << std::hex << static_cast<unsigned>(c);
  }
  for (char32_t c : {0x2550, 0x2501, 0x253C, 0x256C, 0x7C, 0x3D, 0x2D}) {
    EXPECT_FALSE(is_frame_char(c)) << std::hex << static_cast<unsigned>(c);
  }
  // Only frame characters at the ends are trimmed, together with the white space beside them.
  EXPECT_EQ(trim_frame_chars("\u2551 CPU: Apple M2 \u2551"), "CPU: Apple M2");
  // The first character here is not a frame character, so the text is returned unchanged.
  EXPECT_EQ(trim_frame_chars("\u2550\u2550 x \u2550"), "\u2550\u2550 x \u2550");
  // Lowering also handles accented capitals beyond ASCII.
  EXPECT_EQ(unicode_lower("\u00c9COLE VTune"), "\u00e9cole vtune");
}

TEST(SystemFacts, SectionsAndFactsFollowTheHeadings) {
  const SystemFacts facts = parse_system_facts(
      "\u2551 CPU: Apple M2 \u2551\r\n"
      "Type : DDR4\n"
      "=== Memory Configuration ===\n"
      "Type: HBM2\n"
      "Memory Configuration: 2 DIMMs\n"
      "Type: DDR5\n"
      "TrafficGen Configuration\n"
      "  Cores: 7\n"
      "=== Counter Discovery Results ===\n"
      "Read Events: a\n"
      "Read Events: b\n"
      "a===b: no fact\n"
      "Empty: \n"
      ": no key\n"
      "No separator:here\n"
      "=== Latency ===\n"
      "Latency measurement: chase\n");
  // The frame bars and the carriage return are stripped before parsing. Lines before any heading
  // belong to the general section, and "Type : DDR4" still gives the key "Type" despite the space
  // before the colon.
  EXPECT_EQ(find_fact(facts, general, "CPU"), "Apple M2");
  EXPECT_EQ(find_fact(facts, general, "Type"), "DDR4");
  // A framed heading that is not the counter one opens section 4, whatever its title.
  EXPECT_EQ(find_fact(facts, other, "Type"), "HBM2");
  // The unframed "Memory Configuration: 2 DIMMs" line opens the memory section and is also kept as
  // one of its facts.
  EXPECT_EQ(find_fact(facts, memory, "Memory Configuration"), "2 DIMMs");
  EXPECT_EQ(find_fact(facts, memory, "Type"), "DDR5");
  // The unframed "TrafficGen Configuration" line opens this section, and the indented fact is
  // found with its indentation removed.
  EXPECT_EQ(find_fact(facts, traffic_generator, "Cores"), "7");
  // When a key repeats within a section, the later value is the one found.
  EXPECT_EQ(find_fact(facts, counter_discovery, "Read Events"), "b");
  // These three lines give no fact: one holding "===", one whose value is empty, and one whose
  // colon has no space after it.
  EXPECT_EQ(find_fact(facts, counter_discovery, "a===b"), std::nullopt);
  EXPECT_EQ(find_fact(facts, counter_discovery, "Empty"), std::nullopt);
  EXPECT_EQ(find_fact(facts, counter_discovery, "No separator"), std::nullopt);
  // The framed Latency heading moves the facts after it into the other section.
  EXPECT_EQ(find_fact(facts, other, "Latency measurement"), "chase");
  EXPECT_EQ(find_fact_lowercase(facts, general, "CPU"), "apple m2");
  // Without a "Performance counter access: OK" line the counters count as unreachable, and without
  // a TLB failure line the TLB counts as measured.
  EXPECT_FALSE(facts.counters_reachable);
  EXPECT_TRUE(facts.tlb_measured);
}

TEST(SystemFacts, FlagsAndAppleSilicon) {
  EXPECT_TRUE(parse_system_facts("Performance counter access: OK (perf)").counters_reachable);
  // An OK line followed by a Denied line reads as unreachable.
  EXPECT_FALSE(parse_system_facts("Performance counter access: OK\n"
                                  "Performance counter access: Denied")
                   .counters_reachable);
  // The comparison with OK is case-sensitive, so "ok" does not count as reachable.
  EXPECT_FALSE(parse_system_facts("Performance counter access: ok").counters_reachable);
  EXPECT_FALSE(parse_system_facts("x\n! TLB measurement failed: none").tlb_measured);
  // The failure line clears tlb_measured even without text after it and with leading white space.
  EXPECT_TRUE(parse_system_facts("  ! TLB measurement failed").tlb_measured == false);

  // An Apple CPU on arm64 or AArch64 counts as Apple silicon, and case does not matter in either
  // field. An IOReport measurer counts only inside the counter discovery section.
  EXPECT_TRUE(is_apple_silicon(parse_system_facts("Architecture: arm64\nCPU: Apple M3")));
  EXPECT_TRUE(is_apple_silicon(parse_system_facts("Architecture: AArch64\nCPU: APPLE M1")));
  EXPECT_FALSE(is_apple_silicon(parse_system_facts("Architecture: arm64\nCPU: Ampere Altra")));
  EXPECT_FALSE(is_apple_silicon(parse_system_facts("Architecture: x86_64\nCPU: Apple")));
  EXPECT_TRUE(
      is_apple_silicon(parse_system_facts("=== Counter Discovery Results ===\n"
                                          "Measurer: IOReport")));
  EXPECT_FALSE(is_apple_silicon(parse_system_facts("Measurer: IOReport")));
}

// Joins severity and title so that one comparison checks both the kind and the order of the
// issues.
std::vector<std::string> issue_titles(const SystemReport& report) {
  std::vector<std::string> titles;
  for (const auto& issue : report.issues) titles.push_back(issue.severity + ": " + issue.title);
  return titles;
}

TEST(SystemReportBuild, EverythingWrongGivesTheIssuesInTheirOrder) {
  CounterAccess access;
  access.value = 0;
  const SystemReport report = report_from_dry_run(
      "  \x1b[1mOS: Linux\x1b[0m\n! TLB measurement failed: no huge pages\n"
      "Memory Configuration\nChannels: unknown\n",
      access);
  // The report is still built when everything in it is wrong, so ok stays true while the issues
  // list the errors.
  EXPECT_TRUE(report.ok);
  EXPECT_EQ(issue_titles(report),
            (std::vector<std::string>{"error: Hardware performance counters are not accessible",
                                      "warning: Memory channel count is unknown",
                                      "info: TLB latency could not be measured",
                                      "error: No bandwidth counters were discovered"}));
  // With no diagnosis to explain the unreachable counters, the first issue falls back to this
  // general detail.
  EXPECT_EQ(report.issues[0].detail,
            "Qorm could not reach the memory controller's counters, and the system check did not "
            "say why. The full output is below.");
  EXPECT_FALSE(report.diagnosis.has_value());
  // The raw text keeps the lines with their escape sequences removed, and its leading white space
  // and final newline are gone.
  EXPECT_EQ(report.raw,
            "OS: Linux\n! TLB measurement failed: no huge pages\nMemory Configuration\n"
            "Channels: unknown");
  ASSERT_EQ(report.groups.size(), 2u);
  EXPECT_EQ(report.groups[0].title, "System");
  EXPECT_EQ(report.groups[1].title, "Memory");
  // The access record is kept even at level 0, which does not block.
  ASSERT_TRUE(report.perf_paranoid.has_value());
  EXPECT_FALSE(report.perf_paranoid->blocking);
}

// Blocking needs both unreachable counters and a level of 1 or more. A level of 0, a negative
// level, no level, or reachable counters at any level do not block.
TEST(SystemReportBuild, BlockingNeedsUnreachableCountersAndALevelAboveZero) {
  const std::string unreachable = "Performance counter access: Denied\n";
  const std::string reachable = "Performance counter access: OK\n";
  const struct {
    std::string output;
    std::optional<std::int64_t> level;
    bool blocking;
  } cases[] = {
      {unreachable, 2, true},
      {unreachable, 1, true},
      {unreachable, 0, false},
      {unreachable, -1, false},
      {unreachable, std::nullopt, false},
      {reachable, 4, false},
  };
  for (const auto& c : cases) {
    CounterAccess access;
    access.value = c.level;
    access.can_elevate = true;
    const SystemReport report = report_from_dry_run(c.output, access);
    ASSERT_TRUE(report.perf_paranoid.has_value());
    // value_or(99) only labels a missing level in the failure message.
    EXPECT_EQ(report.perf_paranoid->blocking, c.blocking) << c.output << c.level.value_or(99);
    EXPECT_TRUE(report.perf_paranoid->can_elevate);
    // The paranoid diagnosis appears exactly when the record blocks.
    EXPECT_EQ(
        report.diagnosis.has_value() && report.diagnosis->cause == "linux-perf-event-paranoid",
        c.blocking);
  }
}

TEST(SystemReportBuild, AppleSiliconHasNoCounterIssueAndGroupsKeepTheirRows) {
  const SystemReport report = report_from_dry_run(
      "CPU: Apple M2\nArchitecture: arm64\nMemory Configuration\nChannels: 8 x 16\n"
      "=== Counter Discovery Results ===\nRead Events: DCS RD\n",
      CounterAccess{});
  // On Apple silicon, unreachable counters raise no counter issue and give no diagnosis.
  EXPECT_TRUE(report.issues.empty());
  EXPECT_FALSE(report.diagnosis.has_value());
  ASSERT_EQ(report.groups.size(), 3u);
  ASSERT_EQ(report.groups[0].facts.size(), 2u);
  EXPECT_EQ(report.groups[0].facts[0].label, "CPU");
  EXPECT_EQ(report.groups[0].facts[1].label, "Architecture");
  // The "Read Events" fact is shown under the label "Read counter".
  EXPECT_EQ(report.groups[2].facts[0].label, "Read counter");

  // A group whose facts all lack values is not created.
  EXPECT_FALSE(report_group("Empty", {{"a", std::nullopt}}).has_value());
}

}  // namespace
}  // namespace qorm
