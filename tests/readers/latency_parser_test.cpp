// Latency files: statistic blocks, counter blocks with clock and translation corrections.
#include "live/latency_parser.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qorm {
namespace {

// Each copy of this header line starts a new block. Any text before the first header belongs to no
// block.
constexpr std::string_view header = " Performance counter stats for 'ptr_chase':\n\n";

struct ValueCase {
  std::string line;
  std::optional<double> expected;
};

// A token counts only if it parses as a number once every comma is removed. "1,5" gives 15, so a
// comma is never a decimal point. No-break space, em space and vertical tab all separate tokens.
// "label:85.3" gives nothing because a colon does not split a token.
TEST(CounterValue, FirstTokenThatParsesWithoutCommas) {
  const ValueCase cases[] = {
      {"     1,234,567      mem_load_retired.l3_miss:u", 1234567.0},
      {"iqr_mean_ns: 85.3", 85.3},
      {"   <not counted>      r2d:u", std::nullopt},
      {"   <not counted>      r2d:u  7", 7.0},
      {"1,5 things", 15.0},
      {"\xC2\xA0"
       "42\xE2\x80\x83ns",
       42.0},
      {"\x0B"
       "12\x0B",
       12.0},
      {"label:85.3", std::nullopt},
      {"", std::nullopt},
      {"-3.5e2 x", -350.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("line: \"" + c.line + "\"");
    EXPECT_EQ(parse_counter_value(c.line), c.expected);
  }
}

struct LatencyCase {
  std::string name;
  std::string text;
  PlotterSettings settings;
  std::vector<double> expected;
};

// Each call yields one complete block, so joining two results gives two blocks in order.
std::string block(std::string_view body) {
  return std::string(header) + std::string(body);
}

// iqr_mean_ns wins over mean_ns. A later iqr line without a number clears the stored iqr, so
// mean_ns is used. An iqr that is present but 0 drops the block without falling back to the mean.
// Values that are zero, negative, infinite or out of range give no result, and labels must match
// case exactly.
TEST(LatencyText, StatisticBlocks) {
  const LatencyCase cases[] = {
      {"no header, no block", "iqr_mean_ns: 80\n", {}, {}},
      {"iqr preferred over mean", block("mean_ns: 90\niqr_mean_ns: 80.5\n"), {}, {80.5}},
      {"a later iqr line without a number clears it",
       block("iqr_mean_ns: 80.5\nmean_ns: 90\niqr_mean_ns: n/a\n"),
       {},
       {90.0}},
      {"...and nothing without a mean", block("iqr_mean_ns: 80.5\niqr_mean_ns: n/a\n"), {}, {}},
      {"unusable iqr does not fall back", block("iqr_mean_ns: 0\nmean_ns: 90\n"), {}, {}},
      {"mean line naming cycles ignored", block("mean_ns: 90\nmean_ns_cycles: 5\n"), {}, {90.0}},
      {"last mean line decides", block("mean_ns: 90\nmean_ns: 95\n"), {}, {95.0}},
      {"case-sensitive labels", block("MEAN_NS: 90\nmean_ns: 91\n"), {}, {91.0}},
      {"two blocks in order",
       block("iqr_mean_ns: 100\n") + block("iqr_mean_ns: 120\r\n"),
       {},
       {100.0, 120.0}},
      {"text before the first header discarded",
       "iqr_mean_ns: 1\n" + block("mean_ns: 2\n"),
       {},
       {2.0}},
      {"infinite or overflowing value dropped",
       block("iqr_mean_ns: inf\n") + block("iqr_mean_ns: 1e400\n") + block("mean_ns: nan\n"),
       {},
       {}},
      {"negative value dropped", block("iqr_mean_ns: -5\n"), {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_latency_text(c.text, c.settings), c.expected);
  }
}

// A counter block in the layout of the performance-counter tool.
std::string counters(std::string_view lines) {
  return block(lines);
}

// Worked example with three_ghz_second: 3e9 cycles in 1 s is a measured 3 GHz clock. 1 s over 1e7
// accesses is 100 ns. A configured 2 GHz clock turns the same cycles into 1.5 s of busy time, so
// the result becomes 150 ns. With only elapsed time, 0.5 s over 1e6 accesses gives 500 ns.
TEST(LatencyText, CounterBlocks) {
  const std::string three_ghz_second =
      "     3,000,000,000      cycles:u\n"
      "        10,000,000      mem_accesses:u\n"
      "       1.000000000 seconds time elapsed\n";
  // Thread CPU time case: 2e9 cycles in 1 s sets a 2 GHz clock and 1 s of busy time, and the 9 s
  // elapsed is ignored. The first event is r1234, which costs 2e6 cycles / 2 GHz = 1e6 ns. Its 1e6
  // second events cost 10 ns each, another 1e7 ns. That leaves (1e9 - 1.1e7) / 1e7 = 98.9 ns.
  const LatencyCase cases[] = {
      {"elapsed time only",
       counters("  1,000,000  accesses\n  0.5 seconds time elapsed\n"),
       {},
       {500.0}},
      {"measured clock accepted", counters(three_ghz_second), {}, {100.0}},
      {"measured clock below 0.7 x base: configured clock",
       counters(three_ghz_second),
       {{"CPU_BASE_FREQ", "4.5"}, {"CPU_FREQ", "2.0"}},
       {150.0}},
      {"measured clock above 1.1 x max: first positive configured clock",
       counters(three_ghz_second),
       {{"CPU_MAX_FREQ", "2"}},
       {150.0}},
      {"measured clock within bounds",
       counters(three_ghz_second),
       {{"CPU_FREQ", "2.0"}, {"CPU_MAX_FREQ", "3.0"}},
       {100.0}},
      {"instructions line is not a cycles line",
       counters("  9,000  instructions per cycles\n  1,000,000  accesses\n"
                "  0.5 seconds time elapsed\n"),
       {},
       {500.0}},
      {"thread CPU time sets the clock and the busy time",
       counters("  2,000,000,000 cycles\n  10,000,000 accesses\n"
                "  1.0 seconds thread cpu time\n  9.0 seconds time elapsed\n"
                "  2,000,000  r1234:u\n  1,000,000  r5678:u\n"),
       {},
       {98.9}},
      {"thread CPU time of 0 wins over elapsed time",
       counters("  10,000,000 accesses\n  0 seconds thread cpu time\n  1 seconds time elapsed\n"),
       {},
       {}},
      {"no accesses", counters("  1 seconds time elapsed\n"), {}, {}},
      {"zero accesses", counters("  0 accesses\n  1 seconds time elapsed\n"), {}, {}},
      {"no time", counters("  10 accesses\n"), {}, {}},
      {"last matching line decides, even without a number",
       counters("  10 accesses\n  <not counted> accesses\n  1 seconds time elapsed\n"),
       {},
       {}},
      {"upper-case labels match",
       counters("  1,000,000 ACCESSES\n  0.5 Seconds Time Elapsed\n"),
       {},
       {500.0}},
      {"overflowing latency dropped",
       counters("  1e-300 accesses\n  1e300 seconds time elapsed\n"),
       {},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<double> got = parse_latency_text(c.text, c.settings);
    ASSERT_EQ(got.size(), c.expected.size());
    // A tolerance is used because the results come from divisions and subtractions in floating
    // point.
    for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], c.expected[i], 1e-9);
  }
}

struct OverheadCase {
  std::string name;
  std::string events;
  PlotterSettings settings;
  std::optional<double> overhead_ns;  // none: the block yields nothing
};

// In each case the overhead is subtracted from the 1e9 ns of busy time. r2d: 1,000 walks at 20 ns
// plus (4,000 - 1,000) extra misses at 5 ns gives 35,000 ns. rf045 charges all 4,000 second
// events, giving 40,000 ns. With no TLB_NS setting, the cases expect 10 ns per second event.
TEST(LatencyText, TranslationOverheadByFirstEvent) {
  // 3 GHz measured over 1 s: 1e9 ns busy over 1e7 accesses before the overhead.
  const std::string base =
      "  3,000,000,000 cycles\n  10,000,000 accesses\n  1 seconds time elapsed\n";
  // The last case shows the limit: 3e8 second events at 5 ns is about 1.5e9 ns. That is more than
  // the 1e9 ns of busy time, so the block yields nothing.
  const OverheadCase cases[] = {
      {"r2d: page walks plus extra TLB misses",
       "  1,000 r2d:u\n  4,000 r99:u\n",
       {{"PAGE_WALK_LAT_NS", "20"}, {"TLB_NS", "5"}},
       35000.0},
      {"r34 with fewer second events: no TLB part",
       "  1,000 r34\n  400 r99\n",
       {{"PAGE_WALK_LAT_NS", "20"}},
       20000.0},
      {"rf045: page walks plus all second events",
       "  1,000 rf045:u\n  4,000 r99:u\n",
       {{"PAGE_WALK_LAT_NS", "20"}, {"TLB_NS", "5"}},
       40000.0},
      {"other name: cycles at the clock plus TLB",
       "  3,000 r1a2b\n  100 r99\n",
       {},
       3000.0 / 3.0 + 100 * 10.0},
      {"no events", "", {}, 0.0},
      {"one event: c1 is 0", "  3,000 rc0\n", {}, 1000.0},
      {"only the first two events count",
       "  3,000 rc0\n  100 r99\n  5,000,000 r77\n",
       {},
       1000.0 + 100 * 10.0},
      {"r2d:u:u is r2d", "  1,000 r2d:u:u\n  1,000 r99\n", {{"PAGE_WALK_LAT_NS", "20"}}, 20000.0},
      {"R2D is not an event",
       "  1,000 R2D\n  1,000 r99\n",
       {{"PAGE_WALK_LAT_NS", "20"}},
       1000.0 / 3.0},
      {"event without a number is not recorded", "  <not counted> r2d\n  600 r99\n", {}, 200.0},
      {"r alone or with other letters is not an event", "  5 r\n  5 rxyz\n  300 r9\n", {}, 100.0},
      {"negative page walk cost counts as 0, negative TLB cost is kept",
       "  1,000 rf045\n  10 r9\n",
       {{"PAGE_WALK_LAT_NS", "-20"}, {"TLB_NS", "-5"}},
       -50.0},
      {"page walk cost that is not a number counts as 0",
       "  1,000 rf045\n",
       {{"PAGE_WALK_LAT_NS", "nan"}},
       0.0},
      {"overhead above the busy time", "  1 r2d\n  3e8 r9\n", {{"TLB_NS", "5"}}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<double> got = parse_latency_text(counters(base + c.events), c.settings);
    // An empty optional means the whole block must yield no latency at all.
    if (!c.overhead_ns) {
      EXPECT_TRUE(got.empty());
      continue;
    }
    ASSERT_EQ(got.size(), 1u);
    // The expected latency is the busy time minus the case's overhead, divided by the 1e7 accesses
    // from base.
    EXPECT_NEAR(got[0], (1e9 - *c.overhead_ns) / 1e7, 1e-9);
  }
}

// The block helper takes a body with no header line and still gives the 500 ns that the file
// parser gives for the same counters.
TEST(LatencyText, BlockHelperMatchesFileParser) {
  const std::string body = "  1,000,000 accesses\n  0.5 seconds time elapsed\n";
  EXPECT_EQ(counter_block_latency_ns(body, {}), 500.0);
  EXPECT_EQ(counter_block_latency_ns("", {}), std::nullopt);
}

}  // namespace
}  // namespace qorm
