// The summary cache: figures reused while the data stamp holds, recomputed after a change, a
// record's own figures while its stamp matches, and damaged caches replaced.
#include "runner/summary_cache.hpp"

#include <gtest/gtest.h>

#include "runner/data_stamp.hpp"
#include "runner/run_figures.hpp"
#include "saved_runs/run_folders.hpp"

namespace qorm {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::record_with;
using testing::set_modification_time;
using testing::TempFolder;
using testing::write_measurement;
using testing::write_text;

// Each test gets a fresh temporary root holding one run folder whose "multisequential" measurement
// has two rows. The figures asserted below (peak bandwidth 30, unloaded latency 70, one ratio, no
// score) all come from these rows.
class SummaryCacheTest : public ::testing::Test {
 protected:
  SummaryCacheTest() {
    write_measurement(run() / "multisequential", "100,10,25,70\n100,0,30,75\n");
  }
  fs::path run() const { return root / "measuring_gui_quick_2031-04-05T06-07-08"; }
  fs::path cache() const { return run() / ".qorm-gui-summary.json"; }
  // Goes through load_run_summary with the temporary root, so every test exercises the full choice
  // between the run record, the cache and a fresh summary.
  Figures load() const { return load_run_summary(run(), root.path()).figures; }

  // A cache for the current stamp whose figures no summary would give: reusing it shows.
  void plant_marked_cache() const {
    Figures marked;
    marked.has_data = true;
    marked.qorm_score = 1234.5;
    // The stamp is taken at planting time, so the marked cache matches only until the run's data
    // changes.
    write_text(cache(), summary_cache_text(RunSummaryCache{compute_data_stamp(run()), marked}));
  }
  // Figures computed from the fixture's rows have no score (see the first test), so only figures
  // read from a planted cache or record can match this marker.
  bool marked(const Figures& figures) const { return figures.qorm_score == 1234.5; }

  TempFolder root;
};

// The exact text is pinned: a two-element array of the numeric stamp and an object with keys in a
// fixed order, whole doubles written with ".0", and a missing score written as null.
TEST_F(SummaryCacheTest, FirstListingWritesTheCacheInItsExactForm) {
  const Figures figures = load();
  EXPECT_TRUE(figures.has_data);
  EXPECT_EQ(figures.peak_bandwidth_gbs, 30.0);
  EXPECT_EQ(figures.unloaded_latency_ns, 70.0);
  EXPECT_EQ(figures.qorm_score, std::nullopt);
  EXPECT_EQ(figures.ratio_count, 1u);
  const auto stamp = compute_data_stamp(run());
  ASSERT_TRUE(stamp.has_value());
  EXPECT_EQ(read_text(cache()),
            "[" + std::to_string(*stamp) +
                R"(,{"hasData":true,"peakBandwidthGbs":30.0,"unloadedLatencyNs":70.0,)"
                R"("qormScore":null,"ratioCount":1}])");
}

// For each kind of change, two loads in a row must both reuse the planted cache, which shows the
// first load did not rewrite it. After the change, the stamp differs, so the next load recomputes
// and rewrites the cache.
TEST_F(SummaryCacheTest, ReusedWhileTheDataIsUnchangedAndRecomputedAfterAChange) {
  struct Change {
    const char* name;
    void (*apply)(const fs::path& run);
  };
  // The cases depend on their order: "a file removed" deletes notes.txt, which exists only because
  // "a file added" ran before it. The touch case shows that a modification time alone changes the
  // stamp.
  const Change changes[] = {
      {"a file touched",
       [](const fs::path& r) { set_modification_time(r / "multisequential" / "plotter.txt", 42); }},
      {"a file added", [](const fs::path& r) { write_text(r / "notes.txt", ""); }},
      {"a file removed", [](const fs::path& r) { fs::remove(r / "notes.txt"); }},
  };
  for (const Change& change : changes) {
    plant_marked_cache();
    EXPECT_TRUE(marked(load())) << change.name;
    EXPECT_TRUE(marked(load())) << change.name;
    change.apply(run());
    const Figures fresh = load();
    EXPECT_FALSE(marked(fresh)) << change.name;
    // A peak of 30 shows the fresh figures were computed from the measurement rows rather than
    // taken from the old cache.
    EXPECT_EQ(fresh.peak_bandwidth_gbs, 30.0) << change.name;
    // The fresh figures are cached for the new stamp.
    const auto cached = parse_summary_cache(read_text(cache()));
    ASSERT_TRUE(cached.has_value());
    EXPECT_EQ(cached->stamp, compute_data_stamp(run())) << change.name;
  }
}

// The record's score of 33 tells record figures apart from recomputed ones, which have no score.
TEST_F(SummaryCacheTest, ARecordWithAMatchingStampServesItsOwnFigures) {
  Manifest record = record_with(RunMode::quick, RunStatus::completed);
  record.figures = Figures{true, 11.0, 22.0, 33.0, 3};
  // The stamp is computed before the record is written and still matches afterwards, so the record
  // file itself does not count toward the stamp.
  record.data_stamp = compute_data_stamp(run());
  ASSERT_TRUE(write_run_record(run(), record));

  auto summary = load_run_summary(run(), root.path());
  ASSERT_TRUE(summary.record.has_value());
  EXPECT_EQ(summary.record->status, RunStatus::completed);
  EXPECT_EQ(summary.figures.qorm_score, 33.0);
  EXPECT_FALSE(fs::exists(cache()));  // neither read nor written

  // Once a file changes, the record is left as it is and a cache serves fresh figures.
  write_text(run() / "multisequential" / "extra.txt", "");
  summary = load_run_summary(run(), root.path());
  EXPECT_EQ(summary.figures.qorm_score, std::nullopt);
  EXPECT_EQ(summary.figures.peak_bandwidth_gbs, 30.0);
  EXPECT_TRUE(fs::exists(cache()));
  // The record on disk still holds its old figures: a stale record is bypassed, not rewritten.
  EXPECT_EQ(read_run_record(run())->figures->qorm_score, 33.0);

  // A record without figures never serves any, even with the right stamp.
  record.figures.reset();
  // A fresh stamp is needed because extra.txt changed it. With figures reset, the load falls
  // through to the planted cache.
  record.data_stamp = compute_data_stamp(run());
  ASSERT_TRUE(write_run_record(run(), record));
  plant_marked_cache();
  EXPECT_TRUE(marked(load_run_summary(run(), root.path()).figures));
}

// Only the first three texts are reused: surrounding whitespace and unknown keys are tolerated. A
// wrong shape, a stamp that is not a plain non-negative integer, a missing hasData, a duplicate
// key, a quoted score, trailing text or an empty file each cause a recompute.
TEST_F(SummaryCacheTest, DamagedOrForeignCachesAreReplaced) {
  const auto stamp = std::to_string(*compute_data_stamp(run()));
  // The object leaves out most figures, so absent optional keys are accepted.
  const std::string figures = R"({"hasData":true,"qormScore":1234.5})";
  const struct {
    std::string text;
    bool reused;
  } cases[] = {
      {"[" + stamp + "," + figures + "]", true},
      {"  [" + stamp + "," + figures + "]\n", true},
      {"[" + stamp + R"(,{"hasData":true,"qormScore":1234.5,"extra":[1]}])", true},
      {"[" + stamp + "]", false},
      {"[" + stamp + "," + figures + ",1]", false},
      {"{\"stamp\":" + stamp + "}", false},
      {"[\"" + stamp + "\"," + figures + "]", false},
      {"[" + stamp + ".0," + figures + "]", false},
      {"[-1," + figures + "]", false},
      {"[null," + figures + "]", false},
      {"[" + stamp + R"(,{"qormScore":1234.5}])", false},
      {"[" + stamp + R"(,{"hasData":true,"hasData":true,"qormScore":1234.5}])", false},
      {"[" + stamp + R"(,{"hasData":true,"qormScore":"1234.5"}])", false},
      {"[" + stamp + "," + figures + "] x", false},
      {"", false},
  };
  for (const auto& c : cases) {
    write_text(cache(), c.text);
    EXPECT_EQ(marked(load()), c.reused) << c.text;
    if (!c.reused) {
      // After a refused text, the load has rewritten the file, so it now parses.
      EXPECT_TRUE(parse_summary_cache(read_text(cache())).has_value()) << c.text;
    }
  }
  // A link in place of the cache is not read, and the new cache replaces the link itself.
  write_text(root / "elsewhere.json", "[" + stamp + "," + figures + "]");
  fs::remove(cache());
  fs::create_symlink(root / "elsewhere.json", cache());
  EXPECT_FALSE(marked(load()));
  EXPECT_FALSE(fs::is_symlink(cache()));
  // The target keeps its bytes, so the write went to the cache path, not through the link.
  EXPECT_EQ(read_text(root / "elsewhere.json"), "[" + stamp + "," + figures + "]");
}

// A run without data still gets a cache with hasData false, so later listings reuse that verdict
// instead of summarising the run again.
TEST_F(SummaryCacheTest, ARunWithoutDataIsNotSummarisedAgainUntilItChanges) {
  // Only a plotter.txt is left, so the measurement has no rows to summarise.
  fs::remove_all(run() / "multisequential");
  write_text(run() / "multisequential" / "plotter.txt", "A=1\n");
  EXPECT_FALSE(load().has_data);
  // An unknown key in a matching cache survives: the file is reused, not rewritten.
  const std::string kept =
      "[" + std::to_string(*compute_data_stamp(run())) + R"(,{"hasData":false,"note":"kept"}])";
  write_text(cache(), kept);
  const Figures figures = load();
  EXPECT_FALSE(figures.has_data);
  EXPECT_EQ(figures.peak_bandwidth_gbs, std::nullopt);
  // The unchanged text, including the unknown "note" key, shows the file was reused and not
  // rewritten.
  EXPECT_EQ(read_text(cache()), kept);
}

TEST_F(SummaryCacheTest, WithoutAStampTheFiguresAreRecomputedEveryTime) {
  fs::path deep = run();
  for (int level = 1; level <= 9; ++level) deep /= "d";
  fs::create_directories(deep);
  // A run folder nested this deep has no stamp; this assertion checks that before the rest of the
  // test relies on it.
  ASSERT_FALSE(compute_data_stamp(run()).has_value());
  EXPECT_EQ(load().peak_bandwidth_gbs, 30.0);
  // A cache is still written, with a null stamp.
  EXPECT_TRUE(read_text(cache()).starts_with("[null,{\"hasData\":true,"));
  write_text(cache(), R"([null,{"hasData":true,"qormScore":1234.5}])");
  // A cache with a null stamp is never reused, because a missing stamp matches nothing, not even
  // another missing stamp.
  EXPECT_FALSE(marked(load()));
  // The run's end wrote such a run's record with a null stamp: two missing stamps do not match,
  // so the record's figures are not served either.
  Manifest record = record_with(RunMode::quick, RunStatus::completed);
  record.figures = Figures{true, 11.0, 22.0, 1234.5, 3};
  record.data_stamp = std::nullopt;
  ASSERT_TRUE(write_run_record(run(), record));
  const RunSummary summary = load_run_summary(run(), root.path());
  ASSERT_TRUE(summary.record.has_value());
  EXPECT_FALSE(marked(summary.figures));
  EXPECT_EQ(summary.figures.peak_bandwidth_gbs, 30.0);
}

// A missing folder yields no data and every optional figure empty. A folder with rows and a score
// file yields all four figures, the score taken from overall_score.
TEST(FiguresFromSummary, DataOrNone) {
  TempFolder root;
  const Figures none = figures_from_summary(summarise_run_metrics(root / "missing", root.path()));
  EXPECT_FALSE(none.has_data);
  EXPECT_FALSE(none.peak_bandwidth_gbs || none.unloaded_latency_ns || none.qorm_score ||
               none.ratio_count);
  write_measurement(root / "run" / "random", "50,0,8,100\n0,0,9,120\n");
  testing::write_score(root / "run" / "random", R"({"overall_score": 61.25})");
  const Figures some = figures_from_summary(summarise_run_metrics(root / "run", root.path()));
  EXPECT_TRUE(some.has_data);
  EXPECT_EQ(some.peak_bandwidth_gbs, 9.0);
  EXPECT_EQ(some.unloaded_latency_ns, 100.0);
  EXPECT_EQ(some.qorm_score, 61.25);
  EXPECT_EQ(some.ratio_count, 2u);
}

}  // namespace
}  // namespace qorm
