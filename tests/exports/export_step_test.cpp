// The export step over small measurement folders: the files it writes, their contents, the score
// file only for full runs with a known peak and never over an existing one, and its stops.
#include "exports/export_step.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "curves/measurement_files.hpp"
#include "exports/curves_csv.hpp"
#include "exports/export_descriptor.hpp"
#include "support/temp_folder.hpp"

namespace qorm {
namespace {

namespace fs = std::filesystem;
using testing::bandwidth_block;
using testing::latency_block;
using testing::read_text;
using testing::TempFolder;
using testing::write_pair;
using testing::write_text;

// A deadline far enough away that only a cancel flag or a failure ends these exports early.
constexpr auto budget = std::chrono::seconds(60);
const char* const known_peak = "MEM_FREQ=4800\nN_CHANNELS=2 x 64\n";  // 76.8 GB/s

// A measurement folder with four points: 96 GB/s or 0.000064 GB/s, and the given latencies.
void write_measurement_folder(const fs::path& folder, std::string_view plotter) {
  write_text(folder / "plotter.txt", plotter);
  // The same counts halved compared with the 100_0 pair, so the CSV below expects 48 where that
  // pair gives 96.
  write_pair(folder, "100_10", bandwidth_block("500,000,000", "250,000,000"),
             latency_block("90.5"));
  write_pair(folder, "100_0", bandwidth_block("1,000,000,000", "500,000,000"),
             latency_block("180"));
  write_pair(folder, "50_0", bandwidth_block("1,000", "0"), latency_block("120.25"));
  // A negative read percentage is kept as it is, and it sorts first in the CSV.
  write_pair(folder, "-5_7", bandwidth_block("1,000,000,000", "500,000,000"),
             latency_block("12.5"));
}

// Names starting with ".qorm-write-" are the atomic writer's temporary files; an empty result
// shows that none was left behind.
std::vector<std::string> leftovers(const fs::path& folder) {
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const auto name = entry.path().filename().string();
    if (name.starts_with(".qorm-write-")) found.push_back(name);
  }
  return found;
}

TEST(ExportStep, WritesTheCsvTheReportAndTheDescriptor) {
  TempFolder run;
  const auto folder = run / "multisequential";
  write_measurement_folder(folder, known_peak);
  std::atomic<bool> cancel{false};
  // The second argument is false, which makes this a quick run: the descriptor says "fullSweep":
  // false, and no score file is written.
  EXPECT_EQ(export_run_results(cancel, false, run.path(), budget), ExportEnd::finished);

  // Rows are ordered by read percentage and then by pause, so 100,0 comes before 100,10. Each
  // number is printed in its shortest form.
  EXPECT_EQ(read_text(folder / "processed" / "memory_curves.csv"),
            "rd_percentage,pause,bandwidth_mean,latency_mean\n"
            "-5,7,96,12.5\n"
            "50,0,0.000064,120.25\n"
            "100,0,96,180\n"
            "100,10,48,90.5\n");
  // "points" counts all four rows, while the keys come out in alphabetical order with two-space
  // indentation and no newline at the end.
  EXPECT_EQ(read_text(folder / "processed" / "gui-export.json"),
            "{\n"
            "  \"formatVersion\": 1,\n"
            "  \"fullSweep\": false,\n"
            "  \"generator\": \"Qorm GUI native\",\n"
            "  \"guiVersion\": \"1.0.0-beta\",\n"
            "  \"points\": 4,\n"
            "  \"scoreAlgorithm\": \"bandwidth-sorted trapezoidal excess area; equal-weight "
            "geometric mean\",\n"
            "  \"smoothing\": false\n"
            "}");
  const std::string pdf = read_text(folder / "processed" / "memory_curves.pdf");
  EXPECT_TRUE(pdf.starts_with("%PDF-1.7\n"));
  // Four points but only three distinct read percentages (-5, 50 and 100), hence three mixes.
  EXPECT_NE(pdf.find("(3 read/write mixes   |   Measured bandwidth and latency) Tj"),
            std::string::npos);
  // A quick run gets no score file, even with a known peak.
  EXPECT_FALSE(fs::exists(folder / "processed" / "qorm_score.json"));
  EXPECT_TRUE(leftovers(folder / "processed").empty());
  // Every file went through the atomic writer: mode 0600.
  for (const char* name : {"memory_curves.csv", "memory_curves.pdf", "gui-export.json"}) {
    EXPECT_EQ(fs::status(folder / "processed" / name).permissions(),
              fs::perms::owner_read | fs::perms::owner_write)
        << name;
  }
}

TEST(ExportStep, CsvNumbers) {
  const struct {
    double value;
    const char* text;
  } cases[] = {{12.0, "12"},
               {12.5, "12.5"},
               {0.0001, "0.0001"},
               {1e-7, "0.0000001"},
               {1e17, "100000000000000000"},
               {0.1 + 0.2, "0.30000000000000004"}};
  // Numbers are written without an exponent even at 1e-7 and 1e17, and with as many digits as are
  // needed to give back the same double, as in 0.30000000000000004.
  for (const auto& c : cases) EXPECT_EQ(csv_number(c.value), c.text);
}

TEST(ExportStep, ScoreFileOnlyForFullRunsWithAKnownPeakAndNeverOverAnother) {
  const struct {
    const char* name;
    bool full_run;
    const char* plotter;
    // A null pointer writes no earlier file; an empty string still writes one, and that file must
    // be kept untouched.
    const char* existing;  // content of an earlier score file, or null
    bool score_written;
  } cases[] = {
      {"full run, known peak", true, known_peak, nullptr, true},
      {"quick run, known peak", false, known_peak, nullptr, false},
      {"full run, unknown peak", true, "MEM_FREQ=4800\n", nullptr, false},
      {"full run, the benchmark's own file", true, known_peak, "{\"overall_score\": 7.5}", false},
      {"full run, an empty file", true, known_peak, "", false},
  };
  for (const auto& c : cases) {
    TempFolder run;
    const auto folder = run / "multisequential";
    write_measurement_folder(folder, c.plotter);
    const auto score_path = folder / "processed" / "qorm_score.json";
    if (c.existing != nullptr) write_text(score_path, c.existing);
    std::atomic<bool> cancel{false};
    // Each case ends as finished, even when no score file is written.
    EXPECT_EQ(export_run_results(cancel, c.full_run, run.path(), budget), ExportEnd::finished);
    const std::string score = read_text(score_path);
    if (c.score_written) {
      // Only the 100 % mix has two points to score.
      EXPECT_TRUE(score.starts_with("{\n  \"per_ratio\": {\n    \"100\": {")) << c.name << score;
      // The 76.8 comes from known_peak; the case with only MEM_FREQ has no known peak and gets no
      // score file.
      EXPECT_TRUE(score.ends_with("  \"bw_theoretical_gbs\": 76.8\n}")) << c.name << score;
      // The report shows a score line only when a score was computed.
      EXPECT_NE(read_text(folder / "processed" / "memory_curves.pdf").find("(Qorm Score: "),
                std::string::npos);
    } else if (c.existing != nullptr) {
      EXPECT_EQ(score, c.existing) << c.name;
    } else {
      EXPECT_FALSE(fs::exists(score_path)) << c.name;
    }
    // The report and the descriptor are written in every case.
    EXPECT_TRUE(fs::exists(folder / "processed" / "memory_curves.pdf")) << c.name;
    EXPECT_NE(read_text(folder / "processed" / "gui-export.json")
                  .find(c.full_run ? "\"fullSweep\": true" : "\"fullSweep\": false"),
              std::string::npos)
        << c.name;
  }
}

TEST(ExportStep, ALinkNamedLikeTheScoreFileStaysALink) {
  TempFolder run;
  const auto folder = run / "multisequential";
  write_measurement_folder(folder, known_peak);
  fs::create_directories(folder / "processed");
  // The link points at a file that does not exist; the export must neither replace the link nor
  // create its target, and it still writes the other files.
  fs::create_symlink(run / "elsewhere.json", folder / "processed" / "qorm_score.json");
  std::atomic<bool> cancel{false};
  EXPECT_EQ(export_run_results(cancel, true, run.path(), budget), ExportEnd::finished);
  EXPECT_TRUE(fs::is_symlink(folder / "processed" / "qorm_score.json"));
  EXPECT_FALSE(fs::exists(run / "elsewhere.json"));
  EXPECT_TRUE(fs::exists(folder / "processed" / "gui-export.json"));
}

TEST(ExportStep, KeepsACsvTheRawFilesNoLongerGive) {
  TempFolder run;
  const auto folder = run / "random";
  write_text(folder / "plotter.txt", known_peak);
  // This header differs from the one the export writes, and the folder holds no raw pairs, so this
  // file is the only source of points.
  const std::string csv =
      "read_pct_rounded,bandwidth_mean,latency_mean\n100,40,90\n100,60,120\n0,30,95\n";
  write_text(folder / "processed" / "memory_curves.csv", csv);
  std::atomic<bool> cancel{false};
  EXPECT_EQ(export_run_results(cancel, true, run.path(), budget), ExportEnd::finished);
  // With no raw files to rebuild it from, the earlier CSV is kept byte for byte, and its three
  // rows give "points": 3.
  EXPECT_EQ(read_text(folder / "processed" / "memory_curves.csv"), csv);
  EXPECT_NE(read_text(folder / "processed" / "gui-export.json").find("\"points\": 3,"),
            std::string::npos);
  // The curve of 100 % reads has two points and gets a score; the score file follows.
  EXPECT_TRUE(fs::exists(folder / "processed" / "qorm_score.json"));
}

TEST(ExportStep, AFolderThatFailsIsSkippedAndTheNextExported) {
  TempFolder run;
  // Sorted first ("multisequential") but without any usable data.
  write_text(run / "multisequential" / "plotter.txt", known_peak);
  write_measurement_folder(run / "random", known_peak);
  std::atomic<bool> cancel{false};
  const ExportStop open{&cancel, std::chrono::steady_clock::now() + budget};
  // Called on its own, the folder export reports an error; export_run_results below skips that
  // folder and still finishes.
  const auto failed = export_measurement_folder(run / "multisequential", true, open);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().rfind("No measurements could be read from ", 0), 0u) << failed.error();

  EXPECT_EQ(export_run_results(cancel, true, run.path(), budget), ExportEnd::finished);
  // A folder that fails gets no processed folder at all.
  EXPECT_FALSE(fs::exists(run / "multisequential" / "processed"));
  EXPECT_TRUE(fs::exists(run / "random" / "processed" / "gui-export.json"));
  // A run without any measurement folder still finishes.
  TempFolder empty;
  EXPECT_EQ(export_run_results(cancel, true, empty.path(), budget), ExportEnd::finished);
}

TEST(ExportStep, StopsAtTheCancelFlagAndTheDeadlineLeavingEarlierFilesAlone) {
  TempFolder run;
  const auto folder = run / "multisequential";
  write_measurement_folder(folder, known_peak);
  write_text(folder / "processed" / "memory_curves.pdf", "an earlier report");

  std::atomic<bool> cancel{true};
  // A cancel flag already set before the start makes the whole run end as cancelled.
  EXPECT_EQ(export_run_results(cancel, true, run.path(), budget), ExportEnd::cancelled);
  cancel = false;
  // A budget of zero still ends the run as finished, while the folder call below reports the
  // passed deadline as "Export cancelled.".
  EXPECT_EQ(export_run_results(cancel, true, run.path(), std::chrono::seconds(0)),
            ExportEnd::finished);
  const ExportStop late{&cancel, std::chrono::steady_clock::now()};
  const auto failed = export_measurement_folder(folder, true, late);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "Export cancelled.");

  // Neither stop wrote anything: the earlier report is unchanged, no CSV or descriptor was written
  // and no temporary file is left.
  EXPECT_EQ(read_text(folder / "processed" / "memory_curves.pdf"), "an earlier report");
  EXPECT_FALSE(fs::exists(folder / "processed" / "memory_curves.csv"));
  EXPECT_FALSE(fs::exists(folder / "processed" / "gui-export.json"));
  EXPECT_TRUE(leftovers(folder / "processed").empty());
}

TEST(ExportStep, AFolderThatCannotHoldItsExportsFails) {
  TempFolder run;
  const auto folder = run / "multisequential";
  write_measurement_folder(folder, known_peak);
  // A plain file named processed stands where the output folder must be created, so the export
  // fails with an operating-system error.
  write_text(folder / "processed", "a file where the folder should be");
  std::atomic<bool> cancel{false};
  const auto failed = export_measurement_folder(
      folder, true, ExportStop{&cancel, std::chrono::steady_clock::now() + budget});
  ASSERT_FALSE(failed.ok());
  EXPECT_NE(failed.error().find("(os error "), std::string::npos) << failed.error();
}

}  // namespace
}  // namespace qorm
