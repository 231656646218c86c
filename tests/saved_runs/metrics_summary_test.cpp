// The metrics summary of a saved run: which measurement folder it takes, peaks and their ties,
// the unloaded latency, the score or the reason for none, its failures and its exact JSON.
#include "metrics/metrics_summary.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "metrics/overall_score.hpp"
#include "saved_runs/run_folders.hpp"

namespace qorm {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;
using testing::write_measurement;
using testing::write_score;
using testing::write_text;

// Checks summarise_run_metrics, which picks one measurement folder under a saved run and reduces
// its memory_curves.csv rows to four things: per-read-ratio peaks, an unloaded latency, a
// theoretical bandwidth, and either a score or the reason there is none. The fixture gives every
// test one fixed run folder inside a fresh TempFolder and summarises it with that TempFolder as
// root, so the reported directory comes out relative and can be compared as a literal string.
// Table-driven tests clear the run folder before each case, because a measurement left from an
// earlier case would change which folder is chosen. The JSON writer, the score-file parser and the
// reason chosen from the rounded theoretical peak are pinned as well.
class MetricsSummaryTest : public ::testing::Test {
 protected:
  // A fixed name, so expected directories can be spelled out in full.
  fs::path run() const { return folder / "measuring_gui_quick_2031-04-05T06-07-08"; }
  // The TempFolder is the root, so directories are reported relative to it.
  Result<MetricsSummary> summarise() const { return summarise_run_metrics(run(), folder.path()); }

  // Built anew for each test, so no test sees another's folders.
  TempFolder folder;
};

TEST_F(MetricsSummaryTest, PeaksWithTiesTakeTheLaterPointAndTheLowerRatio) {
  // Rows by mix in file order; each curve's points go by descending pause.
  write_measurement(run() / "load" / "multisequential",
                    "0,100,10,80\n0,10,20,90\n0,0,20,95\n"  // 20 twice: the later point, 95 ns
                    "100,10,25,70\n100,0,30,75\n"           // 30 at full load
                    "50,0,28,85\n50,10,30,82\n");           // 30 before the last point
  const auto summary = summarise();
  ASSERT_TRUE(summary.ok()) << summary.error();
  // Three distinct read percentages in the rows give three peaks.
  ASSERT_EQ(summary->ratio_peaks.size(), 3u);
  const struct {
    std::int64_t ratio;
    double bandwidth, latency, full_load;
  } expected[] = {{100, 30, 75, 30}, {50, 30, 82, 28}, {0, 20, 95, 20}};
  // Peaks come ordered by descending read percentage: 100, 50, 0. For ratio 0 the bandwidths 10,
  // 20, 20 peak at 20 twice, and the later row's 95 ns wins. The full-load value is each mix's
  // pause-0 row, so ratio 50 reports 28 even though its peak is 30.
  for (size_t i = 0; i < 3; ++i) {
    const RatioPeak& peak = summary->ratio_peaks[i];
    EXPECT_EQ(peak.ratio, expected[i].ratio);
    EXPECT_EQ(peak.bandwidth_gbs, expected[i].bandwidth) << peak.ratio;
    EXPECT_EQ(peak.latency_ns, expected[i].latency) << peak.ratio;
    EXPECT_EQ(peak.full_load_bandwidth_gbs, expected[i].full_load) << peak.ratio;
  }
  // 100 and 50 tie at 30 GB/s: the lower read percentage is the overall peak's mix.
  EXPECT_EQ(summary->peak_bandwidth_gbs, 30.0);
  EXPECT_EQ(summary->peak_bandwidth_ratio, 50);
  // 80/3 is the mean of the three peak bandwidths, (30 + 30 + 20) / 3; the mean of the full-load
  // values would be 78/3.
  EXPECT_DOUBLE_EQ(summary->peak_sustained_gbs, 80.0 / 3.0);
  EXPECT_EQ(summary->ratio_count, 3u);
  // 70 ns is the smallest latency in all seven rows, from ratio 100 at pause 10.
  EXPECT_EQ(summary->unloaded_latency_ns, 70.0);  // no idle folder: the load minimum
  // Relative to the root, joined with forward slashes, and ending at the chosen measurement folder
  // under load.
  EXPECT_EQ(summary->directory, "measuring_gui_quick_2031-04-05T06-07-08/load/multisequential");
  EXPECT_EQ(summary->kernel, "multisequential");
}

TEST_F(MetricsSummaryTest, UnloadedLatencyPrefersAnyPositiveIdleValue) {
  struct Case {
    const char* name;
    void (*idle)(const fs::path& idle);
    double unloaded;
  };
  // Each case starts from the same load measurement, whose minimum is 70 ns. An idle value
  // replaces it whenever one is read, even 95 ns, which is above it. Several idle folders, nested
  // ones included, give their smallest value: 91 out of 95, 91 and 93.
  const Case cases[] = {
      {"no idle folder", [](const fs::path&) {}, 70.0},
      {"idle above the load minimum",
       [](const fs::path& idle) { write_measurement(idle / "random", "100,0,1,95\n"); }, 95.0},
      {"idle below it",
       [](const fs::path& idle) { write_measurement(idle / "random", "100,0,1,40\n"); }, 40.0},
      {"two idle folders: the smallest of both",
       [](const fs::path& idle) {
         write_measurement(idle / "random", "100,0,1,95\n");
         write_measurement(idle / "again" / "random", "100,0,1,91\n100,5,1,93\n");
       },
       91.0},
      {"idle folder without data",
       [](const fs::path& idle) { write_text(idle / "random" / "plotter.txt", "A=1\n"); }, 70.0},
      {"idle folder that is a link",
       [](const fs::path& idle) {
         // The link's target sits beside the run folder and holds 20 ns, lower than every other
         // value, so a result of 70 shows the link was not entered.
         write_measurement(idle.parent_path().parent_path() / "elsewhere" / "random",
                           "100,0,1,20\n");
         fs::create_directories(idle.parent_path());
         fs::create_directory_symlink(idle.parent_path().parent_path() / "elsewhere", idle);
       },
       70.0},
  };
  for (const Case& c : cases) {
    // Both trees go before each case, since a leftover idle folder or link target would leak into
    // the next case's result.
    fs::remove_all(run());
    fs::remove_all(folder / "elsewhere");
    write_measurement(run() / "load" / "multisequential", "100,10,25,70\n100,0,30,75\n");
    c.idle(run() / "idle");
    const auto summary = summarise();
    ASSERT_TRUE(summary.ok()) << c.name << ": " << summary.error();
    EXPECT_EQ(summary->unloaded_latency_ns, c.unloaded) << c.name;
    // Idle measurements never take over the kernel while a load folder has data.
    EXPECT_EQ(summary->kernel, "multisequential") << c.name;
  }
}

TEST_F(MetricsSummaryTest, WithoutALoadFolderTheIdleMeasurementsAreCandidatesToo) {
  // With no load folder, the run folder itself is searched, and idle measurements compete with the
  // rest by name.
  write_measurement(run() / "random", "100,0,30,75\n");
  write_measurement(run() / "idle" / "multisequential", "100,0,2,60\n");
  const auto summary = summarise();
  ASSERT_TRUE(summary.ok()) << summary.error();
  // "multisequential" sorts before "random", wherever it lies.
  EXPECT_EQ(summary->directory, "measuring_gui_quick_2031-04-05T06-07-08/idle/multisequential");
  // The peak comes from the idle folder's single row, 2 GB/s, not from random's 30.
  EXPECT_EQ(summary->peak_bandwidth_gbs, 2.0);
  // 60 ns is idle's value, preferred to random's 75.
  EXPECT_EQ(summary->unloaded_latency_ns, 60.0);
}

TEST_F(MetricsSummaryTest, ScoreOrTheReasonThereIsNone) {
  // Copied into strings so they compare with the cases' optional reasons.
  const std::string unknown = unknown_peak_reason;
  const std::string missing = no_score_reason;
  // A transfer rate too large for a double makes the DRAM arithmetic infinite.
  static const std::string huge_rate =
      "MEM_FREQ=" + std::string(400, '9') + "\nN_CHANNELS=8\nBUS_WIDTH=64\n";
  struct Case {
    const char* settings;
    const char* score_file;  // null: none
    std::optional<double> score;
    std::optional<std::string> reason;
    double theoretical;
  };
  // 204.8 is 3200 × 8 channels × 64 bits ÷ 8 bits per byte ÷ 1000, with "8 x 64" giving count and
  // width. A score file is shown even with no known peak (72.5), and -0.0 reads as 0. With no
  // usable score, the reason depends on the theoretical peak after rounding to a tenth: 0.04
  // rounds to 0.0 and counts as unknown, while 0.05 rounds to 0.1 and counts as known. Score files
  // that are not a non-negative finite top-level number leave no score.
  const Case cases[] = {
      {"MEM_FREQ=3200\nN_CHANNELS=8 x 64\n", nullptr, std::nullopt, missing, 204.8},
      {"MEM_FREQ=3200\nN_CHANNELS=8 x 64\n", R"({"overall_score": 85})", 85.0, std::nullopt, 204.8},
      {"", R"({"overall_score": 72.5, "per_ratio": {}})", 72.5, std::nullopt, 0.0},
      {"", R"({"overall_score": -0.0})", 0.0, std::nullopt, 0.0},
      {"", nullptr, std::nullopt, unknown, 0.0},
      {"NVLINK_BW_GB_S=0.04\n", nullptr, std::nullopt, unknown, 0.0},
      {"NVLINK_BW_GB_S=0.05\n", nullptr, std::nullopt, missing, 0.1},
      // The peak rule reads a link bandwidth that is not a finite number as unknown.
      {"NVLINK_BW_GB_S=inf\n", nullptr, std::nullopt, unknown, 0.0},
      {"NVLINK_BW_GB_S=nan\n", nullptr, std::nullopt, unknown, 0.0},
      {huge_rate.c_str(), nullptr, std::nullopt, unknown, 0.0},
      {"NVLINK_BW_GB_S=450\n", R"({"overall_score": "85"})", std::nullopt, missing, 450.0},
      {"NVLINK_BW_GB_S=450\n", R"({"overall_score": null})", std::nullopt, missing, 450.0},
      {"NVLINK_BW_GB_S=450\n", R"({"overall_score": -1})", std::nullopt, missing, 450.0},
      {"NVLINK_BW_GB_S=450\n", R"({"score": {"overall_score": 85}})", std::nullopt, missing, 450.0},
      {"NVLINK_BW_GB_S=450\n", R"({"overall_score": 85} x)", std::nullopt, missing, 450.0},
      {"NVLINK_BW_GB_S=450\n", R"([85])", std::nullopt, missing, 450.0},
      {"", R"({"overall_score": 1e999})", std::nullopt, unknown, 0.0},
  };
  for (const Case& c : cases) {
    // Each case writes its own measurement directly under the run, so the previous one must go.
    fs::remove_all(run());
    const fs::path measurement = run() / "multisequential";
    write_measurement(measurement, "100,0,30,75\n", c.settings);
    // Without a score file the score stays empty and a reason is set.
    if (c.score_file != nullptr) write_score(measurement, c.score_file);
    const auto summary = summarise();
    ASSERT_TRUE(summary.ok()) << summary.error();
    // Names the failing case by its settings text and score text, with "-" for none.
    const std::string label = std::string(c.settings) + " / " + (c.score_file ? c.score_file : "-");
    EXPECT_EQ(summary->qorm_score, c.score) << label;
    EXPECT_EQ(summary->score_unavailable_reason, c.reason) << label;
    EXPECT_EQ(summary->theoretical_gbs, c.theoretical) << label;
  }
}

TEST(ScoreReasonText, FollowsTheRoundedPeak) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // A theoretical peak that rounds to 0.0, or is not finite, gives the unknown-peak text. 0.049
  // rounds down, while 0.05 rounds up to 0.1 and gives the no-score text.
  EXPECT_STREQ(score_unavailable_text(0.0), unknown_peak_reason);
  EXPECT_STREQ(score_unavailable_text(0.049), unknown_peak_reason);
  EXPECT_STREQ(score_unavailable_text(0.05), no_score_reason);
  EXPECT_STREQ(score_unavailable_text(nan), unknown_peak_reason);
  EXPECT_STREQ(score_unavailable_text(inf), unknown_peak_reason);
  EXPECT_EQ(round_to_tenth(0.05), 0.1);
  // Halves round away from zero on both sides.
  EXPECT_EQ(round_to_tenth(-0.05), -0.1);
  EXPECT_EQ(round_to_tenth(204.84), 204.8);
}

TEST_F(MetricsSummaryTest, FailuresNameTheBaseOrTheReadersProblems) {
  // An empty run folder holds no measurement folder at all, so the error names the run itself.
  fs::create_directories(run());
  auto summary = summarise();
  ASSERT_FALSE(summary.ok());
  EXPECT_EQ(summary.error(), "No Qorm measurement data found under " + run().string());

  // A "load" link is the base, but the search does not enter a base that is a link.
  write_measurement(folder / "target" / "multisequential", "100,0,30,75\n");
  // load points at a real measurement but, being a link, is named as the base and left unsearched.
  fs::create_directory_symlink(folder / "target", run() / "load");
  summary = summarise();
  ASSERT_FALSE(summary.ok());
  EXPECT_EQ(summary.error(), "No Qorm measurement data found under " + (run() / "load").string());
  // Removed so the following steps search the run folder itself.
  fs::remove(run() / "load");

  const std::string no_data =
      ": the raw counter files hold no complete bandwidth/latency pair, and there is no processed "
      "memory_curves.csv either.";
  // A plotter.txt without a processed curves file makes a folder a candidate that cannot be read.
  write_text(run() / "multisequential" / "plotter.txt", "A=1\n");
  summary = summarise();
  ASSERT_FALSE(summary.ok());
  EXPECT_EQ(summary.error(),
            "No measurements could be read from " + (run() / "multisequential").string() + no_data);

  // A second failing folder, whose curves file has no read-percentage column.
  write_text(run() / "random" / "plotter.txt", "A=1\n");
  write_text(run() / "random" / "processed" / "memory_curves.csv", "bandwidth_mean\n");
  summary = summarise();
  ASSERT_FALSE(summary.ok());
  // The message keeps the first failing folder's path and text and adds the second folder's curves
  // problem after a semicolon.
  EXPECT_EQ(summary.error(), "No measurements could be read from " +
                                 (run() / "multisequential").string() + no_data +
                                 "; memory_curves.csv has no read-ratio column");

  // A later folder with data is chosen after the failing ones.
  write_measurement(run() / "zzz", "100,0,30,75\n");
  // "zzz" sorts last, so both failing folders were tried first and passed over.
  summary = summarise();
  ASSERT_TRUE(summary.ok()) << summary.error();
  EXPECT_EQ(summary->kernel, "zzz");
}

TEST_F(MetricsSummaryTest, DirectoryIsRelativeOnlyBelowTheRootAsGiven) {
  write_measurement(run() / "multisequential", "100,0,30,75\n");
  // A trailing "/" or "/." on the root still yields a relative path. Another folder, a root that
  // is only a string prefix ("-longer"), or a relative root gives the absolute path instead.
  const struct {
    fs::path root;
    std::string directory;
  } cases[] = {
      {folder.path(), "measuring_gui_quick_2031-04-05T06-07-08/multisequential"},
      {folder.path() / "", "measuring_gui_quick_2031-04-05T06-07-08/multisequential"},
      {folder.path() / ".", "measuring_gui_quick_2031-04-05T06-07-08/multisequential"},
      {folder / "other", (run() / "multisequential").string()},
      {folder.path().string() + "-longer", (run() / "multisequential").string()},
      {"relative", (run() / "multisequential").string()},
  };
  for (const auto& c : cases) {
    const auto summary = summarise_run_metrics(run(), c.root);
    ASSERT_TRUE(summary.ok());
    EXPECT_EQ(summary->directory, c.directory) << c.root;
  }
  // Through a link to the root, the paths do not share their leading part.
  fs::create_directory_symlink(folder.path(), folder / "link");
  const auto linked = summarise_run_metrics(run(), folder / "link");
  ASSERT_TRUE(linked.ok());
  // No link is resolved, so the run path is not seen as lying under the link and stays absolute.
  EXPECT_EQ(linked->directory, (run() / "multisequential").string());
}

TEST_F(MetricsSummaryTest, AFolderNameThatIsNotUtf8IsShownReplacedAndNamedMeasurement) {
  // The byte 0xFF cannot appear in valid UTF-8.
  write_measurement(run() / "load" / "ab\xff", "100,0,30,75\n");
  const auto summary = summarise();
  ASSERT_TRUE(summary.ok()) << summary.error();
  // A name that is not valid UTF-8 is not used as the kernel; the kernel falls back to
  // "measurement".
  EXPECT_EQ(summary->kernel, "measurement");
  // The bad byte is shown as U+FFFD, encoded EF BF BD.
  EXPECT_EQ(summary->directory, "measuring_gui_quick_2031-04-05T06-07-08/load/ab\xEF\xBF\xBD");
}

TEST_F(MetricsSummaryTest, JsonHasItsKeysInOrderAndEveryFloatWithAFraction) {
  const fs::path measurement = run() / "load" / "multisequential";
  // The rows give 12 GB/s at 80.5 ns (pause 10) and 24 GB/s at 100 ns (pause 0). So the unloaded
  // latency is 80.5 and the peak, sustained and full-load values are all 24.
  write_measurement(measurement, "100,10,12,80.5\n100,0,24,100\n",
                    "CPU_FREQ=3.0\nOTHER=1\nN_CORES=16\nMEM_FREQ=3200\nN_CHANNELS=8 x 64\n"
                    "MEMORY_BINDING=local\nBUS_WIDTH=64\nN_CHANNELS =9\n");
  auto summary = summarise();
  ASSERT_TRUE(summary.ok()) << summary.error();
  // Whole numbers are written with ".0", as in 24.0 and 100.0.
  const std::string head =
      R"({"directory":"measuring_gui_quick_2031-04-05T06-07-08/load/multisequential",)"
      R"("kernel":"multisequential","unloadedLatencyNs":80.5,"peakBandwidthGbs":24.0,)"
      R"("peakBandwidthRatio":100,"peakSustainedGbs":24.0,"ratioPeaks":[{"ratio":100,)"
      R"("bandwidthGbs":24.0,"latencyNs":100.0,"fullLoadBandwidthGbs":24.0}],"ratioCount":1,)"
      R"("theoreticalGbs":204.8,)";
  // The system block holds only known settings, sorted by byte order, so "MEMORY_BINDING" precedes
  // "MEM_FREQ" since 'O' comes before '_'. OTHER is dropped, and the "N_CHANNELS =9" line does not
  // replace "8 x 64".
  const std::string tail =
      R"("curves":[{"ratio":100,"points":[[12.0,80.5],[24.0,100.0]]}],)"
      R"("system":{"BUS_WIDTH":"64","CPU_FREQ":"3.0","MEMORY_BINDING":"local",)"
      R"("MEM_FREQ":"3200","N_CHANNELS":"8 x 64","N_CORES":"16"}})";
  // Without a score file the reason is the no-score text, since 204.8 is a known peak.
  EXPECT_EQ(
      json_compact(metrics_summary_json(*summary)),
      head + R"("qormScore":null,"scoreUnavailableReason":")" + no_score_reason + "\"," + tail);

  // Adding the score file swaps score and reason and leaves every other key unchanged.
  write_score(measurement, R"({"overall_score": 85})");
  summary = summarise();
  ASSERT_TRUE(summary.ok());
  EXPECT_EQ(json_compact(metrics_summary_json(*summary)),
            head + R"("qormScore":85.0,"scoreUnavailableReason":null,)" + tail);
}

TEST(MetricsSummaryJson, WritesNonFiniteValuesAsNull) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Built by hand, so values that no reader would produce can be written.
  MetricsSummary summary;
  summary.directory = "d";
  summary.kernel = "k";
  summary.unloaded_latency_ns = inf;
  summary.peak_bandwidth_gbs = nan;
  summary.peak_bandwidth_ratio = -3;
  summary.peak_sustained_gbs = 1e-7;
  summary.ratio_peaks = {RatioPeak{-3, nan, -inf, 1.5e16}};
  summary.ratio_count = 1;
  summary.theoretical_gbs = nan;
  summary.qorm_score = inf;
  summary.curves = {RatioCurve{-3, {{nan, 2.0}}}};
  // NaN and ±infinity become null wherever a double sits, including inside a point, while 1e-7 and
  // 1.5e16 keep exponent form. The reason is written as set, null here, even though the infinite
  // score itself is written as null.
  EXPECT_EQ(json_compact(metrics_summary_json(summary)),
            R"({"directory":"d","kernel":"k","unloadedLatencyNs":null,"peakBandwidthGbs":null,)"
            R"("peakBandwidthRatio":-3,"peakSustainedGbs":1e-7,"ratioPeaks":[{"ratio":-3,)"
            R"("bandwidthGbs":null,"latencyNs":null,"fullLoadBandwidthGbs":1.5e16}],)"
            R"("ratioCount":1,"theoreticalGbs":null,"qormScore":null,)"
            R"("scoreUnavailableReason":null,"curves":[{"ratio":-3,"points":[[null,2.0]]}],)"
            R"("system":{}})");
}

TEST(OverallScore, ReadsOnlyAFiniteNonNegativeTopLevelNumber) {
  const struct {
    const char* text;
    std::optional<double> score;
  } cases[] = {
      {R"({"overall_score": 85})", 85.0},
      {R"(  {"overall_score": 0.5}  )", 0.5},
      {R"({"overall_score": -0.0})", 0.0},
      {R"({"overall_score": -0.001})", std::nullopt},
      {R"({"overall_score": "85"})", std::nullopt},
      {R"({"overall_score": true})", std::nullopt},
      {R"({"overall_score": 1e400})", std::nullopt},
      {R"({"overall_score": 85}})", std::nullopt},
      {R"({"other": 1})", std::nullopt},
      {"", std::nullopt},
  };
  // Whitespace around the object is accepted. Negative, non-number, overflowing or nested values,
  // trailing text, a missing key and empty text all give no score, while -0.0 gives 0.
  for (const auto& c : cases) EXPECT_EQ(parse_overall_score(c.text), c.score) << c.text;
}

}  // namespace
}  // namespace qorm
