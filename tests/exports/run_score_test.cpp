// The run score: the per-mix arithmetic, the points it keeps and the overall geometric mean.
#include "exports/run_score.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace qorm {
namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

TEST(RunScore, ScoresEveryMixAndTheirGeometricMean) {
  const std::vector<RatioCurve> curves = {
      // Excess 0, 0.5 and 1 over 40 and 30 GB/s of a 100 GB/s peak: area 0.1 + 0.225.
      RatioCurve{100, {{10.0, 100.0}, {50.0, 150.0}, {80.0, 200.0}}},
      // Equal latencies: no area, so the score is the efficiency x 100.
      RatioCurve{0, {{20.0, 90.0}, {40.0, 90.0}}},
      // One usable point: no score for this mix.
      RatioCurve{50, {{30.0, 100.0}, {nan, 100.0}, {40.0, 0.0}, {inf, 120.0}, {-1.0, 130.0}}},
  };
  const auto score = compute_run_score(curves, 100.0);
  ASSERT_TRUE(score.has_value());
  ASSERT_EQ(score->per_ratio.size(), 2u);
  const RatioScore& reads = score->per_ratio.at(100);
  EXPECT_EQ(reads.efficiency, 0.8);
  EXPECT_EQ(reads.area_excess, 0.325);
  EXPECT_EQ(reads.score, 60.3774);  // 60.377358... to four places
  const RatioScore& writes = score->per_ratio.at(0);
  EXPECT_EQ(writes.efficiency, 0.4);
  EXPECT_EQ(writes.area_excess, 0.0);
  EXPECT_EQ(writes.score, 40.0);
  EXPECT_EQ(score->overall_score, 49.1436);  // sqrt(60.3774 x 40), of the rounded scores
  EXPECT_EQ(score->bw_theoretical_gbs, 100.0);
}

TEST(RunScore, SortsByBandwidthKeepingTheOrderOfEqualOnes) {
  // Sorted: (10, 100), (50, 200), (50, 120). The last point gives the efficiency, and the
  // segment between the equal bandwidths adds no area.
  const auto score =
      compute_run_score({RatioCurve{70, {{50.0, 200.0}, {10.0, 100.0}, {50.0, 120.0}}}}, 100.0);
  ASSERT_TRUE(score.has_value());
  const RatioScore& mix = score->per_ratio.at(70);
  EXPECT_EQ(mix.efficiency, 0.5);
  EXPECT_EQ(mix.area_excess, 0.2);
  EXPECT_EQ(mix.score, 41.6667);
  EXPECT_EQ(score->overall_score, 41.6667);
}

TEST(RunScore, CasesWithoutAScore) {
  const struct {
    const char* name;
    std::vector<RatioCurve> curves;
    double peak;
  } cases[] = {
      {"no curves", {}, 100.0},
      {"single points only", {RatioCurve{100, {{10.0, 90.0}}}, RatioCurve{0, {{5.0, 80.0}}}}, 100},
      {"no bandwidth at the heaviest load", {RatioCurve{100, {{0.0, 90.0}, {0.0, 95.0}}}}, 100.0},
      {"a score that overflows", {RatioCurve{100, {{1e300, 90.0}, {1e301, 95.0}}}}, 1e-300},
  };
  for (const auto& c : cases) EXPECT_FALSE(compute_run_score(c.curves, c.peak)) << c.name;
}

TEST(RunScore, ALaterCurveOfTheSameMixWins) {
  const auto score = compute_run_score({RatioCurve{100, {{10.0, 90.0}, {20.0, 90.0}}},
                                        RatioCurve{100, {{10.0, 90.0}, {30.0, 90.0}}}},
                                       100.0);
  ASSERT_TRUE(score.has_value());
  EXPECT_EQ(score->per_ratio.at(100).score, 30.0);
}

// The score file keeps the theoretical peak to four decimals (46.928 is 2933 MT/s x 2 channels x
// 8 bytes), while every efficiency divides by the peak as it is.
TEST(RunScore, KeepsTheTheoreticalPeakToFourDecimals) {
  const struct {
    double peak;
    double kept;
    double efficiency;  // of 20 GB/s at the heaviest load
  } cases[] = {
      {46.928, 46.928, 0.426185},    {46.92816, 46.9282, 0.426183},
      {46.92814, 46.9281, 0.426184}, {2933.01 * 2 * 8 / 1000, 46.9282, 0.426183},
      {0.00004, 0.0, 500000.0},
  };
  for (const auto& c : cases) {
    const auto score = compute_run_score({RatioCurve{100, {{10.0, 90.0}, {20.0, 90.0}}}}, c.peak);
    ASSERT_TRUE(score.has_value()) << c.peak;
    EXPECT_EQ(score->bw_theoretical_gbs, c.kept) << c.peak;
    EXPECT_EQ(score->per_ratio.at(100).efficiency, c.efficiency) << c.peak;
  }
}

TEST(RunScore, RoundsTiesToEven) {
  EXPECT_EQ(round_to_decimals(0.5, 0), 0.0);
  EXPECT_EQ(round_to_decimals(1.5, 0), 2.0);
  EXPECT_EQ(round_to_decimals(2.5, 0), 2.0);
  EXPECT_EQ(round_to_decimals(76.8, 4), 76.8);
  EXPECT_EQ(round_to_decimals(1.23456789, 6), 1.234568);
}

}  // namespace
}  // namespace qorm
