// The quick run's rules: when a mix is finished or given up, the pauses, the estimate and the
// bandwidth readings.
#include <gtest/gtest.h>

#include <cmath>

#include "runner/quick_run.hpp"
#include "support/temp_folder.hpp"

namespace qorm {
namespace {

using testing::TempFolder;
using testing::write_text;

// Applies the readings of the six initial pauses, finishing allowed only at the last.
RatioProbe after_peak_sweep(const std::vector<std::optional<double>>& readings) {
  RatioProbe probe;
  for (size_t index = 0; index < readings.size(); ++index) {
    update_probe(probe, readings[index], index + 1 == readings.size());
  }
  return probe;
}

TEST(QuickProbe, FinishesGivesUpOrGoesOn) {
  const auto settled = after_peak_sweep({50.0, 50.5, 50.2, 49.0, 48.0, 47.0});
  EXPECT_TRUE(settled.done);
  EXPECT_EQ(settled.probes, 6u);
  EXPECT_EQ(settled.since, 5u);
  EXPECT_EQ(settled.best, 50.5);

  const auto climbing = after_peak_sweep({10.0, 11.0, 12.0, 13.0, 14.0, 15.0});
  EXPECT_FALSE(climbing.done);
  EXPECT_EQ(climbing.since, 0u);
  EXPECT_EQ(climbing.reference, 15.0);

  const auto too_few = after_peak_sweep({std::nullopt, std::nullopt, 20.0, 20.0, 20.0, 20.0});
  EXPECT_FALSE(too_few.done);
  EXPECT_EQ(too_few.probes, 4u);
  EXPECT_EQ(too_few.unreadable, 0u);

  const auto given_up = after_peak_sweep({20.0, 21.0, 22.0, 23.0, std::nullopt, std::nullopt});
  EXPECT_TRUE(given_up.done);

  // Rises of at most 2 % count as flat.
  RatioProbe flat;
  for (double reading : {10.0, 10.1, 10.15, 10.19, 10.05}) update_probe(flat, reading, true);
  EXPECT_TRUE(flat.done);
  EXPECT_EQ(flat.reference, 10.0);
  // A rise above 2 % is a new reference.
  RatioProbe rising;
  for (double reading : {10.0, 10.21}) update_probe(rising, reading, true);
  EXPECT_EQ(rising.reference, 10.21);
  EXPECT_EQ(rising.since, 0u);

  // Five probes and three flat ones after the last rise finish a mix; two flat ones do not.
  const struct {
    std::vector<std::optional<double>> readings;
    bool done;
    unsigned since;
  } flat_runs[] = {
      {{8.0, 9.0, 10.0, 10.0, 10.0, 10.0}, true, 3},
      {{8.0, 9.0, 10.0, 11.0, 11.0, 11.0}, false, 2},
      {{10.0, 10.0, 10.0, 10.0}, false, 3},
      {{10.0, 10.0, 10.0, 10.0, 10.0}, true, 4},
  };
  for (const auto& run : flat_runs) {
    const auto probe = after_peak_sweep(run.readings);
    EXPECT_EQ(probe.done, run.done) << run.readings.size() << " readings, " << run.since;
    EXPECT_EQ(probe.since, run.since);
  }

  RatioProbe nan;
  update_probe(nan, std::nan(""), true);
  update_probe(nan, 5.0, true);
  EXPECT_EQ(nan.best, 5.0);
}

TEST(QuickPauses, GrowByAtLeastTwoAndSeventyPercent) {
  std::vector<std::uint64_t> pauses = {34};
  while (pauses.size() < 18) pauses.push_back(next_extra_pause(pauses.back()));
  EXPECT_EQ(std::vector<std::uint64_t>(pauses.begin(), pauses.begin() + 8),
            (std::vector<std::uint64_t>{34, 58, 99, 169, 288, 490, 833, 1417}));
  EXPECT_EQ(pauses.back(), 285782u);
  EXPECT_EQ(next_extra_pause(0), 2u);
  EXPECT_EQ(next_extra_pause(2), 4u);
}

TEST(QuickEstimate, FollowsTheConfidence) {
  auto probes = new_quick_probes();
  EXPECT_EQ(probes[0].ratio, 100u);
  EXPECT_EQ(probes[2].ratio, 0u);
  // Nothing known: the confidence is n / (n + 12) = 1/3 after six pauses.
  EXPECT_DOUBLE_EQ(quick_run_confidence(probes, 6), 1.0 / 3.0);
  EXPECT_EQ(quick_run_estimate(probes, 6, 30.0), "1m 0s");
  for (auto& probe : probes) probe.done = true;
  EXPECT_DOUBLE_EQ(quick_run_confidence(probes, 6), 1.0);
  EXPECT_EQ(quick_run_estimate(probes, 6, 30.0), "0s");
  EXPECT_EQ(format_estimate(59.5), "1m 0s");
  EXPECT_EQ(format_estimate(59.4), "59s");
  EXPECT_EQ(format_estimate(-3.0), "0s");
  EXPECT_EQ(format_estimate(3725.0), "62m 5s");
}

TEST(QuickBandwidth, ReadsMaxBandwidthLines) {
  EXPECT_EQ(parse_max_bw_achieved({"Max BW Achieved: 7.5 GB/s", "noise",
                                   "x Max BW Achieved:12.25GB/s Max BW Achieved: 99",
                                   "Max BW Achieved: fast", "Max BW Achieved: 3"}),
            7.5);  // "12.25GB/s" is no number, and 99 follows a second marker
  EXPECT_FALSE(parse_max_bw_achieved({"nothing here"}).has_value());
  EXPECT_EQ(parse_max_bw_achieved({"Max BW Achieved: nan", "Max BW Achieved: 4"}), 4.0);
}

TEST(QuickBandwidth, ReadsTheFirstMeasurementFolderThatHasTheFile) {
  TempFolder temp;
  const auto run = temp.path();
  const std::string block =
      "   1,000,000      uncore_imc/cas_count_read/\n"
      "     500,000      uncore_imc/cas_count_write/\n"
      "   1.000000000 seconds time elapsed\n";
  write_text(run / "load" / "random" / "plotter.txt", "CACHE_LINE_SIZE=64\n");
  write_text(run / "load" / "random" / "bw" / "bw_100_3.txt", block + block);
  write_text(run / "load" / "multisequential" / "plotter.txt", "CACHE_LINE_SIZE=128\n");
  write_text(run / "load" / "multisequential" / "bw" / "bw_100_5.txt", block);

  // multisequential sorts first; it has no file for pause 3, so random's is used.
  EXPECT_DOUBLE_EQ(*read_load_level_bandwidth({}, run, 100, 3, false), 0.096);
  EXPECT_DOUBLE_EQ(*read_load_level_bandwidth({}, run, 100, 5, false), 0.192);
  EXPECT_FALSE(read_load_level_bandwidth({"Max BW Achieved: 9"}, run, 50, 3, false).has_value());
  EXPECT_EQ(read_load_level_bandwidth({"Max BW Achieved: 9"}, run, 50, 3, true), 9.0);
}

}  // namespace
}  // namespace qorm
