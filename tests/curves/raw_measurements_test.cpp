// Pairing of raw latency and bandwidth files into curves, and the incremental cache.
#include "live/raw_measurements.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <optional>

#include <gtest/gtest.h>

#include "curves/measurement_files.hpp"

namespace qorm {
namespace {

using testing::bandwidth_block;
using testing::latency_block;
using testing::TempFolder;
using testing::write_pair;
using testing::write_text;

// 1e9 lines x 64 bytes in one second: 64 GB/s; 5e8 lines: 32 GB/s.
const std::string bw64 = bandwidth_block("600,000,000", "400,000,000");
const std::string bw32 = bandwidth_block("300,000,000", "200,000,000");

// A latency file name is lat_<ratio>_<pause>.txt with both numbers read as signed 64-bit integers.
// A plus sign and leading zeros are accepted, so "+50_010" gives the key (50, 10), while middle
// keeps the text exactly as written. A value one past INT64_MAX or one below INT64_MIN gives no
// key. So do a missing or third field, a blank, another case of the prefix or extension, a
// trailing suffix, and a byte that is not UTF-8.
TEST(LatencyFileName, AcceptsSignedIntegersAndSkipsEverythingElse) {
  struct Case {
    std::string name;
    std::optional<PointKey> key;
    std::string middle;
  };
  const Case cases[] = {
      {"lat_50_10.txt", PointKey{50, 10}, "50_10"},
      {"lat_-5_7.txt", PointKey{-5, 7}, "-5_7"},
      {"lat_+50_010.txt", PointKey{50, 10}, "+50_010"},
      {"lat_9223372036854775807_-9223372036854775808.txt", PointKey{INT64_MAX, INT64_MIN},
       "9223372036854775807_-9223372036854775808"},
      {"lat_9223372036854775808_1.txt", std::nullopt, ""},
      {"lat_1_-9223372036854775809.txt", std::nullopt, ""},
      {"lat_50.txt", std::nullopt, ""},
      {"lat_50_1_2.txt", std::nullopt, ""},
      {"lat_50_x.txt", std::nullopt, ""},
      {"lat__1.txt", std::nullopt, ""},
      {"lat_1_.txt", std::nullopt, ""},
      {"lat_+_1.txt", std::nullopt, ""},
      {"lat_1 _2.txt", std::nullopt, ""},
      {"lat_.txt", std::nullopt, ""},
      {"lat.txt", std::nullopt, ""},
      {"Lat_1_2.txt", std::nullopt, ""},
      {"lat_1_2.TXT", std::nullopt, ""},
      {"lat_1_2.txt.bak", std::nullopt, ""},
      {"lat_1_2\xff.txt", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    const auto parsed = parse_latency_file_name(c.name);
    // ASSERT rather than EXPECT: when only one side has a value, the test must stop before *c.key
    // is dereferenced on an empty optional.
    ASSERT_EQ(parsed.has_value(), c.key.has_value()) << c.name;
    if (!parsed) continue;
    EXPECT_EQ(parsed->key, *c.key) << c.name;
    EXPECT_EQ(parsed->middle, c.middle) << c.name;
  }
}

// Curves come out ordered by ratio (0, 50, 100), and within a curve by descending pause, so ratio
// 100 lists pauses 10, 5, 0. Each point is (bandwidth in GB/s, latency). The pause-10 block counts
// 1e8 lines, and 1e8 x 64 bytes in one second gives 6.4 GB/s. A pair holding several blocks yields
// their means: +50_010 gives (64 + 32) / 2 = 48 GB/s and (80 + 90) / 2 = 85. It sits before (50,
// 5) because its pause of 10 is larger.
TEST(RawMeasurements, GroupsPointsIntoCurvesByRatioAndDescendingPause) {
  TempFolder folder;
  write_pair(folder.path(), "100_0", bw64, latency_block("300"));
  write_pair(folder.path(), "100_5", bw32, latency_block("200"));
  write_pair(folder.path(), "100_10", bandwidth_block("100,000,000", "0"), latency_block("100"));
  write_pair(folder.path(), "50_5", bw32, latency_block("150"));
  write_pair(folder.path(), "0_5", bw32, latency_block("120"));
  // The middle is used as written: "+50_010" pairs with bw_+50_010.txt and is the point (50, 10).
  write_pair(folder.path(), "+50_010", bw64 + bw32, latency_block("80") + latency_block("90"));
  // Neither a partner file nor a usable name gives a point.
  write_text(folder.path() / "lat" / "lat_7_7.txt", latency_block("1"));
  write_text(folder.path() / "lat" / "notes.txt", "x");
  write_text(folder.path() / "bw" / "bw_8_8.txt", bw64);

  MeasurementCache cache;
  const auto curves = read_raw_measurements(folder.path(), cache);
  ASSERT_TRUE(curves.has_value());
  const std::vector<RatioCurve> expected = {
      {0, {{32.0, 120.0}}},
      {50, {{48.0, 85.0}, {32.0, 150.0}}},
      {100, {{6.4, 100.0}, {32.0, 200.0}, {64.0, 300.0}}},
  };
  EXPECT_EQ(*curves, expected);
  // Six pairs are complete, so there are six points and six stamp entries. The cache's first point
  // is (0, 5), the lowest ratio, and the cache records the folder it was filled from.
  EXPECT_EQ(cache.measured_points.size(), 6u);
  EXPECT_EQ(cache.stamps.size(), 6u);
  EXPECT_EQ(cache.measured_points.begin()->first, (PointKey{0, 5}));
  EXPECT_EQ(*cache.folder, folder.path());
}

// A poll returns curves only when a point changed; the second poll sees the same files and returns
// nothing.
TEST(RawMeasurements, UnchangedPollReadsNoFileAndReportsNothing) {
  TempFolder folder;
  write_pair(folder.path(), "100_5", bw64, latency_block("100"));
  write_pair(folder.path(), "50_5", bw32, latency_block("150"));
  MeasurementCache cache;
  ASSERT_TRUE(read_raw_measurements(folder.path(), cache).has_value());
  EXPECT_FALSE(read_raw_measurements(folder.path(), cache).has_value());

  // Same size, other numbers, old modification time: a poll that read the file would see 32 GB/s.
  const auto bw_file = folder.path() / "bw" / "bw_100_5.txt";
  const auto old_time = testing::modification_time(bw_file);
  const std::string same_size = bandwidth_block("300,000,000", "200,000,000");
  // Equal sizes matter: a size change alone would make the pair count as changed, and the test
  // would then not show that an unchanged size and modification time skip the read.
  ASSERT_EQ(same_size.size(), bw64.size());
  write_text(bw_file, same_size);
  testing::set_modification_time(bw_file, old_time);
  EXPECT_FALSE(read_raw_measurements(folder.path(), cache).has_value());
  // The cached point still holds 64 GB/s, which shows the rewritten bytes were never read.
  EXPECT_EQ(cache.measured_points.at(PointKey{100, 5}).bandwidth_gbs, 64.0);

  // A new modification time makes the pair count as changed; the result holds every curve.
  testing::set_modification_time(bw_file, {old_time.tv_sec + 5, old_time.tv_nsec});
  const auto curves = read_raw_measurements(folder.path(), cache);
  ASSERT_TRUE(curves.has_value());
  // Ratio 100 now shows 32 GB/s from the rewritten 300M + 200M lines, while ratio 50 comes from
  // the cache unchanged.
  const std::vector<RatioCurve> expected = {{50, {{32.0, 150.0}}}, {100, {{32.0, 100.0}}}};
  EXPECT_EQ(*curves, expected);
}

TEST(RawMeasurements, RewriteWithEqualPointIsReadButReportsNothing) {
  TempFolder folder;
  write_pair(folder.path(), "100_5", bw64, latency_block("100"));
  MeasurementCache cache;
  ASSERT_TRUE(read_raw_measurements(folder.path(), cache).has_value());

  // Other bytes, same mean: the pair is read again (its stamps change) but nothing is reported.
  const auto lat_file = folder.path() / "lat" / "lat_100_5.txt";
  // (90 + 110 + 100) / 3 = 100, equal to the cached latency.
  write_text(lat_file, latency_block("90") + latency_block("110") + latency_block("100"));
  EXPECT_FALSE(read_raw_measurements(folder.path(), cache).has_value());
  struct stat info {};
  ASSERT_EQ(::stat(lat_file.c_str(), &info), 0);
  // Compared against stat of the file: the stored latency_size is the size of the three-block
  // file, not of the first one-block write.
  EXPECT_EQ(cache.stamps.at(PointKey{100, 5}).latency_size, static_cast<uint64_t>(info.st_size));
}

// A latency file with no bandwidth partner gives no point, on the first poll and on the repeat.
// The point appears on the first poll after bw_100_5.txt is written, with 64 GB/s from bw64.
TEST(RawMeasurements, LoneLatencyFileGivesItsPointOnceTheBandwidthFileAppears) {
  TempFolder folder;
  write_text(folder.path() / "lat" / "lat_100_5.txt", latency_block("100"));
  std::filesystem::create_directories(folder.path() / "bw");
  MeasurementCache cache;
  EXPECT_FALSE(read_raw_measurements(folder.path(), cache).has_value());
  EXPECT_FALSE(read_raw_measurements(folder.path(), cache).has_value());

  write_text(folder.path() / "bw" / "bw_100_5.txt", bw64);
  const auto curves = read_raw_measurements(folder.path(), cache);
  ASSERT_TRUE(curves.has_value());
  EXPECT_EQ(*curves, (std::vector<RatioCurve>{{100, {{64.0, 100.0}}}}));
}

TEST(RawMeasurements, IncompletePairIsNotStoredAndIsReadAgainEvenWhenUnchanged) {
  TempFolder folder;
  // The bandwidth block is not closed yet: the time line is padding of the same length.
  std::string open_block = bw64;
  // Twenty characters are replaced by twenty blanks, so the file keeps the size of bw64 and only
  // its contents differ later.
  const auto time_line = open_block.find("seconds time elapsed");
  open_block.replace(time_line, 20, std::string(20, ' '));
  write_pair(folder.path(), "100_5", open_block, latency_block("100"));
  MeasurementCache cache;
  EXPECT_FALSE(read_raw_measurements(folder.path(), cache).has_value());
  // No stamp is kept for a pair that gave no point, so nothing marks it as already seen.
  EXPECT_TRUE(cache.stamps.empty());

  const auto bw_file = folder.path() / "bw" / "bw_100_5.txt";
  const auto old_time = testing::modification_time(bw_file);
  // Rewriting with bw64 and restoring the old time leaves both the size and the modification time
  // as before. The pair is still read because it has no stamp, and the now closed block yields the
  // point.
  write_text(bw_file, bw64);
  testing::set_modification_time(bw_file, old_time);
  ASSERT_TRUE(read_raw_measurements(folder.path(), cache).has_value());
}

// Each case is a 100_5 pair in a fresh folder. A pair that fails must leave neither a point nor a
// stamp behind.
TEST(RawMeasurements, FilesThatGiveNoPoint) {
  struct Case {
    const char* what;
    std::string bandwidth;
    std::string latency;
  };
  const Case cases[] = {
      {"latency without the block header", bw64, "    iqr_mean_ns: 100\n"},
      {"bandwidth block without a write line",
       " 1,000,000      uncore_imc/cas_count_read/\n 1.0 seconds time elapsed\n",
       latency_block("100")},
      {"latency that is not UTF-8", bw64, latency_block("100") + "\xff\n"},
      {"empty files", "", ""},
      // Each latency is finite, their sum is not: an infinite mean is no point.
      {"latency mean that overflows", bw64, latency_block("1.5e308") + latency_block("1.5e308")},
  };
  for (const Case& c : cases) {
    TempFolder folder;
    write_pair(folder.path(), "100_5", c.bandwidth, c.latency);
    MeasurementCache cache;
    EXPECT_FALSE(read_raw_measurements(folder.path(), cache).has_value()) << c.what;
    EXPECT_TRUE(cache.measured_points.empty()) << c.what;
    EXPECT_TRUE(cache.stamps.empty()) << c.what;
  }
}

TEST(RawMeasurements, SkipsLatencyFilesThatAreNotBoundedRegularFiles) {
  TempFolder folder;
  write_pair(folder.path(), "100_5", bw64, latency_block("100"));
  write_text(folder.path() / "bw" / "bw_50_5.txt", bw64);
  write_text(folder.path() / "bw" / "bw_0_5.txt", bw64);
  // A FIFO must not block the reader; a file over the 256 MiB cap is not read at all.
  ASSERT_EQ(::mkfifo((folder.path() / "lat" / "lat_50_5.txt").c_str(), 0600), 0);
  const auto huge = folder.path() / "lat" / "lat_0_5.txt";
  write_text(huge, latency_block("100"));
  // truncate extends the file to (256 << 20) + 1 = 268,435,457 bytes, one byte over the cap, with
  // zero bytes after the block.
  ASSERT_EQ(::truncate(huge.c_str(), (off_t{256} << 20) + 1), 0);

  MeasurementCache cache;
  const auto curves = read_raw_measurements(folder.path(), cache);
  ASSERT_TRUE(curves.has_value());
  // Only the 100_5 pair gives a point. The bandwidth files for 50_5 and 0_5 are left without a
  // usable latency partner.
  EXPECT_EQ(*curves, (std::vector<RatioCurve>{{100, {{64.0, 100.0}}}}));
}

// The cache belongs to one folder. Reading another folder empties it first, another spelling of
// the same folder keeps it, and an empty folder clears it and reports nothing.
TEST(RawMeasurements, MissingLatFolderOrNewFolderResetsNothingOrEverything) {
  TempFolder first;
  TempFolder second;
  write_pair(first.path(), "100_5", bw64, latency_block("100"));
  write_pair(second.path(), "0_1", bw32, latency_block("70"));
  MeasurementCache cache;
  ASSERT_TRUE(read_raw_measurements(first.path(), cache).has_value());

  // Another folder empties the cache before reading: only its own point remains.
  const auto curves = read_raw_measurements(second.path(), cache);
  ASSERT_TRUE(curves.has_value());
  EXPECT_EQ(*curves, (std::vector<RatioCurve>{{0, {{32.0, 70.0}}}}));
  EXPECT_EQ(cache.measured_points.size(), 1u);

  // The same folder written with a doubled separator is the same path, component by component.
  EXPECT_FALSE(read_raw_measurements(second.path().string() + "//", cache).has_value());
  EXPECT_FALSE(
      read_raw_measurements(second.path().parent_path() / "." / second.path().filename(), cache)
          .has_value());

  // An empty folder has no lat subfolder: the poll reports nothing, yet it still drops the cached
  // point of second.
  TempFolder empty;
  EXPECT_FALSE(read_raw_measurements(empty.path(), cache).has_value());
  EXPECT_TRUE(cache.measured_points.empty());
}

}  // namespace
}  // namespace qorm
