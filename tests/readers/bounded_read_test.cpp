// The bounded file reader: regular files only, never blocking, never unbounded.
#include "live/bounded_read.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>

#include "live/counter_bandwidth.hpp"
#include "live/plotter_settings.hpp"
#include "support/temp_folder.hpp"

namespace qorm {
namespace {

namespace fs = std::filesystem;

TEST(BoundedRead, ReadsRegularFilesUpToTheCap) {
  testing::TempFolder folder;
  const fs::path empty = folder.write("empty", "");
  const fs::path exact = folder.write("exact", std::string(1000, 'a'));
  EXPECT_EQ(read_regular_file(empty, 10, true), std::string());
  EXPECT_EQ(read_regular_file(exact, 1000, true), std::string(1000, 'a'));
  EXPECT_EQ(read_regular_file(exact, 999, true), std::nullopt);
  EXPECT_EQ(read_regular_file(folder.path() / "missing", 10, true), std::nullopt);
  EXPECT_EQ(read_regular_file(folder.path(), 10, true), std::nullopt);  // a folder
}

TEST(BoundedRead, RefusesFifosAndDevicesWithoutBlocking) {
  testing::TempFolder folder;
  const fs::path fifo = folder.path() / "plotter.txt";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Opening a FIFO for reading would wait for a writer if it were not opened non-blocking.
  EXPECT_EQ(read_regular_file(fifo, small_file_cap, true), std::nullopt);
  EXPECT_TRUE(read_plotter_settings(folder.path()).empty());
  const fs::path bandwidth_fifo = folder.make_folder("bw") / "bw_100_0.txt";
  ASSERT_EQ(::mkfifo(bandwidth_fifo.c_str(), 0600), 0);
  EXPECT_TRUE(parse_counter_bandwidth(bandwidth_fifo, {}).empty());
  EXPECT_EQ(read_regular_file("/dev/zero", small_file_cap, true), std::nullopt);
  EXPECT_EQ(read_regular_file("/dev/null", small_file_cap, true), std::nullopt);
}

TEST(BoundedRead, FollowsTheLastLinkOnlyWhenAsked) {
  testing::TempFolder folder;
  const fs::path target = folder.write("target", "A=1\n");
  const fs::path link = folder.path() / "link";
  fs::create_symlink(target, link);
  EXPECT_EQ(read_regular_file(link, 100, true), std::string("A=1\n"));
  EXPECT_EQ(read_regular_file(link, 100, false), std::nullopt);
  // Links earlier in the path are still followed.
  fs::create_directory_symlink(folder.path(), folder.path() / "dir_link");
  EXPECT_EQ(read_regular_file(folder.path() / "dir_link/target", 100, false), std::string("A=1\n"));
}

TEST(BoundedRead, OversizeFilesAreSkippedLikeUnusableOnes) {
  testing::TempFolder folder;
  std::string settings = "A=1\n";
  settings.resize(small_file_cap + 1, '#');
  folder.write("plotter.txt", settings);
  EXPECT_TRUE(read_plotter_settings(folder.path()).empty());
  settings.resize(small_file_cap);
  folder.write("plotter.txt", settings);
  EXPECT_EQ(read_plotter_settings(folder.path()).count("A"), 1u);

  // A sparse file over the raw cap costs nothing to make and must not be read.
  const std::string block =
      "1,000,000 cas_count_read\n500,000 cas_count_write\n1.0 seconds time elapsed\n";
  const fs::path bandwidth = folder.write("bw/bw_100_0.txt", block);
  EXPECT_EQ(parse_counter_bandwidth(bandwidth, {}).size(), 1u);
  fs::resize_file(bandwidth, raw_file_cap + 1);
  EXPECT_TRUE(parse_counter_bandwidth(bandwidth, {}).empty());
}

// A /proc file says it is empty and then reads on: the cap holds for what is read, not for
// what fstat said.
TEST(BoundedRead, CapHoldsForAFileLongerThanItsStatedSize) {
  const fs::path status = "/proc/self/status";
  struct stat info {};
  ASSERT_EQ(::stat(status.c_str(), &info), 0);
  ASSERT_EQ(info.st_size, 0);
  const auto whole = read_regular_file(status, small_file_cap, true);
  ASSERT_TRUE(whole.has_value());
  ASSERT_GT(whole->size(), 64u);
  EXPECT_EQ(read_regular_file(status, 64, true), std::nullopt);
  EXPECT_FALSE(read_regular_file_bytes(status, 64, true).has_value());
  const auto bytes = read_regular_file_bytes(status, small_file_cap, true);
  ASSERT_TRUE(bytes.has_value());
  EXPECT_GT(bytes->size(), 64u);
}

TEST(BoundedRead, DescriptorIsNotLeaked) {
  testing::TempFolder folder;
  const fs::path file = folder.write("f", "x");
  const int before = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(before, 0);
  ::close(before);
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(read_regular_file(file, 10, true));
  ASSERT_FALSE(read_regular_file(file, 0, true));
  const int after = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  EXPECT_EQ(after, before);
  ::close(after);
}

}  // namespace
}  // namespace qorm
