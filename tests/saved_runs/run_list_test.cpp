// The run list: which folders count, their order, the page's filters, paging and each entry's
// status and figures, down to the bytes of the answer.
#include "runner/run_list.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

#include "runner/data_stamp.hpp"
#include "runner/run_names.hpp"
#include "saved_runs/run_folders.hpp"

namespace qorm {
namespace {

namespace fs = std::filesystem;
using testing::record_with;
using testing::TempFolder;
using testing::write_measurement;
using testing::write_text;

// Checks list_saved_runs, which scans a workspace folder for run folders, orders them newest first
// and filters them by query, mode and status. It returns a page of at most 24 entries with the
// total and the next offset, and run_page_json renders that page. Each entry's status,
// completeness and figures come from the folder's run record when it has one, and otherwise from
// its name and the measurements inside. The fixture builds runs in a per-test TempFolder, with or
// without a record, and lists them with an optional folder name to leave out. The last test shows
// figures being cached in a .qorm-gui-summary.json inside each run folder.
class RunListTest : public ::testing::Test {
 protected:
  fs::path make_run(const std::string& name) const {
    const fs::path run = root / name;
    fs::create_directories(run);
    return run;
  }
  fs::path make_run(const std::string& name, const Manifest& record) const {
    const fs::path run = make_run(name);
    // EXPECT rather than ASSERT, since ASSERT cannot be used in a function that returns a value.
    EXPECT_TRUE(write_run_record(run, record));
    return run;
  }

  RunPage list(RunListFilter filter = {}, std::uint64_t offset = 0,
               std::optional<std::string> skip = std::nullopt) const {
    // list_saved_runs takes the folder to skip before the filter and the offset.
    return list_saved_runs(root.path(), skip, filter, offset);
  }
  std::vector<std::string> names(const RunPage& page) const {
    std::vector<std::string> found;
    for (const auto& entry : page.runs) found.push_back(entry.name);
    return found;
  }

  TempFolder root;
};

TEST_F(RunListTest, AnEmptyWorkspaceAndAMissingOne) {
  EXPECT_EQ(json_compact(run_page_json(list())), R"({"runs":[],"total":0,"nextOffset":null})");
  // A missing workspace lists as empty rather than failing.
  EXPECT_EQ(json_compact(run_page_json(list_saved_runs(root / "missing", {}, {}, 0))),
            R"({"runs":[],"total":0,"nextOffset":null})");
}

TEST_F(RunListTest, PagesOf24WithTheNextOffset) {
  // 25 runs, one more than a page.
  for (int i = 0; i < 25; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "measuring_gui_quick_2031-01-01T00-00-%02d", i);
    make_run(name);
  }
  const struct {
    std::uint64_t offset;
    size_t runs;
    std::optional<std::uint64_t> next;
  } cases[] = {
      {0, 24, 24},           {1, 24, std::nullopt},
      {24, 1, std::nullopt}, {25, 0, std::nullopt},
      {48, 0, std::nullopt}, {std::numeric_limits<std::uint64_t>::max(), 0, std::nullopt},
  };
  // Offset 0 shows 24 runs and points to 24. Offset 1 also shows 24 but reaches the last run (1 +
  // 24 = 25), so there is no next page. Offsets at or past 25, up to the largest uint64_t, give an
  // empty page without overflow.
  for (const auto& c : cases) {
    const RunPage page = list({}, c.offset);
    EXPECT_EQ(page.runs.size(), c.runs) << c.offset;
    EXPECT_EQ(page.total, 25u) << c.offset;
    EXPECT_EQ(page.next_offset, c.next) << c.offset;
  }
  // Newest stamp first, so second 24 opens the first page and second 00 is the only entry on the
  // second page.
  EXPECT_EQ(list({}, 0).runs.front().name, "measuring_gui_quick_2031-01-01T00-00-24");
  EXPECT_EQ(list({}, 24).runs.front().name, "measuring_gui_quick_2031-01-01T00-00-00");
  EXPECT_TRUE(
      json_compact(run_page_json(list({}, 0))).ends_with(R"(],"total":25,"nextOffset":24})"));
}

TEST_F(RunListTest, OnlyRealRunFoldersInStampThenSecondsThenNameOrder) {
  // The names mix a stamp ending, a seconds ending and neither.
  for (const char* name : {
           "measuring_gui_quick_1712345678",          // seconds
           "measuring_gui_full_2024-01-01T00-00-00",  // stamp
           "measuring_gui_x",                         // neither
           "measuring_gui_quick_2025-06-01T00-00-00_3",
           "measuring_gui_full_1712345678_2",  // neither: digits then more
           "measuring_gui_quick_99",
           "measuring_gui_fast_2023-01-01T00-00-00",  // a stamp without a mode
           "measuring_gui_",
       }) {
    make_run(name);
  }
  // Not listed: a link, a capital M, a file, too short, not UTF-8, the discarded run.
  fs::create_directory_symlink(root / "measuring_gui_x",
                               root / "measuring_gui_quick_2099-01-01T00-00-00");
  make_run("Measuring_gui_quick_2030-01-01T00-00-00");
  write_text(root / "measuring_gui_full_2030-01-01T00-00-00", "a file");
  // "measuring_gui" lacks the trailing underscore that "measuring_gui_" has, and only the latter
  // is listed.
  make_run("measuring_gui");
  make_run("measuring_gui_quick_\xff");
  make_run("measuring_gui_quick_2030-02-02T00-00-00");

  // Skipped by name, so it leaves the total as well as the page.
  const RunPage page = list({}, 0, "measuring_gui_quick_2030-02-02T00-00-00");
  // Stamped names come first by descending stamp, even with an unknown mode or a "_3" suffix. Then
  // come seconds names by descending seconds, 1712345678 before 99, and then the rest by
  // descending name.
  EXPECT_EQ(names(page), (std::vector<std::string>{
                             "measuring_gui_quick_2025-06-01T00-00-00_3",
                             "measuring_gui_full_2024-01-01T00-00-00",
                             "measuring_gui_fast_2023-01-01T00-00-00",
                             "measuring_gui_quick_1712345678",
                             "measuring_gui_quick_99",
                             "measuring_gui_x",
                             "measuring_gui_full_1712345678_2",
                             "measuring_gui_",
                         }));
  EXPECT_EQ(page.total, 8u);
  // Without a folder to skip, the discarded run's folder is listed like any other.
  EXPECT_EQ(list().total, 9u);
}

TEST_F(RunListTest, EveryStatusAndWhatFollowsFromIt) {
  const std::string data = "100,0,30,75\n";
  struct Case {
    std::string name;
    std::optional<RunStatus> stored;  // none: no record
    std::optional<bool> completed;
    bool with_data;
    const char* listed;
    bool complete;
    bool curve_complete;
  };
  // Each case pairs the status stored in the record, the record's completed flag and whether a
  // measurement exists with the listed status and flags.
  const Case cases[] = {
      {"measuring_gui_full_2031-01-01T00-00-01", RunStatus::running, std::nullopt, true, "running",
       false, false},
      {"measuring_gui_full_2031-01-01T00-00-02", RunStatus::completed, true, true, "completed",
       true, true},
      {"measuring_gui_full_2031-01-01T00-00-03", RunStatus::cancelled, false, true, "cancelled",
       false, false},
      {"measuring_gui_quick_2031-01-01T00-00-04", RunStatus::cancelled, false, true, "cancelled",
       false, true},
      {"measuring_gui_full_2031-01-01T00-00-05", RunStatus::failed, false, false, "failed", false,
       false},
      {"measuring_gui_full_2031-01-01T00-00-06", RunStatus::interrupted, std::nullopt, true,
       "interrupted", false, false},
      {"measuring_gui_full_2031-01-01T00-00-07", RunStatus::legacy, true, true, "completed", true,
       true},
      {"measuring_gui_full_2031-01-01T00-00-08", RunStatus::legacy, false, true, "interrupted",
       false, false},
      {"measuring_gui_full_2031-01-01T00-00-09", RunStatus::legacy, std::nullopt, true, "legacy",
       true, false},
      {"measuring_gui_full_2031-01-01T00-00-10", std::nullopt, std::nullopt, true, "legacy", true,
       false},
      {"measuring_gui_full_2031-01-01T00-00-11", std::nullopt, std::nullopt, false, "legacy", false,
       false},
      {"measuring_gui_quick_2031-01-01T00-00-12", std::nullopt, std::nullopt, true, "legacy", true,
       true},
      {"measuring_gui_quick_2031-01-01T00-00-13", RunStatus::completed, true, false, "completed",
       true, false},
  };
  // Legacy records resolve by their completed flag: true lists as completed, false as interrupted,
  // unset as legacy. Without a record a run is legacy, and it is complete exactly when it has
  // data. A quick run with data is curve complete even when cancelled, while a full run with its
  // single mix is curve complete only when its record says completed. With no data, nothing is
  // curve complete.
  for (const Case& c : cases) {
    // The record's mode is taken from the folder name so the two agree.
    const RunNameParts parts = parse_run_folder_name(c.name);
    const fs::path run = make_run(c.name);
    if (c.stored) {
      Manifest record = record_with(*parts.mode, *c.stored);
      record.completed = c.completed;
      ASSERT_TRUE(write_run_record(run, record));
    }
    // One mix, at read percentage 100.
    if (c.with_data) write_measurement(run / "multisequential", data);
  }
  const RunPage page = list();
  // All 13 are listed; no status and no lack of data hides a run.
  ASSERT_EQ(page.runs.size(), std::size(cases));
  for (const Case& c : cases) {
    const auto entry = std::find_if(page.runs.begin(), page.runs.end(),
                                    [&](const RunListEntry& e) { return e.name == c.name; });
    ASSERT_NE(entry, page.runs.end()) << c.name;
    EXPECT_EQ(run_status_name(entry->status), c.listed) << c.name;
    EXPECT_EQ(entry->has_data, c.with_data) << c.name;
    EXPECT_EQ(entry->complete, c.complete) << c.name;
    EXPECT_EQ(entry->curve_complete, c.curve_complete) << c.name;
  }
}

TEST_F(RunListTest, ALegacyFullRunIsCurveCompleteWithMoreThanFiftyMixes) {
  for (const int mixes : {50, 51}) {
    // Seconds names, so 1000000051 lists before 1000000050.
    const fs::path run = make_run("measuring_gui_full_1000000" + std::to_string(mixes));
    std::string rows;
    // Read percentages 0 to mixes - 1, one row each, so the mix count equals `mixes`.
    for (int ratio = 0; ratio < mixes; ++ratio) rows += std::to_string(ratio) + ",0,10,80\n";
    write_measurement(run / "multisequential", rows);
  }
  const RunPage page = list();
  ASSERT_EQ(page.runs.size(), 2u);
  // Without a record, a full run needs more than 50 mixes to be curve complete: 51 passes, 50 does
  // not.
  EXPECT_EQ(page.runs[0].figures.ratio_count, 51u);
  EXPECT_TRUE(page.runs[0].curve_complete);
  EXPECT_EQ(page.runs[1].figures.ratio_count, 50u);
  EXPECT_FALSE(page.runs[1].curve_complete);
}

TEST_F(RunListTest, EntryJsonFromARecordAndFromTheFolderName) {
  Manifest record = record_with(RunMode::full, RunStatus::completed);
  record.tier = RunTier::detailed;
  record.completed = true;
  record.finished_at = 1700000100;
  // The record says full while the name says quick. The listed mode follows the record, and the
  // local stamp still comes from the name.
  const fs::path run = make_run("measuring_gui_quick_2031-04-05T06-07-08_1", record);
  write_measurement(run / "multisequential", "100,10,25,70.25\n100,0,30.5,75\n");
  testing::write_score(run / "multisequential", R"({"overall_score": 85})");
  make_run("measuring_gui_quick_1712345678");
  make_run("measuring_gui_zzz");

  // The folder is the full path, escaped as a JSON string.
  const std::string prefix = R"({"runs":[{"folder":)" + json_string(run.string());
  // recordedAt is the record's finish time, and 30.5 and 70.25 are the largest bandwidth and
  // smallest latency of the rows. The seconds-named run takes recordedAt from its name. Runs
  // without data have null figures, not 0.
  EXPECT_EQ(json_compact(run_page_json(list())),
            prefix +
                R"(,"name":"measuring_gui_quick_2031-04-05T06-07-08_1","mode":"full",)"
                R"("tier":"detailed","localStamp":"2031-04-05T06-07-08","recordedAt":1700000100,)"
                R"("complete":true,"hasData":true,"status":"completed","curveComplete":true,)"
                R"("peakBandwidthGbs":30.5,"unloadedLatencyNs":70.25,"qormScore":85.0,)"
                R"("ratioCount":1},{"folder":)" +
                json_string((root / "measuring_gui_quick_1712345678").string()) +
                R"(,"name":"measuring_gui_quick_1712345678","mode":"quick","tier":null,)"
                R"("localStamp":null,"recordedAt":1712345678,"complete":false,"hasData":false,)"
                R"("status":"legacy","curveComplete":false,"peakBandwidthGbs":null,)"
                R"("unloadedLatencyNs":null,"qormScore":null,"ratioCount":null},{"folder":)" +
                json_string((root / "measuring_gui_zzz").string()) +
                R"(,"name":"measuring_gui_zzz","mode":null,"tier":null,"localStamp":null,)"
                R"("recordedAt":null,"complete":false,"hasData":false,"status":"legacy",)"
                R"("curveComplete":false,"peakBandwidthGbs":null,"unloadedLatencyNs":null,)"
                R"("qormScore":null,"ratioCount":null}],"total":3,"nextOffset":null})");
}

TEST_F(RunListTest, RecordedAtPrefersTheEndThenTheStartThenTheNamesSeconds) {
  const struct {
    std::int64_t finished;
    std::optional<std::int64_t> started;
    std::optional<std::int64_t> recorded;
  } cases[] = {
      {1700000100, 1700000000, 1700000100},
      {0, 1700000000, 1700000000},
      {-5, 1700000000, 1700000000},
      {0, std::nullopt, 1600000000},
  };
  // A finish time above zero wins; 0 or a negative one falls back to the start time. With neither,
  // the seconds in the name, 1600000000, are used.
  for (const auto& c : cases) {
    // Each case reuses the same name, so the previous case's folder goes first.
    fs::remove_all(root / "measuring_gui_quick_1600000000");
    Manifest record = record_with(RunMode::quick, RunStatus::completed);
    record.finished_at = c.finished;
    record.started_at = c.started;
    make_run("measuring_gui_quick_1600000000", record);
    EXPECT_EQ(list().runs.at(0).recorded_at, c.recorded) << c.finished;
  }
}

TEST_F(RunListTest, QueryModeAndStatusFilters) {
  make_run("measuring_gui_quick_2031-01-01T00-00-01");  // legacy quick
  make_run("measuring_gui_fast_2024-01-01T00-00-00");   // legacy, no mode
  make_run("measuring_gui_quick_2031-01-01T00-00-02",
           record_with(RunMode::full, RunStatus::interrupted));  // named quick, full
  Manifest done = record_with(RunMode::full, RunStatus::legacy);
  done.completed = true;
  make_run("measuring_gui_full_2031-01-01T00-00-03", done);
  make_run("measuring_gui_full_2031-01-01T00-00-04",
           record_with(RunMode::full, RunStatus::completed));
  make_run("measuring_gui_full_2031-01-01T00-00-05_Überlauf",
           record_with(RunMode::full, RunStatus::cancelled));

  const struct {
    const char* query;
    const char* mode;
    const char* status;
    std::vector<std::string> suffixes;  // the names' ends, in list order
  } cases[] = {
      {"", "all", "all", {"05_Überlauf", "04", "03", "02", "01", "fast_2024-01-01T00-00-00"}},
      {"  QUICK \t", "all", "all", {"02", "01"}},
      {"überlauf", "all", "all", {"05_Überlauf"}},
      {"ÜBERLAUF", "all", "all", {"05_Überlauf"}},
      {"\u00a0fast\u2003", "all", "all", {"fast_2024-01-01T00-00-00"}},
      {"nothing", "all", "all", {}},
      {"", "quick", "all", {"01"}},
      {"", "full", "all", {"05_Überlauf", "04", "03", "02"}},
      {"", "unknown", "all", {"fast_2024-01-01T00-00-00"}},
      {"", "Quick", "all", {}},
      {"", "all", "complete", {"04", "03"}},
      {"", "all", "partial", {"05_Überlauf", "02"}},
      {"", "all", "legacy", {"01", "fast_2024-01-01T00-00-00"}},
      {"", "all", "Complete", {}},
      {"", "all", "done", {}},
      {"quick", "full", "partial", {"02"}},
  };
  // The query is trimmed of spaces, tabs, no-break and em spaces and compared ignoring case, Ü
  // included, and "QUICK" finds 02 by its name though its record says full. Mode and status values
  // match exactly, so "Quick" and "Complete" find nothing. "unknown" picks runs whose mode neither
  // record nor name gives. "complete" takes completed runs and legacy records marked completed,
  // "partial" takes cancelled and interrupted runs, and "legacy" takes runs without a record.
  for (const auto& c : cases) {
    // The caller normalises the query, and the filter keeps it as given.
    RunListFilter filter{normalise_run_query(c.query), c.mode, c.status};
    const RunPage page = list(filter);
    const auto got = names(page);
    const std::string label = std::string(c.query) + "/" + c.mode + "/" + c.status;
    ASSERT_EQ(got.size(), c.suffixes.size()) << label;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_TRUE(got[i].ends_with(c.suffixes[i])) << label << ": " << got[i];
    }
    // The total counts only the runs that pass the filter.
    EXPECT_EQ(page.total, c.suffixes.size());
  }
}

TEST_F(RunListTest, AStatusFilterCachesEveryCandidateAndAnAllFilterOnlyThePage) {
  for (int i = 0; i < 30; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "measuring_gui_quick_2031-01-01T00-00-%02d", i);
    // 30 runs with data and no record, so every one is legacy.
    write_measurement(make_run(name) / "random", "100,0,30,75\n");
  }
  const auto cached = [&] {
    int count = 0;
    for (const auto& entry : fs::directory_iterator(root.path())) {
      // The bool from exists adds 0 or 1.
      count += fs::exists(entry.path() / ".qorm-gui-summary.json");
    }
    return count;
  };
  list();
  // With no status filter, only the 24 entries on the first page get a cache file.
  EXPECT_EQ(cached(), 24);
  RunListFilter legacy{"", "all", "legacy"};
  const RunPage page = list(legacy, 24);
  EXPECT_EQ(page.runs.size(), 6u);
  // A status filter must know every run's status before paging, so all 30 are summarised and
  // cached.
  EXPECT_EQ(cached(), 30);
  // The figures come from the measurement's single row, 30 GB/s.
  EXPECT_EQ(page.runs.back().figures.peak_bandwidth_gbs, 30.0);
}

}  // namespace
}  // namespace qorm
