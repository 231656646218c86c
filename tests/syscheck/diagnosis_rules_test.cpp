// The counter diagnosis as one table of dry-run output snippets: every rule of the table, the
// paranoid setting, the arrow and reason fallbacks, and the measurer advice.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "setup/counter_diagnosis.hpp"
#include "support/scoped_env.hpp"

namespace qorm {
namespace {

// One row of the table. `output` is fed to diagnose_counters, and `cause`, `label`, `command` and
// `detail_end` describe the diagnosis it must give. `name` appears in the failure message through
// SCOPED_TRACE. Rows that stop after `cause` expect an empty label and no command, and they accept
// any detail, because an empty ending matches every string.
struct DiagnosisCase {
  const char* name;
  // A std::string rather than a pointer, so that a row can use computed output such as
  // long_line(300).
  std::string output;
  // The cause, or nullptr for no diagnosis.
  const char* cause;
  const char* label = "";
  // The whole command, or nullptr for none.
  const char* command = nullptr;
  // The detail ends with this text (the rule's own text is checked once, below).
  std::string detail_end = "";
};

// Each advice text starts with a space because it is added straight after a detail that ends in a
// full stop. The rows below check it as the end of the detail, for example "then check again."
// followed by this text.
const char* const vtune_advice =
    " Intel VTune is an alternative on Ice Lake and newer Intel parts.";
const char* const uprof_advice = " AMD uProf is an alternative on AMD parts.";

// Builds output of exactly `length` bytes that starts with the text the arch-counters row relies
// on. The prefix is 19 bytes, so long_line(300) adds 281 "x". A length below 19 returns the prefix
// whole.
std::string long_line(size_t length) {
  std::string line = "counters not found ";
  while (line.size() < length) line += "x";
  return line;
}

// Rows are checked one by one against the same access. The first block follows the rule table's
// order, and some rows match two rules to show which one wins. For example, "sepreg missing" beats
// the registration text, and "VTune installed but too old" is caught by the elevation rule. The
// "mchbar quoted" row shows that the quoted line has its ends trimmed and its runs of white space
// collapsed. "only one elevation text" shows that one of the two elevation texts alone gives no
// diagnosis.
const DiagnosisCase cases[] = {
    // Rule table, in order.
    {"both windows elevation texts", "Device is Administrator-only\nProcess NOT ELEVATED",
     "windows-not-elevated", "administrator rights needed"},
    {"only one elevation text", "process not elevated", nullptr},
    {"msr service stopped", "The msr service is not running.", "windows-msr-service-stopped",
     "msr driver not running", "sc.exe start msr"},
    {"msr device", "cannot open the msr driver device", "windows-msr-unreachable",
     "msr driver unreachable", "sc.exe start msr"},
    {"msr mapping", "driver has no physical-memory mapping support", "windows-msr-no-mapping",
     "msr driver too old"},
    {"server controller", "MCHBAR reads as zero", "windows-server-memory-controller",
     "server memory controller"},
    {"mchbar quoted", "first\n  MCHBAR failed:   read   error 5  \nlast",
     "windows-mchbar-unreadable", "memory controller unreadable", nullptr,
     ". Qorm reported: MCHBAR failed: read error 5"},
    {"vtune elevation", "vtune: not running as administrator", "windows-vtune-needs-elevation",
     "administrator rights needed"},
    {"vtune cpu", "VTune reports no events for this processor", "windows-vtune-unsupported-cpu",
     "VTune cannot profile this CPU"},
    {"vtune not elevated", "hardware event collection needs elevation",
     "windows-vtune-not-elevated", "administrator rights needed"},
    {"sepreg missing wins over the registration rule",
     "sampling driver is not registered\namplxe-sepreg.exe was not found",
     "windows-vtune-sepreg-missing", "VTune driver not installed"},
    {"sepreg command from the output",
     "VTune: sampling driver is not registered\n  run:   \"C:\\VTune\\amplxe-sepreg.exe\"  -i\n",
     "windows-vtune-driver-unregistered", "VTune driver not installed",
     "run: \"C:\\VTune\\amplxe-sepreg.exe\" -i"},
    {"sepreg without a command line", "sampling driver is not registered",
     "windows-vtune-driver-unregistered", "VTune driver not installed", nullptr},
    {"counters hidden", "VBS is hiding the counters", "windows-counters-hidden",
     "VTune returns no counters"},
    {"vtune no events", "VTune event discovery did not report IMC events",
     "windows-vtune-no-events", "VTune found no counters"},
    {"vtune missing", "VTune is not installed", "windows-vtune-missing", "VTune not installed"},
    {"uprof missing", "AMDuProfPcm was not found", "windows-uprof-missing",
     "AMD uProf not installed"},
    {"uprof no counters", "no Data Fabric counters", "windows-uprof-no-counters",
     "Data Fabric counters unreadable"},
    {"uprof failed", "x\nuProf: could not read the Data Fabric counters (code 3)\n",
     "windows-uprof-failed", "Data Fabric counters unreadable", nullptr,
     "counters. Qorm reported: uProf: could not read the Data Fabric counters (code 3)"},
    {"perf missing", "Reason: perf binary not found in PATH", "linux-perf-missing",
     "perf not installed"},
    {"no cas", "perf list did not report CAS counters", "linux-no-cas-counters",
     "no counters for this platform"},
    {"arch counters, long line cut to 240 characters", long_line(300),
     "linux-arch-counters-missing", "no counters for this platform", nullptr,
     " Qorm reported: " + long_line(240) + "\u2026"},
    {"ioreport library", "cannot dlopen libIOReport.dylib", "macos-ioreport-missing",
     "IOReport unavailable"},
    {"ioreport symbols", "IOReport symbols missing", "macos-ioreport-symbols",
     "IOReport unavailable"},
    {"ioreport channels", "IOReportCopyAllChannels returned NULL", "macos-ioreport-no-channels",
     "IOReport unavailable"},
    {"ioreport subscription", "IOReportCreateSubscription failed", "macos-ioreport-no-subscription",
     "IOReport unavailable"},

    // Arrow fallback.
    {"arrow with two deeper continuation lines",
     "a → opening failed\n    first part\n      second part\nnext", "reported", "unavailable",
     nullptr, "Qorm reported: first part second part"},
    {"arrow with continuation lines of one indentation",
     "a → opening failed\n    first part\n    second part\n", "reported", "unavailable", nullptr,
     "Qorm reported: first part"},
    {"arrow without continuation", "Opening → failed badly\nplain", "reported", "unavailable",
     nullptr, "Qorm reported: failed badly"},
    {"an arrow about the paranoid level is passed over",
     "→ perf_event_paranoid LEVEL 2\n→ second arrow", "reported", "unavailable", nullptr,
     "Qorm reported: second arrow"},
    {"an empty arrow is passed over; the reason decides", "x →   \nReason: fell over", "reported",
     "unavailable", nullptr, "Qorm reported: fell over"},

    // Reason fallback: the first reason line decides, even when empty.
    {"reason words collapsed", "  Reason:   no   counters\there", "reported", "unavailable",
     nullptr, "Qorm reported: no counters here"},
    {"an empty first reason gives none", "Reason:    \nReason: later text", nullptr},
    {"nothing at all", "Performance counter access: Denied", nullptr},

    // Measurer advice.
    {"advice for an AMD CPU", "CPU: AMD EPYC 9654\nReason: no bandwidth measurer available",
     "reported", "unavailable", nullptr,
     "no bandwidth measurer available" + std::string(uprof_advice)},
    {"advice for an Intel CPU",
     "CPU: Intel Xeon Gold 6430\nReason: no bandwidth measurer available", "reported",
     "unavailable", nullptr, vtune_advice},
    {"advice without a CPU line", "Reason: No Bandwidth Measurer", "reported", "unavailable",
     nullptr, vtune_advice},
    {"advice when uProf is mentioned", "CPU: Intel\nuProf 4.1 found\nReason: no bandwidth measurer",
     "reported", "unavailable", nullptr, uprof_advice},
    {"a VTune rule's detail gets no advice",
     "VTune is installed\nno bandwidth measurer\nVTune reports no events for this processor",
     "windows-vtune-unsupported-cpu", "VTune cannot profile this CPU", nullptr,
     "install a VTune from before support for this CPU was dropped."},
    {"VTune installed but too old",
     "administrator-only, not elevated\nVTune is installed\nno bandwidth measurer\n"
     "VTune reports no events for this processor",
     "windows-not-elevated", "administrator rights needed", nullptr,
     "then check again. VTune is installed but cannot profile this part: it supports Ice Lake "
     "and newer."},
    {"VTune installed, no advice", "VTune is installed\nReason: no bandwidth measurer", "reported",
     "unavailable", nullptr, "Qorm reported: no bandwidth measurer"},
    {"advice added after a rule's detail", "perf binary not found\nno bandwidth measurer",
     "linux-perf-missing", "perf not installed", nullptr,
     "then check again." + std::string(vtune_advice)},
};

// Shared by the default-locale test and the Turkish one, so both check exactly the same rows.
// Every row uses the same counter access, so only the output differs from row to row.
void expect_each_snippet_diagnosis() {
  const CounterAccess reachable_level{0, false};
  for (const DiagnosisCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto diagnosis = diagnose_counters(c.output, reachable_level);
    // The message after EXPECT_FALSE is built only when the check fails, that is when a diagnosis
    // exists. Dereferencing it there names the unexpected cause without touching an empty
    // optional.
    if (c.cause == nullptr) {
      EXPECT_FALSE(diagnosis.has_value()) << diagnosis->cause;
      continue;
    }
    // ASSERT returns from this helper, so one row that gives no diagnosis stops every row after
    // it. The dereferences below never see an empty optional.
    ASSERT_TRUE(diagnosis.has_value());
    EXPECT_EQ(diagnosis->cause, c.cause);
    EXPECT_EQ(diagnosis->label, c.label);
    // A null `command` in the row means no command is expected, so the row's pointer is turned
    // into an empty optional before the comparison.
    EXPECT_EQ(diagnosis->command, c.command ? std::optional<std::string>(c.command) : std::nullopt);
    const std::string& detail = diagnosis->detail;
    // The size check comes first so that substr never gets a start past the end. With an empty
    // detail_end the start is detail.size(), and the empty tail matches.
    ASSERT_GE(detail.size(), c.detail_end.size()) << detail;
    EXPECT_EQ(detail.substr(detail.size() - c.detail_end.size()), c.detail_end) << detail;
  }
}

TEST(CounterDiagnosis, EachSnippetGivesItsDiagnosis) {
  expect_each_snippet_diagnosis();
}

// The program runs in the user's locale; a Turkish one must not turn "IOReport" into "ıoreport"
// and so miss the rules.
TEST(CounterDiagnosis, EachSnippetGivesItsDiagnosisInATurkishLocale) {
  // Switches the whole process to the Turkish locale until the end of the test, where the old
  // locale is restored. If the machine lacks the locale, the test is skipped instead of silently
  // passing in the old one.
  testing::ScopedLocale turkish(testing::turkish_locale);
  if (!turkish.ok()) GTEST_SKIP() << testing::turkish_locale_missing;
  expect_each_snippet_diagnosis();
}

TEST(CounterDiagnosis, RuleTableHoldsTheRulesInTheirOrder) {
  const auto rules = diagnosis_rules();
  // Worked layout: 17 Windows rules at indices 0 to 16, 3 Linux rules at 17 to 19 and 4 macOS
  // rules at 20 to 23 make 24. That puts linux-perf-missing at index 17, and it matches the rule
  // block of the table above.
  ASSERT_EQ(rules.size(), 24u);
  EXPECT_EQ(rules.front().cause, "windows-not-elevated");
  EXPECT_EQ(rules[17].cause, "linux-perf-missing");
  EXPECT_EQ(rules.back().cause, "macos-ioreport-no-subscription");
  // Patterns are matched against lower-cased output, so they must be lower case themselves.
  for (const DiagnosisRule& rule : rules) {
    for (const std::string_view pattern : rule.patterns) {
      // Only ASCII capitals are looked for. The bytes of a multi-byte UTF-8 character never fall
      // in 'A' to 'Z', so they pass.
      for (const char c : pattern) EXPECT_FALSE(c >= 'A' && c <= 'Z') << pattern;
    }
  }
  // The table rows check only the endings of details, so this checks one rule's whole detail text
  // word for word.
  const auto perf = diagnose_counters("perf binary not found", CounterAccess{});
  ASSERT_TRUE(perf.has_value());
  EXPECT_EQ(perf->detail,
            "Qorm discovers the memory controller's counters with 'perf', and there is none on "
            "this machine. Install your distribution's linux-tools package for the running "
            "kernel, then check again.");
}

// On its own this output would give linux-perf-missing with measurer advice added, as the table's
// last row shows. A blocking paranoid level must replace that diagnosis, and its detail must carry
// no advice.
TEST(CounterDiagnosis, BlockingLevelWinsWithoutAdvice) {
  CounterAccess access;
  access.value = 2;
  access.blocking = true;
  const auto diagnosis =
      diagnose_counters("perf binary not found\nno bandwidth measurer here", access);
  ASSERT_TRUE(diagnosis.has_value());
  EXPECT_EQ(diagnosis->cause, "linux-perf-event-paranoid");
  EXPECT_EQ(diagnosis->label, "perf_event_paranoid=2");
  EXPECT_EQ(diagnosis->command, "sudo sysctl -w kernel.perf_event_paranoid=0");
  EXPECT_EQ(diagnosis->detail,
            "Qorm reads bandwidth from the memory controller's counters, and this kernel only "
            "lets a privileged process do that. Setting perf_event_paranoid to 0 allows it: run "
            "the copied command in a terminal, then check again. The value returns to what it "
            "was when the machine reboots. To keep it, put 'kernel.perf_event_paranoid = 0' in "
            "/etc/sysctl.d/99-qorm.conf.");
}

TEST(CounterDiagnosis, ReportedTextIsCleanedAndCut) {
  // Tabs and no-break spaces are collapsed like ordinary spaces, and the ends are trimmed.
  EXPECT_EQ(clean_reported_text("  a \t b\u00a0\u00a0c  "), "a b c");
  // Short texts are never cut, however they count.
  EXPECT_EQ(clean_reported_text(std::string(31, 'x')), std::string(31, 'x'));
  const std::string exact(240, 'y');
  // A text of exactly 240 characters is the longest that stays whole, with no ellipsis.
  EXPECT_EQ(clean_reported_text(exact), exact);
  // 240 characters are counted as characters, not bytes; white space before the cut goes.
  std::string wide;
  // 239 two-byte characters, a space and "zz" make 242 characters, or 481 bytes. The cut after 240
  // characters keeps the 239 accented letters and the space. The space is then dropped and an
  // ellipsis is added.
  for (int i = 0; i < 239; ++i) wide += "\u00e9";
  wide += " zz";
  std::string expected;
  for (int i = 0; i < 239; ++i) expected += "\u00e9";
  EXPECT_EQ(clean_reported_text(wide), expected + "\u2026");
  // The needle is matched regardless of case, and the found line is returned without its carriage
  // return.
  EXPECT_EQ(find_reported_line("A\r\nThe NEEDLE here\r\n", "needle"), "The NEEDLE here");
  EXPECT_EQ(find_reported_line("needle\n", "absent"), std::nullopt);
}

}  // namespace
}  // namespace qorm
