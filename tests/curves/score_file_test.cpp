// The exact bytes of the score file.
#include "metrics/score_file.hpp"

#include <cmath>

#include <gtest/gtest.h>

#include "common/json.hpp"

namespace qorm {
namespace {

// Keys are ordered as numbers (-5, 0, 50, 100), not as strings, where "100" would come before
// "50". Whole values are written with a fraction, as 1.0 and 72.0. 1e-7, 1e-6 and 1.5e16 are
// written in exponent form, while 0.000012 stays plain.
TEST(ScoreFile, GoldenBytes) {
  ScoreReport report;
  // Inserted out of order: the file lists the mixes by numeric value, 100 after 50.
  report.per_ratio[100] = {0.912345, 0.000001, 85.0};
  report.per_ratio[0] = {0.5, 0.25, 40.1234};
  report.per_ratio[50] = {0.000012, 12.5, 1.5e16};
  report.per_ratio[-5] = {1.0, 0.0, 1e-7};
  report.overall_score = 72.0;
  report.bw_theoretical_gbs = 204.8;
  EXPECT_EQ(write_score_json(report),
            "{\n"
            "  \"per_ratio\": {\n"
            "    \"-5\": {\n"
            "      \"efficiency\": 1.0,\n"
            "      \"area_excess\": 0.0,\n"
            "      \"score\": 1e-7\n"
            "    },\n"
            "    \"0\": {\n"
            "      \"efficiency\": 0.5,\n"
            "      \"area_excess\": 0.25,\n"
            "      \"score\": 40.1234\n"
            "    },\n"
            "    \"50\": {\n"
            "      \"efficiency\": 0.000012,\n"
            "      \"area_excess\": 12.5,\n"
            "      \"score\": 1.5e16\n"
            "    },\n"
            "    \"100\": {\n"
            "      \"efficiency\": 0.912345,\n"
            "      \"area_excess\": 1e-6,\n"
            "      \"score\": 85.0\n"
            "    }\n"
            "  },\n"
            "  \"overall_score\": 72.0,\n"
            "  \"bw_theoretical_gbs\": 204.8\n"
            "}");
}

// An empty per_ratio map is written as {} on its own line. NaN and negative infinity, which JSON
// cannot hold, become null.
TEST(ScoreFile, EmptyMixesAndValuesThatAreNotFinite) {
  ScoreReport report;
  report.overall_score = std::nan("");
  report.bw_theoretical_gbs = -HUGE_VAL;
  const std::string text = write_score_json(report);
  EXPECT_EQ(text,
            "{\n"
            "  \"per_ratio\": {},\n"
            "  \"overall_score\": null,\n"
            "  \"bw_theoretical_gbs\": null\n"
            "}");
  // A reader then finds no number under "overall_score".
  const auto parsed = parse_json(text);
  ASSERT_TRUE(parsed.has_value());
  EXPECT_FALSE((*parsed)["overall_score"].is_number());
}

// Each value must survive writing and parsing bit for bit, including 1/3 and 9.999999999999998e15,
// which need 16 significant digits to read back exactly.
TEST(ScoreFile, EveryNumberReadsBackUnchanged) {
  const double values[] = {0.1, 1.0 / 3.0, 99999.9999, 1e-5, 9.999999999999998e15, 123456.789012};
  for (const double value : values) {
    ScoreReport report;
    report.per_ratio[1] = {value, value, value};
    report.overall_score = value;
    report.bw_theoretical_gbs = value;
    const auto parsed = parse_json(write_score_json(report));
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ((*parsed)["overall_score"].get<double>(), value);
    EXPECT_EQ((*parsed)["per_ratio"]["1"]["area_excess"].get<double>(), value);
  }
}

}  // namespace
}  // namespace qorm
