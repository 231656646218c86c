// The system check against the built stand-in benchmark: its realistic default report through
// the system_report command, and every dry-run knob the report's rows, issues and diagnosis
// react to.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "main/dispatch.hpp"
#include "main/system_report_json.hpp"
#include "paths/counter_access.hpp"
#include "setup/system_check.hpp"
#include "standin/standin_fixture.hpp"
#include "support/command_call.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_folder.hpp"

namespace qorm {
namespace {

namespace fs = std::filesystem;

// A Shell that drops every emitted event, exit request and window reveal, and runs main-thread
// work inline on the calling thread, so the real command dispatch can run in a test without a
// desktop.
class QuietShell : public Shell {
 public:
  void emit(std::string_view, const Json&) override {}
  void run_on_main(std::function<void()> work) override { work(); }
  void request_exit(int) override {}
  void reveal_main_window() override {}
};

// Calls one command through the real dispatch and waits for its answer.
Result<Json> call(App& app, const std::string& name) {
  // Each call sends an empty argument object and waits up to sixty seconds for the command's
  // answer.
  return testing::call_command(app, name, Json::object(), std::chrono::seconds(60));
}

// The level as the test itself reads it from the kernel, none when unreadable.
std::optional<long long> kernel_level() {
  // Reads the live kernel setting, not the fixture's file, because the system_report command reads
  // that setting too.
  std::ifstream in(perf_paranoid_setting_path);
  long long level = 0;
  // Returns none when the file cannot be opened or does not start with a number, so the
  // expectations below also hold on machines that hide the setting.
  if (!(in >> level)) return std::nullopt;
  return level;
}

// Gives each test its own checkout of the benchmark and a temporary paranoid-setting file that
// check() points the system check at, so the tests choose the level instead of the kernel.
class SystemCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = standin::Checkout::create(standin::Build::cached);
    // A failed build stops the test here, before SetUp emplaces the checkout, so test bodies can
    // dereference it without checking.
    ASSERT_TRUE(made.ok()) << made.error();
    checkout.emplace(std::move(*made));
  }

  // Rewrites both the knobs and the level on every call, so cases run in one loop cannot leak
  // settings into each other. The defaults are level "0\n" and a sixty-second limit.
  SystemReport check(const std::string& knobs, const std::string& level = "0\n",
                     int time_limit = 60) {
    checkout->set_knobs(knobs);
    testing::write_text(setting, level);
    SystemCheckInputs inputs;
    inputs.program = checkout->program();
    inputs.working_folder = checkout->root();
    inputs.paranoid_setting = setting;
    inputs.time_limit_seconds = time_limit;
    return run_system_check(inputs);
  }

  std::optional<standin::Checkout> checkout;
  testing::TempFolder temp;
  // Declared after temp so that the folder exists before this path is built from it; reordering
  // the members would build the path from an uninitialised folder.
  const fs::path setting = temp / "perf_event_paranoid";
};

// The exact compact JSON the command must return for the groups when no knob is set. Any change to
// the dry run's default labels, values or their order must be mirrored here.
const char* const default_groups =
    R"j([{"title":"System","facts":[)j"
    R"j({"label":"Operating system","value":"Linux 6.1.0-18-amd64 (Debian GNU/Linux 12)"},)j"
    R"j({"label":"CPU","value":"Stand-in Processor 9000 @ 3.00GHz"},)j"
    R"j({"label":"Architecture","value":"x86_64"},{"label":"Cores","value":"16"},)j"
    R"j({"label":"Sockets","value":"1"}]},)j"
    R"j({"title":"Memory","facts":[{"label":"Type","value":"DDR5"},)j"
    R"j({"label":"Total size","value":"64 GB"},{"label":"Channels","value":"2 x 64-bit"},)j"
    R"j({"label":"HBM","value":"no"},{"label":"Binding","value":"local (node 0)"}]},)j"
    R"j({"title":"Measurement","facts":[{"label":"Traffic generator cores","value":"15"},)j"
    R"j({"label":"Bandwidth backend","value":"perf"},)j"
    R"j({"label":"Read counter","value":"uncore_imc/cas_count_read/"},)j"
    R"j({"label":"Write counter","value":"uncore_imc/cas_count_write/"},)j"
    R"j({"label":"Latency method","value":"ptr_chase pointer chasing"}]}])j";

// A folder holding an executable pkexec, for a PATH that offers one.
fs::path folder_with_pkexec(const testing::TempFolder& temp) {
  // The script only exits 126. The tests need only that an executable named pkexec sits on PATH,
  // which the 0755 mode provides.
  const fs::path folder = temp / "with-pkexec";
  fs::create_directories(folder);
  testing::write_text(folder / "pkexec", "#!/bin/sh\nexit 126\n");
  fs::permissions(folder / "pkexec", fs::perms(0755));
  return folder;
}

TEST_F(SystemCheck, TheCommandAnswersTheDefaultReportWithTheKernelsLevel) {
  // The scoped variables are restored when the test ends. QORM_BINARY is unset so that an
  // inherited value cannot take part in locating the program.
  testing::ScopedEnv root("QORM_ROOT", checkout->root().string());
  testing::ScopedEnv binary("QORM_BINARY", std::nullopt);
  testing::ScopedEnv search("PATH", folder_with_pkexec(temp).string() + ":/usr/bin:/bin");
  QuietShell shell;
  TaskRuntime tasks;
  // The setup state is filled in on the next line, because it is built from the run state that the
  // App already holds.
  App app{shell, std::make_shared<RunState>(), nullptr, tasks, {}};
  app.setup_state = std::make_shared<SetupState>(app.run_state);

  const auto answer = call(app, "system_report");
  ASSERT_TRUE(answer.ok()) << answer.error();
  const Json& report = *answer;
  EXPECT_EQ(report["ok"], true);
  EXPECT_EQ(json_compact(report["groups"]), default_groups);
  EXPECT_EQ(json_compact(report["issues"]), "[]");
  const std::string raw = report["raw"].get<std::string>();
  // rfind with position 0 only matches at the start, so this checks that raw begins with the
  // banner's box-drawing characters.
  EXPECT_EQ(raw.rfind("\u2554\u2550", 0), 0u) << raw;  // the banner's corner comes first
  // 17 is the length of "Dry run finished.", so raw ends on that line with no trailing newline.
  EXPECT_EQ(raw.substr(raw.size() - 17), "Dry run finished.");
  // No escape byte may survive, so terminal colour codes are stripped from raw.
  EXPECT_EQ(raw.find('\x1b'), std::string::npos);
  EXPECT_NE(raw.find("Performance counter access: OK\n"), std::string::npos);

  // The expected access record takes its value from the kernel's real level. It is not blocking at
  // the default, where the counters are reachable, and it can elevate because pkexec is on PATH.
  const auto level = kernel_level();
  Json access = Json::object();
  access["value"] = level ? Json(*level) : Json(nullptr);
  access["blocking"] = false;
  access["target"] = 0;
  access["command"] = "sudo sysctl -w kernel.perf_event_paranoid=0";
  access["persistPath"] = "/etc/sysctl.d/99-qorm.conf";
  access["canElevate"] = true;  // pkexec is on PATH
  EXPECT_EQ(json_compact(report["perfParanoid"]), json_compact(access));
  EXPECT_TRUE(report["diagnosis"].is_null());
  // Keys in their fixed order.
  std::vector<std::string> keys;
  // Collects the keys in iteration order. The comparison below fails if the JSON keys come out in
  // any other order.
  for (const auto& [key, value] : report.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"ok", "groups", "issues", "raw", "perfParanoid",
                                            "diagnosis"}));

  // With the counters denied, the diagnosis follows what the kernel's level really is.
  checkout->set_knobs("dry_run_counters=denied\n");
  // The same App is reused, so this run sees the denied knob that was just written.
  const auto denied = call(app, "system_report");
  ASSERT_TRUE(denied.ok()) << denied.error();
  // Level 2 gives blocking and the paranoid-level cause. Level 0, or an unreadable level, gives
  // "reported".
  const bool blocking = level && *level > 0;
  EXPECT_EQ((*denied)["perfParanoid"]["blocking"], blocking);
  EXPECT_EQ((*denied)["diagnosis"]["cause"], blocking ? "linux-perf-event-paranoid" : "reported");
  // The first issue's detail must repeat the diagnosis's detail word for word.
  EXPECT_EQ((*denied)["issues"][0]["detail"], (*denied)["diagnosis"]["detail"]);

  // The guard keeps the check out while another workspace operation runs.
  auto guard = begin_workspace_operation(*app.run_state);
  // The guard stays held until the test ends, so the next call finds the workspace taken.
  ASSERT_TRUE(guard.ok());
  const auto refused = call(app, "system_report");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), workspace_held_text);
  // Two launches, from the default and the denied calls; the refused call never started the
  // program.
  EXPECT_EQ(checkout->invocations().size(), 2u);
}

// The grant is offered to the superuser, who needs to ask nobody, and else only with a pkexec.
TEST_F(SystemCheck, RightsCanBeAskedForAsRootOrWithAPkexecOnPath) {
  // Without pkexec, whether the report can elevate depends only on the effective user being root.
  const bool root = ::geteuid() == 0;
  const struct {
    const char* name;
    std::string path;
    bool can_elevate;
  } cases[] = {{"pkexec on PATH", folder_with_pkexec(temp).string(), true},
               {"no pkexec anywhere on PATH", temp.make_folder("no-pkexec").string(), root},
               {"PATH unset", "", root}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty path in the table means PATH is removed entirely, not set to an empty string.
    testing::ScopedEnv search("PATH",
                              c.path.empty() ? std::nullopt : std::optional<std::string>(c.path));
    const SystemReport report = check("");
    ASSERT_TRUE(report.perf_paranoid.has_value());
    EXPECT_EQ(report.perf_paranoid->can_elevate, c.can_elevate);
  }
}

// One row of the knob table: the knobs and level written before the check, and what the report
// must then hold.
struct KnobCase {
  const char* name;
  std::string knobs;
  std::string level;
  std::vector<std::string> issues;  // "severity: title", in order
  // The diagnosis's cause, or empty for none.
  std::string cause;
  // The end of the diagnosis's detail (or of the first issue's detail without a diagnosis).
  std::string detail_end;
};

// Formats each issue as "severity: title" so the whole list compares in one step against
// KnobCase::issues.
std::vector<std::string> issue_titles(const SystemReport& report) {
  std::vector<std::string> titles;
  for (const auto& issue : report.issues) titles.push_back(issue.severity + ": " + issue.title);
  return titles;
}

const std::string counters_issue = "error: Hardware performance counters are not accessible";
const std::string no_events_issue = "error: No bandwidth counters were discovered";
const std::string channels_issue = "warning: Memory channel count is unknown";
const std::string tlb_issue = "info: TLB latency could not be measured";

TEST_F(SystemCheck, KnobsReachEveryRowIssueAndDiagnosis) {
  // The level decides between a paranoid-level cause (level 2) and "reported" (level 0) for the
  // same denied knob. The IOReport and arm64 rows run at level 2 yet expect no issue. In the
  // "everything wrong" row, the missing-events issue is expected after the channels and TLB
  // issues.
  const KnobCase cases[] = {
      {"paranoid level blocks",
       "dry_run_counters=denied\n",
       "2\n",
       {counters_issue},
       "linux-perf-event-paranoid",
       "in /etc/sysctl.d/99-qorm.conf."},
      {"denied at level 0: the arrow's continuation",
       "dry_run_counters=denied\n",
       "0\n",
       {counters_issue},
       "reported",
       "Qorm reported: perf_event_open refused the uncore events (permission denied for an "
       "unprivileged process)"},
      {"perf missing",
       "dry_run_counters=missing\n",
       "0\n",
       {counters_issue, no_events_issue},
       "linux-perf-missing",
       "for the running kernel, then check again."},
      {"no CAS counters",
       "dry_run_counters=no_cas\n",
       "0\n",
       {counters_issue, no_events_issue},
       "linux-no-cas-counters",
       "for this chip is the usual reason."},
      {"architecture counters",
       "dry_run_counters=arch_missing\n",
       "0\n",
       {counters_issue, no_events_issue},
       "linux-arch-counters-missing",
       "is loaded. Qorm reported: ! Stand-in Processor IMC counters not found: uncore_imc_0 to "
       "uncore_imc_7 are missing from /sys/bus/event_source/devices"},
      {"no measurer on an Intel-like CPU",
       "dry_run_counters=no_measurer\n",
       "0\n",
       {counters_issue, no_events_issue},
       "reported",
       "could open the memory controller Intel VTune is an alternative on Ice Lake and newer "
       "Intel parts."},
      {"no measurer on AMD",
       "dry_run_counters=no_measurer\ndry_run_cpu=AMD EPYC 9654\n",
       "0\n",
       {counters_issue, no_events_issue},
       "reported",
       "controller AMD uProf is an alternative on AMD parts."},
      {"nothing says why",
       "dry_run_counters=unexplained\n",
       "0\n",
       {counters_issue},
       "",
       "and the system check did not say why. The full output is below."},
      {"a Windows text in the output",
       "dry_run_counters=unexplained\n"
       "dry_run_extra=msr service is not running\n",
       "0\n",
       {counters_issue},
       "windows-msr-service-stopped",
       "covers installing it."},
      {"IOReport measurer", "dry_run_counters=ioreport\n", "2\n", {}, "", ""},
      {"Apple CPU",
       "dry_run_counters=unexplained\ndry_run_arch=arm64\ndry_run_cpu=Apple M2\n",
       "2\n",
       {},
       "",
       ""},
      {"channels missing", "dry_run_channels=\n", "0\n", {channels_issue}, "", ""},
      {"channels unknown", "dry_run_channels=unknown\n", "0\n", {channels_issue}, "", ""},
      {"TLB failed", "dry_run_tlb=failed\n", "0\n", {tlb_issue}, "", ""},
      {"everything wrong",
       "dry_run_counters=missing\ndry_run_channels=\ndry_run_tlb=failed\n",
       "0\n",
       {counters_issue, channels_issue, tlb_issue, no_events_issue},
       "linux-perf-missing",
       ""},
      {"a denial on standard error comes last and counts",
       "dry_run_stderr=Performance counter access: Denied\n",
       "3\n",
       {counters_issue},
       "linux-perf-event-paranoid",
       ""},
  };
  for (const KnobCase& c : cases) {
    SCOPED_TRACE(c.name);
    const SystemReport report = check(c.knobs, c.level);
    EXPECT_TRUE(report.ok);
    EXPECT_EQ(issue_titles(report), c.issues);
    // A report without a diagnosis is compared as an empty cause, matching the rows that expect
    // none.
    EXPECT_EQ(report.diagnosis ? report.diagnosis->cause : "", c.cause);
    // Details are checked only when the counters issue comes first; detail_end in the other rows
    // is never read.
    if (!c.issues.empty() && c.issues[0] == counters_issue) {
      const std::string& detail = report.issues[0].detail;
      // With a diagnosis, its detail must equal the first issue's. Without one, this compares the
      // detail with itself and always passes.
      EXPECT_EQ(report.diagnosis ? report.diagnosis->detail : detail, detail);
      // Guards the substr below. An empty detail_end matches any detail.
      ASSERT_GE(detail.size(), c.detail_end.size());
      EXPECT_EQ(detail.substr(detail.size() - c.detail_end.size()), c.detail_end);
    }
    ASSERT_TRUE(report.perf_paranoid.has_value());
    // std::stoll stops at the newline, so "2\n" is compared as 2.
    EXPECT_EQ(report.perf_paranoid->value, std::stoll(c.level));
  }
}

TEST_F(SystemCheck, FramesColoursAndStandardErrorLeaveTheFactsAlone) {
  // The baseline whose fact values every framing, colour and standard-error variant must
  // reproduce.
  const SystemReport plain = check("");
  ASSERT_TRUE(plain.ok);
  for (const char* knobs : {"dry_run_frame=single\n", "dry_run_frame=none\ndry_run_colour=0\n",
                            "dry_run_frame=single\ndry_run_stderr=extra line\\nmore: text\n"}) {
    SCOPED_TRACE(knobs);
    const SystemReport report = check(knobs);
    EXPECT_TRUE(report.ok);
    EXPECT_TRUE(report.issues.empty()) << (report.issues.empty() ? "" : report.issues[0].title);
    ASSERT_EQ(report.groups.size(), plain.groups.size());
    // Only values are compared, group by group and fact by fact; labels and the framing around
    // them may differ.
    for (size_t g = 0; g < plain.groups.size(); ++g) {
      ASSERT_EQ(report.groups[g].facts.size(), plain.groups[g].facts.size());
      for (size_t f = 0; f < plain.groups[g].facts.size(); ++f) {
        EXPECT_EQ(report.groups[g].facts[f].value, plain.groups[g].facts[f].value);
      }
    }
    EXPECT_EQ(report.raw.find('\x1b'), std::string::npos);
  }
  const SystemReport boxed = check("dry_run_frame=single\n");
  // With a single frame, rows keep the frame's vertical bar in raw, yet the facts above still
  // parse to the same values.
  EXPECT_NE(boxed.raw.find("\u2502  Type: DDR5 "), std::string::npos) << boxed.raw;
  // Standard error follows standard output directly.
  const SystemReport extra = check("dry_run_stderr=extra line\\nmore: text\\n\n");
  // 39 is the length of "Dry run finished.\nextra line\nmore: text". The backslash-n escapes in
  // the knob become real newlines, standard error follows without a blank line, and the final
  // newline is dropped.
  EXPECT_EQ(extra.raw.substr(extra.raw.size() - 39), "Dry run finished.\nextra line\nmore: text");
}

TEST_F(SystemCheck, FailuresGiveOneErrorIssue) {
  // Captured before the program is removed at the end of the test, because the not-found detail
  // quotes this path.
  const std::string program = checkout->program().string();
  const struct {
    const char* name;
    std::string knobs;
    std::string title;
    std::string detail;
    bool raw_kept;
  } cases[] = {
      {"exit code", "dry_run_exit=3\n", "The system check failed",
       "Qorm could not inspect this machine. The full output is below.", true},
      {"killed by a signal", "fail_after=0\nfail_signal=9\n", "The system check failed",
       "Qorm could not inspect this machine. The full output is below.", false},
      {"past the time limit", "dry_run_delay_ms=20000\n", "The system check could not be started",
       program + ": The operation timed out. Try again after checking the local tools.", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // One-second limit for every case, which the 20000 ms delay exceeds.
    const SystemReport report = check(c.knobs, "0\n", 1);
    EXPECT_FALSE(report.ok);
    EXPECT_TRUE(report.groups.empty());
    ASSERT_EQ(report.issues.size(), 1u);
    EXPECT_EQ(report.issues[0].severity, "error");
    EXPECT_EQ(report.issues[0].title, c.title);
    EXPECT_EQ(report.issues[0].detail, c.detail);
    // Only the exit-code case reaches the dry run's last line; the signal case with fail_after=0
    // and the time-out both end before it.
    EXPECT_EQ(report.raw.find("Dry run finished.") != std::string::npos, c.raw_kept);
    EXPECT_FALSE(report.perf_paranoid.has_value());
    EXPECT_FALSE(report.diagnosis.has_value());
  }

  // The JSON of a failed report: every key present, no groups, no access record, no diagnosis.
  {
    testing::ScopedEnv root("QORM_ROOT", checkout->root().string());
    testing::ScopedEnv binary("QORM_BINARY", std::nullopt);
    checkout->set_knobs("dry_run_exit=3\n");
    QuietShell shell;
    TaskRuntime tasks;
    auto run_state = std::make_shared<RunState>();
    // Here the setup state is built directly in the App's initialiser, from a run state created
    // first.
    App app{shell, run_state, std::make_shared<SetupState>(run_state), tasks, {}};
    const auto answer = call(app, "system_report");
    ASSERT_TRUE(answer.ok()) << answer.error();
    const std::string raw = (*answer)["raw"].get<std::string>();
    EXPECT_NE(raw.find("Dry run finished."), std::string::npos);
    // json_string escapes raw exactly as the serialiser does, so the whole answer can be compared
    // as one string.
    EXPECT_EQ(json_compact(*answer),
              R"({"ok":false,"groups":[],"issues":[{"severity":"error",)"
              R"("title":"The system check failed","detail":"Qorm could not inspect this )"
              R"(machine. The full output is below."}],"raw":)" +
                  json_string(raw) + R"(,"perfParanoid":null,"diagnosis":null})");
  }

  // With the program gone, the check reports it as not found and returns empty raw output.
  fs::remove(checkout->program());
  const SystemReport missing = check("");
  EXPECT_FALSE(missing.ok);
  ASSERT_EQ(missing.issues.size(), 1u);
  EXPECT_EQ(missing.issues[0].title, "The qorm binary was not found");
  EXPECT_EQ(missing.issues[0].detail,
            "Looked for " + program +
                ". Build the benchmark with 'make && make install', then reopen this window.");
  EXPECT_EQ(missing.raw, "");
  // system_report_json yields the same key order and null fields as the command's answer to a
  // failed run.
  EXPECT_EQ(json_compact(system_report_json(missing)),
            R"({"ok":false,"groups":[],"issues":[{"severity":"error",)"
            R"("title":"The qorm binary was not found","detail":"Looked for )" +
                program +
                R"(. Build the benchmark with 'make && make install', then reopen this window."}],)"
                R"("raw":"","perfParanoid":null,"diagnosis":null})");
}

}  // namespace
}  // namespace qorm
