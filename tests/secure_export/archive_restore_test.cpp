// Export and restore of real run folders: round trips, what the walk refuses, and every unsafe
// or damaged archive the restore refuses without leaving anything in the workspace.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <regex>
#include <thread>

#include "secure_export/archive_export.hpp"
#include "secure_export/archive_fixture.hpp"
#include "secure_export/archive_restore.hpp"
#include "secure_export/tar_reader.hpp"

namespace qorm {
namespace {

using testing::entry_names;
using testing::read_text;
using testing::TempFolder;
using testing::test_password;
using testing::tree_of;

class ArchiveRoundTrip : public ::testing::Test {
 protected:
  std::filesystem::path root() const { return temp_ / "workspace"; }
  std::filesystem::path run() const { return root() / "measuring_gui_quick_2025-01-02T03-04-05"; }
  std::filesystem::path archive() const { return temp_ / "out" / "run.qormenc"; }

  void SetUp() override {
    temp_.make_folder("workspace");
    temp_.make_folder("out");
    testing::make_run_folder(run());
  }

  // Export must fail with `text` and leave the destination's folder empty.
  void expect_export_refused(const std::string& text) {
    Status exported = write_encrypted_archive(run(), archive(), test_password);
    ASSERT_FALSE(exported);
    EXPECT_EQ(exported.error(), text);
    EXPECT_TRUE(entry_names(temp_ / "out").empty());
  }

  // Restore must fail with `text` and leave the workspace as it was.
  void expect_restore_refused(const std::filesystem::path& file, const std::string& text,
                              std::string_view password = test_password) {
    const auto before = entry_names(root());
    auto restored = restore_encrypted_archive(file, password, root());
    ASSERT_FALSE(restored) << restored->string();
    EXPECT_EQ(restored.error(), text);
    EXPECT_EQ(entry_names(root()), before);
  }

  // The same for an archive sealed with the crafted key.
  void expect_crafted_refused(const std::filesystem::path& file, const std::string& text) {
    const auto before = entry_names(root());
    auto restored = restore_encrypted_archive(file, testing::crafted_cipher, root());
    ASSERT_FALSE(restored) << restored->string();
    EXPECT_EQ(restored.error(), text);
    EXPECT_EQ(entry_names(root()), before);
  }

  TempFolder temp_;
};

TEST_F(ArchiveRoundTrip, ARunComesBackUnderAFreshNameWithEveryFileAndNoEmptyFolders) {
  temp_.make_folder(run().lexically_relative(temp_.path()) / "empty-folder");
  const auto original = tree_of(run());
  Status exported = write_encrypted_archive(run(), archive(), test_password);
  ASSERT_TRUE(exported) << exported.error();
  EXPECT_EQ(entry_names(temp_ / "out"), std::set<std::string>{"run.qormenc"});
  EXPECT_EQ(testing::permission_bits(archive()), 0600u);

  auto first = restore_encrypted_archive(archive(), test_password, root());
  ASSERT_TRUE(first) << first.error();
  auto second = restore_encrypted_archive(archive(), test_password, root());
  ASSERT_TRUE(second) << second.error();
  const std::regex name("measuring_gui_quick_2025-01-02T02-46-40_[0-9a-f]{24}");
  EXPECT_TRUE(std::regex_match(first->filename().string(), name)) << *first;
  EXPECT_EQ(first->parent_path(), root());
  EXPECT_NE(*first, *second);
  EXPECT_EQ(first->filename().string().substr(0, 40), second->filename().string().substr(0, 40));
  EXPECT_EQ(tree_of(*first), original);
  EXPECT_EQ(tree_of(*second), original);
  EXPECT_FALSE(std::filesystem::exists(*first / "empty-folder"));
  EXPECT_EQ(testing::permission_bits(*first / "load" / "m1" / "raw.bin"), 0600u);
  EXPECT_EQ(entry_names(root()).size(), 3u);  // the run and its two copies, no leftovers
}

TEST_F(ArchiveRoundTrip, ARestoredRunStillMarkedRunningBecomesInterrupted) {
  Manifest record = *parse_run_record(testing::record_text());
  record.status = RunStatus::running;
  ASSERT_TRUE(write_run_record(run(), record));
  ASSERT_TRUE(write_encrypted_archive(run(), archive(), test_password));
  auto restored = restore_encrypted_archive(archive(), test_password, root());
  ASSERT_TRUE(restored) << restored.error();
  EXPECT_EQ(read_run_record(*restored)->status, RunStatus::interrupted);
}

TEST_F(ArchiveRoundTrip, TheWalkRefusesLinksSpecialFilesAndDeepNesting) {
  std::filesystem::create_symlink("empty.txt", run() / "link-inside");
  expect_export_refused("Linked files and special files cannot be exported.");
  std::filesystem::remove(run() / "link-inside");

  ASSERT_EQ(::mkfifo((run() / "pipe").c_str(), 0600), 0);
  expect_export_refused("Linked files and special files cannot be exported.");
  std::filesystem::remove(run() / "pipe");

  std::filesystem::path deep = run();
  for (int level = 1; level <= 8; ++level) deep /= "d" + std::to_string(level);
  testing::write_text(deep / "eight-levels-down.txt", "fine\n");
  ASSERT_TRUE(write_encrypted_archive(run(), archive(), test_password));
  std::filesystem::remove(archive());
  std::filesystem::create_directories(deep / "d9");
  expect_export_refused("Results are nested too deeply.");
}

TEST_F(ArchiveRoundTrip, ABadPasswordOrDestinationCreatesNothing) {
  Status exported = write_encrypted_archive(run(), archive(), "short");
  ASSERT_FALSE(exported);
  EXPECT_EQ(exported.error(), "Use a password of at least 12 characters, at most 1024 bytes.");
  EXPECT_TRUE(entry_names(temp_ / "out").empty());
  exported = write_encrypted_archive(run(), "run.qormenc", test_password);
  ASSERT_FALSE(exported);
  EXPECT_EQ(exported.error(), "No destination folder.");
}

TEST_F(ArchiveRoundTrip, AFailedExportLeavesAnEarlierArchiveAtTheDestination) {
  testing::write_text(archive(), "earlier archive");
  std::filesystem::create_symlink("/etc/passwd", run() / "outside");
  Status exported = write_encrypted_archive(run(), archive(), test_password);
  ASSERT_FALSE(exported);
  EXPECT_EQ(read_text(archive()), "earlier archive");
  EXPECT_EQ(entry_names(temp_ / "out"), std::set<std::string>{"run.qormenc"});
}

TEST_F(ArchiveRoundTrip, AFileThatChangesWhileItIsReadFailsTheExportAndLeavesNoArchive) {
  const std::filesystem::path growing = run() / "growing.bin";
  testing::write_text(growing, std::string(32 << 20, 'g'));
  std::atomic<bool> stop{false};
  std::atomic<int> appends{0};
  std::thread writer([&] {
    FILE* file = std::fopen(growing.c_str(), "ab");
    while (!stop) {
      std::fputc('x', file);
      std::fflush(file);
      ++appends;
    }
    std::fclose(file);
  });
  while (appends < 10) std::this_thread::yield();
  Status exported = write_encrypted_archive(run(), archive(), test_password);
  stop = true;
  writer.join();
  ASSERT_FALSE(exported);
  EXPECT_EQ(exported.error(), growing.string() +
                                  " changed while it was being exported. Try again when nothing "
                                  "is writing to the run.");
  EXPECT_TRUE(entry_names(temp_ / "out").empty());
}

TEST_F(ArchiveRoundTrip, ExactlyOneHundredThousandFilesExportAndOneMoreIsRefused) {
  const std::filesystem::path many = run() / "many";
  std::filesystem::create_directories(many);
  const std::size_t present = tree_of(run()).size();
  for (std::size_t i = 0; i < archive_max_files - present; ++i) {
    const std::string file = (many / std::to_string(i)).string();
    FILE* out = std::fopen(file.c_str(), "w");
    ASSERT_NE(out, nullptr);
    std::fclose(out);
  }
  Status exported = write_encrypted_archive(run(), archive(), test_password);
  ASSERT_TRUE(exported) << exported.error();
  std::filesystem::remove(archive());
  testing::write_text(many / "one-more", "");
  expect_export_refused("Archive exceeds the supported size.");
}

TEST_F(ArchiveRoundTrip, DamagedArchivesAndAWrongPasswordRestoreNothing) {
  ASSERT_TRUE(write_encrypted_archive(run(), archive(), test_password));
  const std::string sealed = read_text(archive());
  expect_restore_refused(archive(), "The password is incorrect or the archive has been damaged.",
                         "correct horse battery.");
  expect_restore_refused(archive(), "Use a password of at least 12 characters, at most 1024 bytes.",
                         "short");

  auto variant = [&](const std::string& name, const std::string& bytes) {
    return temp_.write(name, bytes);
  };
  std::string flipped = sealed;
  flipped[30] ^= 1;  // the nonce prefix
  expect_restore_refused(variant("flipped", flipped),
                         "The password is incorrect or the archive has been damaged.");
  flipped = sealed;
  flipped[sealed.size() / 2] ^= 4;
  expect_restore_refused(variant("middle", flipped),
                         "The password is incorrect or the archive has been damaged.");
  for (std::size_t cut :
       {sealed.size() - 1, sealed.size() - 20, sealed.size() / 2, std::size_t{40}}) {
    expect_restore_refused(variant("cut", sealed.substr(0, cut)),
                           "The encrypted archive is truncated.");
  }
  expect_restore_refused(variant("trailing", sealed + "x"),
                         "The encrypted archive has unexpected trailing data.");
  expect_restore_refused(variant("short", sealed.substr(0, 31)), "failed to fill whole buffer");
  std::string magic = sealed;
  magic[7] = '2';
  expect_restore_refused(variant("magic", magic),
                         "This is not a supported encrypted Qorm archive.");
  expect_restore_refused(temp_ / "missing", "No such file or directory (os error 2)");
}

// A record and then `entries`, sealed as an archive.
std::filesystem::path sealed_tar(const TempFolder& temp, const std::string& entries,
                                 const std::string& end = testing::tar_end()) {
  const std::filesystem::path file = temp / "crafted.qormenc";
  testing::seal_stream(
      file, testing::tar_file("qorm-gui-run.json", testing::record_text()) + entries + end);
  return file;
}

std::string with_bad_checksum(std::string entry) {
  entry[5] ^= 1;
  return entry;
}

TEST_F(ArchiveRoundTrip, UnsafeEntriesOfEveryKindAreRefusedAndLeaveNoFolder) {
  const std::string unsafe = unsafe_entry_text;
  struct Case {
    const char* what;
    std::string entries;
  };
  const std::vector<Case> cases = {
      {"directory", testing::tar_file("folder/", "", '5')},
      {"symbolic link", testing::tar_file("link", "", '2')},
      {"hard link", testing::tar_file("hard", "", '1')},
      {"device", testing::tar_file("device", "", '3')},
      {"pipe", testing::tar_file("pipe", "", '6')},
      {"pax header", testing::tar_file("pax", "", 'x')},
      {"absolute path", testing::tar_file("/tmp/evil", "x")},
      {"parent", testing::tar_file("../evil", "x")},
      {"parent inside", testing::tar_file("a/../../evil", "x")},
      {"dot at the start", testing::tar_file("./a", "x")},
      {"dot inside", testing::tar_file("a/./b", "x")},
      {"empty component", testing::tar_file("a//b", "x")},
      {"trailing slash", testing::tar_file("a/", "x")},
      {"colon", testing::tar_file("c:evil", "x")},
      {"backslash", testing::tar_file("a\\b", "x")},
      {"ten components", testing::tar_file("1/2/3/4/5/6/7/8/9/10", "x")},
      {"long parent path", testing::tar_file(std::string(120, 'a') + "/../../evil", "x")},
      {"bad checksum", with_bad_checksum(testing::tar_file("fine", "x"))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    expect_crafted_refused(sealed_tar(temp_, c.entries), unsafe);
  }
}

TEST_F(ArchiveRoundTrip, LongNamesAreBoundedAndCarryNoNul) {
  // A long name with a NUL inside, one beyond the limit, and one for no entry at all.
  std::string nul_inside = testing::tar_file(std::string(150, 'a'), "x");
  nul_inside[512 + 20] = '\0';
  // The checksum covers only the header, so the long name's data may be changed freely.
  expect_crafted_refused(sealed_tar(temp_, nul_inside), unsafe_entry_text);
  const std::string too_long(tar_long_name_limit + 1, 'a');
  expect_crafted_refused(sealed_tar(temp_, testing::tar_file(too_long, "x")), unsafe_entry_text);
  const std::string dangling = testing::tar_file(std::string(150, 'b'), "x").substr(0, 1024);
  expect_crafted_refused(sealed_tar(temp_, dangling), unsafe_entry_text);
  // Nine components of a long path are fine.
  const std::string nine = std::string(60, 'a') + "/b/c/d/e/f/g/h/" + std::string(60, 'i');
  auto restored = restore_encrypted_archive(sealed_tar(temp_, testing::tar_file(nine, "deep")),
                                            testing::crafted_cipher, root());
  ASSERT_TRUE(restored) << restored.error();
  EXPECT_EQ(read_text(*restored / nine), "deep");
}

TEST_F(ArchiveRoundTrip, ClashesTrailingDataAndAMissingRecordAreRefused) {
  expect_crafted_refused(
      sealed_tar(temp_, testing::tar_file("a", "1") + testing::tar_file("a", "2")),
      "File exists (os error 17)");
  expect_crafted_refused(
      sealed_tar(temp_, testing::tar_file("a", "1") + testing::tar_file("a/b", "2")),
      "Not a directory (os error 20)");
  expect_crafted_refused(sealed_tar(temp_, "", testing::tar_end() + "x"),
                         "Unexpected archive data.");
  expect_crafted_refused(sealed_tar(temp_, "", ""), "The encrypted archive is truncated.");
  const std::filesystem::path no_record = temp_ / "no-record.qormenc";
  testing::seal_stream(no_record, testing::tar_file("plotter.txt", "x") + testing::tar_end());
  expect_crafted_refused(no_record, "The archive contains no valid Qorm run record.");
  const std::filesystem::path nested_record = temp_ / "nested-record.qormenc";
  testing::seal_stream(
      nested_record,
      testing::tar_file("sub/qorm-gui-run.json", testing::record_text()) + testing::tar_end());
  expect_crafted_refused(nested_record, "The archive contains no valid Qorm run record.");
  // Zeros after the end, as other tar writers pad to a record, are accepted.
  auto padded = restore_encrypted_archive(sealed_tar(temp_, "", std::string(10240, '\0')),
                                          testing::crafted_cipher, root());
  EXPECT_TRUE(padded) << padded.error();
}

TEST_F(ArchiveRoundTrip, SizesBeyondTheLimitsAreRefusedBeforeAnyDataIsRead) {
  // A header that claims more than 16 GiB, with no data behind it.
  TarHeaderFields huge;
  huge.name = "huge";
  huge.size = archive_max_bytes + 1;
  const TarBlock block = make_tar_header(huge);
  expect_crafted_refused(
      sealed_tar(temp_, std::string(reinterpret_cast<const char*>(block.data()), 512)),
      unsafe_entry_text);
  // An archive file beyond 16 GiB + 128 MiB (sparse) is refused before it is opened further.
  const std::filesystem::path big = temp_ / "big.qormenc";
  testing::write_text(big, "QORMENC1");
  std::filesystem::resize_file(big, archive_max_file_size + 1);
  expect_crafted_refused(big, "Archive exceeds the supported size.");
}

TEST(ArchivePaths, SafeEntryPaths) {
  EXPECT_TRUE(is_safe_entry_path("qorm-gui-run.json"));
  EXPECT_TRUE(is_safe_entry_path("load/m1/processed/memory_curves.csv"));
  EXPECT_TRUE(is_safe_entry_path("1/2/3/4/5/6/7/8/9"));
  EXPECT_TRUE(is_safe_entry_path("..hidden/.x"));
  for (const char* bad : {"", "/a", "a/", "a//b", ".", "..", "./a", "a/.", "a/../b", "a:b", "a\\b",
                          "1/2/3/4/5/6/7/8/9/10"}) {
    EXPECT_FALSE(is_safe_entry_path(bad)) << bad;
  }
  EXPECT_FALSE(is_safe_entry_path(std::string_view("a\0b", 3)));
}

}  // namespace
}  // namespace qorm
