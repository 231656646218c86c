// Progress lines, the output tail and the payloads of the run events.
#include <gtest/gtest.h>

#include <cmath>

#include "run_records/recording_shell.hpp"
#include "runner/run_events.hpp"

namespace qorm {
namespace {

using testing::RecordingShell;

// The shell is declared before context because members are built in declaration order, and
// make_context stores shell.get().
struct ProgressFixture : ::testing::Test {
  std::shared_ptr<RecordingShell> shell = std::make_shared<RecordingShell>();
  RunContext context = make_context();

  RunContext make_context() {
    RunContext made;
    made.shell = shell.get();
    return made;
  }
  // Payloads are compared as compact JSON text, so key order and the way numbers are written are
  // both part of the check.
  std::vector<std::string> progress_payloads() {
    std::vector<std::string> payloads;
    for (const auto& event : shell->events_named("run:progress")) {
      payloads.push_back(json_compact(event.payload));
    }
    return payloads;
  }
};

// A phase reading maps onto the whole run as base + span × phase fraction. For example, 40% of a
// 0.95 span gives 0.38, and 100% of a 0.15 span from 0.8 gives 0.95. Fields the line lacks come
// out as an empty eta and a null secondsPerPoint.
TEST_F(ProgressFixture, MapsPhaseProgressOntoTheRun) {
  context.progress_base = 0.0;
  context.progress_span = 0.95;
  parse_progress_line(context, "[ 40%] ETA: 2m 10s (1.25 s/pt)");
  context.progress_base = 0.8;
  context.progress_span = 0.15;
  parse_progress_line(context, "100%");
  const auto events = shell->events_named("run:progress");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(json_compact(events[0].payload),
            R"({"fraction":0.38,"eta":"2m 10s","secondsPerPoint":1.25})");
  // EXPECT_NEAR is used because 0.8 + 0.15 is not exactly 0.95 in binary floating point.
  EXPECT_NEAR(events[1].payload["fraction"].get<double>(), 0.95, 1e-12);
  EXPECT_EQ(events[1].payload["eta"], "");
  EXPECT_TRUE(events[1].payload["secondsPerPoint"].is_null());
}

TEST_F(ProgressFixture, NeverGoesBack) {
  context.progress_span = 1.0;
  parse_progress_line(context, "60% done");
  parse_progress_line(context, "50% done");
  set_run_progress(context, "soon", 0.2);
  set_run_progress(context, "", 7.0);
  EXPECT_EQ(progress_payloads(),
            (std::vector<std::string>{R"({"fraction":0.6,"eta":"","secondsPerPoint":null})",
                                      R"({"fraction":0.6,"eta":"","secondsPerPoint":null})",
                                      R"({"fraction":0.6,"eta":"soon","secondsPerPoint":null})",
                                      R"({"fraction":1.0,"eta":"","secondsPerPoint":null})"}));
}

// The phase fraction is capped at 1, so 250% gives 1.0, and a line with no digits before its '%'
// gives no reading. The eta is the token after "ETA:", with spaces around it dropped. Seconds per
// point come from the number before " s/pt" only when it is positive and finite; abc, an empty
// number, -2 and inf all leave it empty but keep the fraction.
TEST(ProgressLine, ReadsPercentEstimateAndSecondsPerPoint) {
  const struct {
    const char* line;
    std::optional<double> fraction;
    const char* eta;
    std::optional<double> per_point;
  } cases[] = {
      {"12.5% of points", 0.05, "", {}},
      {"250%", 1.0, "", {}},
      {"%", {}, "", {}},
      {"no percent here", {}, "", {}},
      {"x 7% ETA:   3s  ((0.5 s/pt)", 0.07, "3s", 0.5},
      {"7% ETA: 1h (x) 0 s/pt)", 0.07, "1h", {}},
      {"7% (abc s/pt)", 0.07, "", {}},
      {"7% ( s/pt)", 0.07, "", {}},
      {"7% ETA: 5s", 0.07, "5s", {}},
      {"7% (-2 s/pt)", 0.07, "", {}},
      {"7% (inf s/pt)", 0.07, "", {}},
  };
  for (const auto& c : cases) {
    const auto reading = read_progress_line(c.line);
    ASSERT_EQ(reading.has_value(), c.fraction.has_value()) << c.line;
    if (!reading) continue;
    EXPECT_DOUBLE_EQ(reading->phase_fraction, *c.fraction) << c.line;
    EXPECT_EQ(reading->eta, c.eta) << c.line;
    EXPECT_EQ(reading->seconds_per_point, c.per_point) << c.line;
  }
}

// The tail keeps the newest 40 lines that are not blank, and Unicode spaces count as blank along
// with ASCII whitespace. Of 45 lines, the first five are pushed out. Lines without a percent send
// no event.
TEST_F(ProgressFixture, KeepsTheNewestFortyNonBlankLines) {
  parse_progress_line(context, "");
  parse_progress_line(context, " \t\r");
  parse_progress_line(context, "\xe2\x80\x83");  // an em space alone is blank too
  for (int line = 1; line <= 45; ++line) {
    parse_progress_line(context, "line " + std::to_string(line) + (line == 45 ? "\xff" : ""));
  }
  ASSERT_EQ(context.output_tail.size(), 40u);
  EXPECT_EQ(context.output_tail.front(), "line 6");
  // The stray byte in the last line is stored as the UTF-8 replacement character, so the tail
  // holds valid text.
  EXPECT_EQ(context.output_tail.back(), "line 45\xef\xbf\xbd");
  EXPECT_TRUE(shell->events().empty());
}

// run_plan_for sizes a run from its mode and tier. Quick has 19 points, even with a detailed tier.
// Full has 765 points for lite, 7650 for standard or no tier, and 30600 for detailed. The products
// fit: 19 × 12.63… = 240 s, 765 × 4.705… = 3600 s, 7650 × 2.823… = 21600 s.
TEST(RunPlan, FollowsTheRunKind) {
  const struct {
    RunMode mode;
    std::optional<RunTier> tier;
    const char* json;
  } cases[] = {
      {RunMode::quick, RunTier::detailed,
       R"({"totalPoints":19,"secondsPerPoint":12.631578947368421,"measurementFraction":0.95})"},
      {RunMode::full, RunTier::lite,
       R"({"totalPoints":765,"secondsPerPoint":4.705882352941177,"measurementFraction":0.95})"},
      {RunMode::full, std::nullopt,
       R"({"totalPoints":7650,"secondsPerPoint":2.823529411764706,"measurementFraction":0.95})"},
      {RunMode::full, RunTier::standard,
       R"({"totalPoints":7650,"secondsPerPoint":2.823529411764706,"measurementFraction":0.95})"},
      {RunMode::full, RunTier::detailed,
       R"({"totalPoints":30600,"secondsPerPoint":2.823529411764706,"measurementFraction":0.95})"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(json_compact(run_plan_json(run_plan_for(c.mode, c.tier))), c.json);
}

// A NaN fraction goes out as null. The failure payload is a bare JSON string, not an object.
TEST(RunEventPayloads, AreCompactWithKeysInOrder) {
  RecordingShell shell;
  emit_run_stage(shell, "Measuring peak bandwidth", "Qorm is measuring in the background", true);
  emit_run_progress(shell, RunProgress{std::nan(""), "", 2.5});
  emit_run_failed(shell, "The benchmark exited with code 3.");
  const auto events = shell.events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].name, "run:stage");
  EXPECT_EQ(
      json_compact(events[0].payload),
      R"({"text":"Measuring peak bandwidth","detail":"Qorm is measuring in the background","determinate":true})");
  EXPECT_EQ(json_compact(events[1].payload), R"({"fraction":null,"eta":"","secondsPerPoint":2.5})");
  EXPECT_EQ(events[2].name, "run:failed");
  EXPECT_EQ(json_compact(events[2].payload), R"("The benchmark exited with code 3.")");
}

}  // namespace
}  // namespace qorm
