// Curves of a measurement folder from raw files or the processed CSV, and their JSON form.
#include "live/curves_reader.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "common/json.hpp"
#include "curves/measurement_files.hpp"
#include "live/curve_json.hpp"

namespace qorm {
namespace {

using testing::TempFolder;
using testing::write_text;

const std::filesystem::path csv_path = "/runs/m/processed/memory_curves.csv";

// Each case that parses must give the same single curve, ratio 100 with one point (10, 80). The
// columns are found by exact name anywhere in the header, so order, extra columns and an empty
// pause field do not matter. The missing column named is the first in the order read-ratio,
// bandwidth_mean, latency_mean; an empty text has no header at all and so lacks the read-ratio
// column first.
TEST(CurvesCsv, FindsColumnsByNameAndReportsTheFirstMissingOne) {
  struct Case {
    std::string text;
    std::string error;  // empty: parses
  };
  const Case cases[] = {
      {"rd_percentage,pause,bandwidth_mean,latency_mean\n100,0,10,80\n", ""},
      {"latency_mean,x,bandwidth_mean,read_pct_rounded\n80,,10,100\n", ""},
      {"", "memory_curves.csv has no read-ratio column"},
      {"bandwidth_mean,latency_mean\n10,80\n", "memory_curves.csv has no read-ratio column"},
      {"RD_PERCENTAGE,bandwidth_mean,latency_mean\n", "memory_curves.csv has no read-ratio column"},
      {"rd_percentage,latency_mean\n", "memory_curves.csv has no bandwidth_mean column"},
      // No trimming: the blank after the comma hides the column.
      {"rd_percentage, bandwidth_mean,latency_mean\n100,10,80\n",
       "memory_curves.csv has no bandwidth_mean column"},
      {"rd_percentage,bandwidth_mean\n100,10\n", "memory_curves.csv has no latency_mean column"},
      {"rd_percentage,bandwidth_mean,latency_mean \n100,10,80\n",
       "memory_curves.csv has no latency_mean column"},
      {"rd_percentage,bandwidth_mean,latency_mean\r\n100,10,80\r\n", ""},
      {"rd_percentage,bandwidth_mean,latency_mean\n",
       "No usable bandwidth-latency points in /runs/m/processed/memory_curves.csv"},
  };
  for (const Case& c : cases) {
    // Only the file name enters the column errors, while the no-points error quotes the whole path
    // given here.
    const auto curves = parse_curves_csv(c.text, csv_path);
    if (c.error.empty()) {
      ASSERT_TRUE(curves.ok()) << c.text << curves.error();
      // A point pairs bandwidth first and latency second, as the (10, 80) from bandwidth_mean 10
      // and latency_mean 80 shows.
      EXPECT_EQ(*curves, (std::vector<RatioCurve>{{100, {{10.0, 80.0}}}})) << c.text;
    } else {
      ASSERT_FALSE(curves.ok()) << c.text;
      EXPECT_EQ(curves.error(), c.error) << c.text;
    }
  }
}

TEST(CurvesCsv, PrefersTheRoundedRatioColumn) {
  const auto curves = parse_curves_csv(
      "rd_percentage,read_pct_rounded,bandwidth_mean,latency_mean\n12.3,50,10,80\n", csv_path);
  ASSERT_TRUE(curves.ok());
  EXPECT_EQ(*curves, (std::vector<RatioCurve>{{50, {{10.0, 80.0}}}}));
}

// The ratio is rounded half away from zero and must land in 0 to 100. So 49.5 gives 50, -0.4 gives
// 0, and both -0.5 (to -1) and 100.5 (to 101) fall outside. Bandwidth and latency must be finite
// and above zero. A field with blanks or text, or a missing field, makes the row unusable; an
// empty pause and extra trailing fields do not.
TEST(CurvesCsv, RoundsRatiosHalfAwayFromZeroAndKeepsOnlyUsableRows) {
  struct Case {
    std::string row;
    std::optional<int64_t> curve;  // none: the row is skipped
  };
  const Case cases[] = {
      {"100.4,1,10,80", 100},   {"100,1,10,80", 100},
      {"49.5,1,10,80", 50},     {"0.5,1,10,80", 1},
      {"0.49,1,10,80", 0},      {"-0,1,10,80", 0},
      {"1e2,1,10,80", 100},     {"100.6,1,10,80", {}},
      {"-1,1,10,80", {}},       {"-0.4,1,10,80", 0},
      {"-0.5,1,10,80", {}},     {"100.5,1,10,80", {}},
      {"50,1,0,80", {}},        {"50,1,10,0", {}},
      {"50,1,-3,80", {}},       {"50,1,inf,80", {}},
      {"50,1,10,nan", {}},      {"nan,1,10,80", {}},
      {"50,1,abc,80", {}},      {" 50,1,10,80", {}},
      {"50,1,10", {}},          {"", {}},
      {"50,1,1 0,80", {}},      {"50,,10,80", 50},
      {"50,x,10,80,extra", 50},
  };
  for (const Case& c : cases) {
    const auto curves =
        parse_curves_csv("rd_percentage,pause,bandwidth_mean,latency_mean\n" + c.row, csv_path);
    // The row is the file's only data row, so skipping it leaves no points and the whole parse
    // fails rather than giving an empty list.
    if (!c.curve) {
      EXPECT_FALSE(curves.ok()) << c.row;
      continue;
    }
    ASSERT_TRUE(curves.ok()) << c.row;
    ASSERT_EQ(curves->size(), 1u) << c.row;
    EXPECT_EQ(curves->front().ratio, *c.curve) << c.row;
  }
}

TEST(CurvesCsv, OrdersPointsByDescendingPauseStably) {
  const std::string header = "rd_percentage,pause,bandwidth_mean,latency_mean\n";
  // Pauses 10, 0, 5 give 10, 5, 0; a missing or unparsable pause comes first, as does "nan"; a
  // "-nan" has its sign bit set and comes after minus infinity in the total order; equal pauses
  // and rows of a file without a pause column keep their file order.
  const auto curves = parse_curves_csv(header +
                                           "100,10,1,10\n"
                                           "100,0,2,20\n"
                                           "100,5,3,30\n"
                                           "0,5,4,40\n"
                                           "0,-nan,9,90\n"
                                           "0,x,5,50\n"
                                           "0,5,6,60\n"
                                           "0,,7,70\n"
                                           "0,-inf,8,80\n"
                                           "0,NaN,3,33\n",
                                       csv_path);
  ASSERT_TRUE(curves.ok());
  // Rows of ratio 0 come first although a ratio-100 row opens the file, so curves follow ascending
  // ratio. In the ratio-0 curve, the pauses x, empty and NaN lead in their file order, then 5, 5,
  // -inf, and -nan ends it.
  const std::vector<RatioCurve> expected = {
      {0, {{5, 50}, {7, 70}, {3, 33}, {4, 40}, {6, 60}, {8, 80}, {9, 90}}},
      {100, {{1, 10}, {3, 30}, {2, 20}}},
  };
  EXPECT_EQ(*curves, expected);

  // With no pause column every row counts as equal, so 3, 1, 2 stay unsorted by bandwidth.
  const auto unpaused = parse_curves_csv(
      "rd_percentage,bandwidth_mean,latency_mean\n50,3,30\n50,1,10\n50,2,20\n", csv_path);
  ASSERT_TRUE(unpaused.ok());
  EXPECT_EQ(*unpaused, (std::vector<RatioCurve>{{50, {{3, 30}, {1, 10}, {2, 20}}}}));
}

// The raw pair counts 600,000,000 + 400,000,000 = 1e9 transfers of 64 bytes in one second, 64e9
// bytes per second, which comes out as bandwidth 64.0. The 100 of the middle "100_5" becomes the
// ratio, and the CSV row (0, 1, 1) is never used.
TEST(RunCurves, RawPointsWinOverTheCsvFile) {
  TempFolder folder;
  testing::write_pair(folder.path(), "100_5",
                      testing::bandwidth_block("600,000,000", "400,000,000"),
                      testing::latency_block("100"));
  write_text(folder.path() / "processed" / "memory_curves.csv",
             "rd_percentage,pause,bandwidth_mean,latency_mean\n0,1,1,1\n");
  const auto curves = read_run_curves(folder.path());
  ASSERT_TRUE(curves.ok());
  EXPECT_EQ(*curves, (std::vector<RatioCurve>{{100, {{64.0, 100.0}}}}));
}

TEST(RunCurves, FallsBackToTheCsvFileAndNamesWhatIsMissing) {
  TempFolder folder;
  // Raw files without a complete pair do not count as an error by themselves.
  write_text(folder.path() / "lat" / "lat_100_5.txt", testing::latency_block("100"));
  // Only a latency file exists and no CSV yet, so the error names both sources.
  const auto missing = read_run_curves(folder.path());
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "No measurements could be read from " + folder.path().string() +
                                 ": the raw counter files hold no complete bandwidth/latency "
                                 "pair, and there is no processed memory_curves.csv either.");

  const auto csv = folder.path() / "processed" / "memory_curves.csv";
  write_text(csv, "rd_percentage,pause,bandwidth_mean,latency_mean\n0,1,2.5,90\n");
  const auto curves = read_run_curves(folder.path());
  ASSERT_TRUE(curves.ok());
  EXPECT_EQ(*curves, (std::vector<RatioCurve>{{0, {{2.5, 90.0}}}}));

  // A CSV whose only row has zero bandwidth is found but yields nothing, so the error quotes its
  // full path instead of the fallback text.
  write_text(csv, "rd_percentage,pause,bandwidth_mean,latency_mean\n0,1,0,90\n");
  EXPECT_EQ(read_run_curves(folder.path()).error(),
            "No usable bandwidth-latency points in " + csv.string());

  // A CSV file that is not UTF-8 cannot be read as text.
  write_text(csv, "rd_percentage,pause,bandwidth_mean,latency_mean\n0,1,2.5,90\xff\n");
  // The trailing 0xFF makes the CSV unreadable as text, which gives the same error as a missing
  // file.
  EXPECT_TRUE(read_run_curves(folder.path()).error().starts_with("No measurements could be read"));
}

// The curves member is added after any members the object already holds, like "directory" here.
// Each point is a [bandwidth, latency] pair in the shortest round-trip form, so 80.0 keeps its
// fraction, 0.1 + 0.2 shows all its digits and NaN or infinity becomes null. A negative ratio is
// written unchanged, and an empty list gives an empty array.
TEST(CurveJson, WritesOneCompactMemberWithShortestNumbers) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    Json object;
    std::vector<RatioCurve> curves;
    std::string json;
  };
  const Case cases[] = {
      {Json::object(),
       {{0, {{1.5, 80.0}}}, {100, {{2.0, 90.25}, {0.1 + 0.2, 1e-7}}}},
       R"({"curves":[{"ratio":0,"points":[[1.5,80.0]]},)"
       R"({"ratio":100,"points":[[2.0,90.25],[0.30000000000000004,1e-7]]}]})"},
      {Json::object(), {}, R"({"curves":[]})"},
      {Json{{"directory", "m"}},
       {{-5, {{std::nan(""), inf}}}, {50, {}}},
       R"({"directory":"m","curves":[{"ratio":-5,"points":[[null,null]]},)"
       R"({"ratio":50,"points":[]}]})"},
  };
  for (const Case& c : cases) {
    // The cases are const and write_curves_json changes the object it is given, so each case works
    // on a copy.
    Json object = c.object;
    write_curves_json(object, c.curves);
    EXPECT_EQ(json_compact(object), c.json);
  }
}

}  // namespace
}  // namespace qorm
