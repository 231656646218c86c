// Reading and consuming the process-id files that the benchmark leaves in the temporary folder.
#include "process/pid_files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "process_test_support.hpp"

namespace qorm {
namespace {

namespace fs = std::filesystem;
using testing::PrivateTmpdir;

// Inside the block, PrivateTmpdir points TMPDIR at its folder. Afterwards, the ScopedEnv with
// nullopt removes the variable, so the fallback /tmp shows.
TEST(ProcessIdFiles, FolderIsTmpdirElseTmp) {
  {
    PrivateTmpdir tmp;
    EXPECT_EQ(process_id_file_folder(), tmp.path());
  }
  testing::ScopedEnv no_tmpdir("TMPDIR", std::nullopt);
  EXPECT_EQ(process_id_file_folder(), fs::path("/tmp"));
}

// Every file named traffic_gen_pid_500_<anything>.tmp is deleted, whatever it holds. An id is
// returned only when the file holds one number above 1 that is not this process. Zero, negatives,
// letters, two numbers, int32 overflow, init and this process are all refused, and so is the file
// padded with 5000 spaces.
TEST(ProcessIdFiles, ConsumesTheFilesOfOneProcess) {
  PrivateTmpdir tmp;
  const std::string self = std::to_string(::getpid());
  const struct {
    std::string name, text;
    bool consumed;
  } files[] = {
      {"traffic_gen_pid_500_a.tmp", " 4242\n", true},
      {"traffic_gen_pid_500_b.tmp", "4242", true},
      {"traffic_gen_pid_500_.tmp", "77", true},
      {"traffic_gen_pid_500_plus.tmp", "+4243", true},
      {"traffic_gen_pid_500_zero.tmp", "0", true},
      {"traffic_gen_pid_500_negative.tmp", "-7", true},
      {"traffic_gen_pid_500_letters.tmp", "abc", true},
      {"traffic_gen_pid_500_two.tmp", "12 13", true},
      {"traffic_gen_pid_500_overflow.tmp", "2147483648", true},
      {"traffic_gen_pid_500_init.tmp", "1", true},
      {"traffic_gen_pid_500_self.tmp", self, true},
      {"traffic_gen_pid_500_big.tmp", std::string(5000, ' ') + "78", true},
      {"traffic_gen_pid_500_a.txt", "88", false},
      {"traffic_gen_pid_500_a.tmp.bak", "88", false},
      {"traffic_gen_pid_5000_a.tmp", "89", false},
      {"traffic_gen_pid_501_a.tmp", "90", false},
      {"traffic_gen_pid__500_a.tmp", "91", false},
  };
  for (const auto& f : files) testing::write_text(tmp.path() / f.name, f.text);

  // The ids come back in ascending order, and 4242, which files a and b both hold, appears only
  // once.
  EXPECT_EQ(take_recorded_process_ids(tmp.path(), 500), (std::vector<int32_t>{77, 4242, 4243}));
  // Names with another suffix, a longer or different pid, or a doubled underscore are left in
  // place.
  for (const auto& f : files) EXPECT_EQ(fs::exists(tmp.path() / f.name), !f.consumed) << f.name;
  // A second call finds nothing left, so each file is honoured at most once.
  EXPECT_EQ(take_recorded_process_ids(tmp.path(), 500), std::vector<int32_t>{});
}

// Only regular files count. A symlink, a fifo or a directory with a matching name is left in
// place, and the symlink's target is neither read nor changed.
TEST(ProcessIdFiles, HonoursOnlyRegularFiles) {
  PrivateTmpdir tmp;
  const fs::path folder = tmp.path();
  testing::write_text(folder / "target", "4244\n");
  fs::create_symlink(folder / "target", folder / "traffic_gen_pid_600_link.tmp");
  ASSERT_EQ(::mkfifo((folder / "traffic_gen_pid_600_fifo.tmp").c_str(), 0600), 0);
  fs::create_directory(folder / "traffic_gen_pid_600_dir.tmp");
  testing::write_text(folder / "traffic_gen_pid_600_own.tmp", "4246\n");

  EXPECT_EQ(take_recorded_process_ids(folder, 600), std::vector<int32_t>{4246});
  EXPECT_TRUE(fs::is_symlink(folder / "traffic_gen_pid_600_link.tmp"));
  EXPECT_EQ(testing::read_text(folder / "target"), "4244\n");
  EXPECT_TRUE(fs::exists(folder / "traffic_gen_pid_600_fifo.tmp"));
  EXPECT_TRUE(fs::is_directory(folder / "traffic_gen_pid_600_dir.tmp"));
  EXPECT_FALSE(fs::exists(folder / "traffic_gen_pid_600_own.tmp"));
}

// A file another user planted is neither honoured nor deleted. Giving a file away needs root.
TEST(ProcessIdFiles, IgnoresTheFilesOfAnotherUser) {
  PrivateTmpdir tmp;
  const fs::path folder = tmp.path();
  const fs::path other = folder / "traffic_gen_pid_600_other.tmp";
  testing::write_text(other, "4245\n");
  // Giving the file to uid 65534 needs root. Without root the test skips rather than pass while
  // the file still belongs to the runner.
  if (::geteuid() != 0 || ::chown(other.c_str(), 65534, 65534) != 0) {
    GTEST_SKIP() << "cannot give a file to another user without root";
  }
  testing::write_text(folder / "traffic_gen_pid_600_own.tmp", "4246\n");

  EXPECT_EQ(take_recorded_process_ids(folder, 600), std::vector<int32_t>{4246});
  // The other user's file survives, and its id 4245 is missing from the result.
  EXPECT_TRUE(fs::exists(other));
  EXPECT_FALSE(fs::exists(folder / "traffic_gen_pid_600_own.tmp"));
}

TEST(ProcessIdFiles, MissingFolderGivesNothing) {
  PrivateTmpdir tmp;
  // A missing folder gives an empty list rather than an error.
  EXPECT_EQ(take_recorded_process_ids(tmp.path() / "missing", 500), std::vector<int32_t>{});
}

}  // namespace
}  // namespace qorm
