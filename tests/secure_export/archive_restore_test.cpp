// Export and restore of real run folders: round trips, what the walk refuses, and every unsafe
// or damaged archive the restore refuses without leaving anything in the workspace.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <thread>

#include "common/file_handle.hpp"
#include "secure_export/archive_export.hpp"
#include "secure_export/archive_fixture.hpp"
#include "secure_export/archive_restore.hpp"
#include "secure_export/tar_reader.hpp"
#include "support/fifo_release.hpp"
#include "support/scoped_env.hpp"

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

// The export judges every path with the restore's own rule before it writes anything: a name
// the restore would refuse stops it, naming the file, and other unusual names travel.
TEST_F(ArchiveRoundTrip, TheExportRefusesANameItsRestoreWouldRefuse) {
  int keyed = 0;
  const ArchiveCipherFor counted_cipher = [&keyed](const ArchiveHeader& header) {
    ++keyed;
    return testing::crafted_cipher(header);
  };
  for (const char* path :
       {"a:b.txt", "back\\slash.txt", "load/m:1/plotter.txt", "load/m\\1/plotter.txt"}) {
    SCOPED_TRACE(path);
    testing::write_text(run() / path, "data\n");
    keyed = 0;
    Status exported = write_encrypted_archive(run(), archive(), counted_cipher);
    ASSERT_FALSE(exported);
    EXPECT_EQ(exported.error(), (run() / path).string() +
                                    " cannot be exported: an archive cannot carry a name holding "
                                    "\":\" or \"\\\". Rename it and try again.");
    EXPECT_EQ(keyed, 0) << "the export began writing";
    EXPECT_TRUE(entry_names(temp_ / "out").empty());
    std::filesystem::remove(run() / path);
  }
  // An empty folder is not carried, so its name does not matter; other names restore as they are.
  std::filesystem::create_directories(run() / "empty:folder");
  const std::string unusual = "..x/?*|\"<>\u00e9 \t~";
  testing::write_text(run() / unusual, "kept\n");
  ASSERT_TRUE(write_encrypted_archive(run(), archive(), counted_cipher));
  auto restored = restore_encrypted_archive(archive(), testing::crafted_cipher, root());
  ASSERT_TRUE(restored) << restored.error();
  EXPECT_EQ(read_text(*restored / unusual), "kept\n");
  // A name that cannot be shown as it is, in display form.
  std::filesystem::remove_all(run() / "empty:folder");
  testing::write_text(run() / "bad\xff:name", "x");
  Status exported = write_encrypted_archive(run(), temp_ / "out" / "second.qormenc", test_password);
  ASSERT_FALSE(exported);
  EXPECT_EQ(exported.error().substr(0, exported.error().find(" cannot")),
            run().string() + "/bad\uFFFD:name");
}

TEST_F(ArchiveRoundTrip, ABadPasswordOrDestinationCreatesNothing) {
  Status exported = write_encrypted_archive(run(), archive(), "short");
  ASSERT_FALSE(exported);
  EXPECT_EQ(exported.error(), "Use a password of at least 12 characters, at most 1024 bytes.");
  EXPECT_TRUE(entry_names(temp_ / "out").empty());
  // The password is answered first, even for a run that the walk would refuse.
  std::filesystem::create_symlink("empty.txt", run() / "link-inside");
  exported = write_encrypted_archive(run(), archive(), "short");
  ASSERT_FALSE(exported);
  EXPECT_EQ(exported.error(), "Use a password of at least 12 characters, at most 1024 bytes.");
  std::filesystem::remove(run() / "link-inside");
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

// The header of a file named "huge" that claims `size` bytes, with no data behind it.
std::string header_claiming(std::uint64_t size) {
  TarHeaderFields huge;
  huge.name = "huge";
  huge.size = size;
  const TarBlock block = make_tar_header(huge);
  return std::string(reinterpret_cast<const char*>(block.data()), block.size());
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
      {"trailing slash", testing::tar_file("a/", "x")},
      {"trailing dot", testing::tar_file("a/.", "x")},
      {"trailing parent", testing::tar_file("a/b/..", "x")},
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
  expect_crafted_refused(sealed_tar(temp_, header_claiming(archive_max_bytes + 1)),
                         unsafe_entry_text);
  // An archive file beyond 16 GiB + 128 MiB (sparse) is refused before it is opened further.
  const std::filesystem::path big = temp_ / "big.qormenc";
  testing::write_text(big, "QORMENC1");
  std::filesystem::resize_file(big, archive_max_file_size + 1);
  expect_crafted_refused(big, "Archive exceeds the supported size.");
  // At exactly the cap the file is read, and fails only where its frames do.
  std::filesystem::resize_file(big, archive_max_file_size);
  expect_crafted_refused(big, archive_damaged_text);
}

TEST_F(ArchiveRoundTrip, OnlyARegularFileIsReadAsAnArchive) {
  ASSERT_TRUE(write_encrypted_archive(run(), archive(), test_password));
  const std::filesystem::path fifo = temp_ / "pipe.qormenc";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::filesystem::create_symlink(fifo, temp_ / "link-to-pipe.qormenc");
  std::filesystem::create_directories(temp_ / "folder.qormenc");
  testing::FifoRelease release(fifo);
  for (const std::filesystem::path& chosen :
       {fifo, temp_ / "link-to-pipe.qormenc", temp_ / "folder.qormenc",
        std::filesystem::path("/dev/null")}) {
    SCOPED_TRACE(chosen.string());
    expect_restore_refused(chosen, not_regular_archive_text);
  }
  release.stop();
  EXPECT_FALSE(release.released()) << "the restore waited in open() for a writer";
  // A link to a real archive is followed.
  std::filesystem::create_symlink(archive(), temp_ / "link.qormenc");
  auto restored = restore_encrypted_archive(temp_ / "link.qormenc", test_password, root());
  ASSERT_TRUE(restored) << restored.error();
}

// Keeps every restore of the test on the plain-rename path while it lives.
struct ForcedRenameError {
  explicit ForcedRenameError(int error) { force_noreplace_rename_error(error); }
  ~ForcedRenameError() { force_noreplace_rename_error(0); }
};

TEST_F(ArchiveRoundTrip, WhereTheFileSystemCannotRenameWithoutReplacingAPlainRenameMovesTheRun) {
  ASSERT_TRUE(write_encrypted_archive(run(), archive(), test_password));
  const auto original = tree_of(run());
  for (int error : {EINVAL, ENOSYS}) {
    SCOPED_TRACE(error);
    ForcedRenameError forced(error);
    auto restored = restore_encrypted_archive(archive(), test_password, root());
    ASSERT_TRUE(restored) << restored.error();
    EXPECT_EQ(tree_of(*restored), original);
    std::filesystem::remove_all(*restored);
  }
  // Any other refusal is the answer, and the temporary folder goes.
  ForcedRenameError forced(EPERM);
  expect_restore_refused(archive(), "Operation not permitted (os error 1)");
}

// Whether the file system renames without replacing or the plain rename stands in for it, the
// final move leaves whatever already has the run's name, even an empty folder, and the restored
// folder as they were.
TEST_F(ArchiveRoundTrip, TheFinalMoveRefusesANameThatIsTaken) {
  const struct {
    const char* what;
    void (*make)(const std::filesystem::path&);
  } taken_by[] = {
      {"an empty folder",
       [](const std::filesystem::path& at) { std::filesystem::create_directory(at); }},
      {"a folder", [](const std::filesystem::path& at) { testing::write_text(at / "kept", "k"); }},
      {"a file", [](const std::filesystem::path& at) { testing::write_text(at, "k"); }},
  };
  const FileHandle root_fd(::open(root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_GE(root_fd.get(), 0);
  testing::write_text(root() / "restored" / "qorm-gui-run.json", testing::record_text());
  for (int error : {0, EINVAL, ENOSYS}) {
    ForcedRenameError forced(error);
    for (const auto& c : taken_by) {
      SCOPED_TRACE(std::to_string(error) + ", " + c.what);
      c.make(root() / "taken");
      const auto before = tree_of(root());
      Status moved = move_run_into_place(root_fd.get(), "restored", "taken");
      ASSERT_FALSE(moved);
      EXPECT_EQ(moved.error(), "File exists (os error 17)");
      EXPECT_EQ(tree_of(root()), before);
      std::filesystem::remove_all(root() / "taken");
    }
  }
  // When the plain rename itself fails, the name it claimed is given back.
  ForcedRenameError forced(EINVAL);
  const auto before = tree_of(root());
  Status moved = move_run_into_place(root_fd.get(), "missing", "claimed");
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error(), "No such file or directory (os error 2)");
  EXPECT_FALSE(std::filesystem::exists(root() / "claimed"));
  EXPECT_EQ(tree_of(root()), before);
}

// Runs and archives of a hundred thousand empty files or folders. On a tmpfs when there is one: a
// disk file system with online discard takes minutes to delete a hundred thousand folders.
class ArchiveLimits : public ::testing::Test {
 protected:
  static std::optional<std::string> tmpfs_or_tmpdir() {
    if (std::filesystem::is_directory("/dev/shm")) return "/dev/shm";
    if (const char* now = std::getenv("TMPDIR")) return now;
    return std::nullopt;
  }

  std::filesystem::path root() const { return temp_ / "workspace"; }
  std::filesystem::path run() const { return root() / "measuring_gui_quick_2025-01-02T03-04-05"; }
  std::filesystem::path archive() const { return temp_ / "out" / "run.qormenc"; }

  void SetUp() override { temp_.make_folder("out"); }

  // The run's record, and an empty file at each path below the run folder.
  void make_run(const std::vector<std::string>& paths) {
    testing::write_text(run() / "qorm-gui-run.json", testing::record_text());
    std::filesystem::path made;  // the paths come grouped by folder
    for (const std::string& path : paths) {
      const std::filesystem::path file = run() / path;
      if (file.parent_path() != made) {
        made = file.parent_path();
        std::filesystem::create_directories(made);
      }
      const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      ASSERT_GE(fd, 0) << file;
      ::close(fd);
    }
  }

  // The record and an empty file at each path, as a tar stream sealed by OpenSSL directly.
  std::filesystem::path crafted_archive(const std::vector<std::string>& paths) const {
    std::string stream = testing::tar_file("qorm-gui-run.json", testing::record_text());
    for (const std::string& path : paths) stream += testing::tar_file(path, "");
    const std::filesystem::path file = temp_ / "crafted.qormenc";
    testing::seal_independently(file, stream + testing::tar_end());
    return file;
  }

  // Restores with the crafted key; a restored run is removed again, so that the workspace holds
  // only the run afterwards.
  Result<std::filesystem::path> restore(const std::filesystem::path& file) const {
    auto restored = restore_encrypted_archive(file, testing::crafted_cipher, root());
    if (restored) std::filesystem::remove_all(*restored);
    EXPECT_EQ(entry_names(root()), std::set<std::string>{run().filename().string()});
    return restored;
  }

  const testing::ScopedEnv tmpdir_{"TMPDIR", tmpfs_or_tmpdir()};
  const TempFolder temp_;
};

// Every file and folder below `folder`, by relative path.
std::set<std::string> entries_below(const std::filesystem::path& folder) {
  std::set<std::string> entries;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    entries.insert(entry.path().lexically_relative(folder).string());
  }
  return entries;
}

// A run at one of the limits, and the path of the file that takes it over.
struct AtTheLimit {
  std::vector<std::string> paths;  // with the record
  std::string one_more;
};

AtTheLimit at_the_limit(std::string_view of) {
  AtTheLimit run;
  if (of == "Files") {
    // 100,000 files in one folder.
    for (std::uint64_t i = 1; i < archive_max_files; ++i) {
      run.paths.push_back("many/" + std::to_string(i));
    }
    run.one_more = "many/one-more";
  } else {
    // Eight new folders for each file, 100,000 in all, and more files in folders already made.
    for (std::uint64_t i = 0; i < archive_max_folders / 8; ++i) {
      run.paths.push_back(std::to_string(i) + "/b/c/d/e/f/g/h/file");
    }
    run.paths.push_back("0/b/c/d/e/f/g/h/more");
    run.paths.push_back("0/more");
    run.one_more = "x/one-more";
  }
  return run;
}

class ArchiveLimitRoundTrip : public ArchiveLimits,
                              public ::testing::WithParamInterface<const char*> {};

// One rule on both sides: at most 100,000 files and, apart from them, at most 100,000 folders,
// counting the folders that hold files. A run at either limit exports and its archive restores;
// one file or folder more is refused by the export before anything is written, and an archive
// that holds it by the restore.
TEST_P(ArchiveLimitRoundTrip, AtTheLimitAndOneMoreIsRefusedOnBothSides) {
  const AtTheLimit limit = at_the_limit(GetParam());
  make_run(limit.paths);
  // Folders without a file are not carried, so they do not count.
  std::filesystem::create_directories(run() / "empty" / "folders");
  int keyed = 0;
  const ArchiveCipherFor counted_cipher = [&keyed](const ArchiveHeader& header) {
    ++keyed;
    return testing::crafted_cipher(header);
  };
  Status exported = write_encrypted_archive(run(), archive(), counted_cipher);
  ASSERT_TRUE(exported) << exported.error();
  std::filesystem::remove_all(run() / "empty");
  auto restored = restore_encrypted_archive(archive(), testing::crafted_cipher, root());
  ASSERT_TRUE(restored) << restored.error();
  EXPECT_EQ(entries_below(*restored), entries_below(run()));
  std::filesystem::remove_all(*restored);
  std::filesystem::remove(archive());

  make_run({limit.one_more});
  keyed = 0;
  exported = write_encrypted_archive(run(), archive(), counted_cipher);
  ASSERT_FALSE(exported);
  EXPECT_EQ(exported.error(), "Archive exceeds the supported size.");
  EXPECT_EQ(keyed, 0) << "the export began writing";
  EXPECT_TRUE(entry_names(temp_ / "out").empty());
  std::vector<std::string> over = limit.paths;
  over.push_back(limit.one_more);
  restored = restore(crafted_archive(over));
  ASSERT_FALSE(restored);
  EXPECT_EQ(restored.error(), unsafe_entry_text);
}

INSTANTIATE_TEST_SUITE_P(Limits, ArchiveLimitRoundTrip, ::testing::Values("Files", "Folders"),
                         [](const auto& info) { return info.param; });

// The restore counts each folder as it makes it: the folders of the last entry cross the limit
// in the middle of its path.
TEST_F(ArchiveLimits, TheRestoreRefusesTheFolderBeyondTheLimitOnTheWayToAFile) {
  make_run({});
  std::vector<std::string> paths;  // 99,993 folders, then a file eight new folders down
  for (std::uint64_t i = 0; i + 1 < archive_max_folders / 8; ++i) {
    paths.push_back(std::to_string(i) + "/b/c/d/e/f/g/h/file");
  }
  paths.push_back("y/file");
  paths.push_back("z/b/c/d/e/f/g/h/file");
  auto restored = restore(crafted_archive(paths));
  ASSERT_FALSE(restored);
  EXPECT_EQ(restored.error(), unsafe_entry_text);
}

// The archive file's size as the writer makes it: files with paths on either side of the
// header's name field and of a padded block, and sizes on either side of a block and a frame.
TEST_F(ArchiveLimits, TheArchiveFileIsAsLargeAsWorkedOut) {
  const std::string longest_name(255, 'n');
  std::string longest_path = longest_name;  // nine names of 255 bytes
  for (int i = 1; i < 9; ++i) longest_path += "/" + longest_name;
  const struct {
    std::string path;
    std::size_t size;
  } files[] = {
      {std::string(99, 'a'), 0},
      {std::string(100, 'b'), 1},
      {std::string(255, 'c'), 511},
      {"d/" + std::string(200, 'd') + "/" + std::string(200, 'e') + "/x", 512},
      {"f/" + std::string(255, 'f') + "/" + std::string(253, 'g'), 513},    // a 511-byte path
      {"h/" + std::string(255, 'h') + "/" + std::string(254, 'i'), 65535},  // a 512-byte path
      {longest_path, 65536 * 2 + 3},
  };
  testing::write_text(run() / "qorm-gui-run.json", testing::record_text());
  std::uint64_t tar_bytes =
      tar_entry_bytes(std::string_view("qorm-gui-run.json").size(), testing::record_text().size());
  for (const auto& file : files) {
    testing::write_text(run() / file.path, std::string(file.size, 'x'));
    tar_bytes += tar_entry_bytes(file.path.size(), file.size);
  }
  ASSERT_TRUE(write_encrypted_archive(run(), archive(), testing::crafted_cipher));
  EXPECT_EQ(std::filesystem::file_size(archive()), archive_file_size(tar_bytes + 1024));
  auto restored = restore(archive());
  ASSERT_TRUE(restored) << restored.error();

  const struct {
    std::uint64_t tar_bytes;
    std::uint64_t file_size;
  } rows[] = {
      {1024, 32 + 1024 + 20 + 20},
      {65536, 32 + 65536 + 20 + 20},
      {65537, 32 + 65537 + 2 * 20 + 20},
      {131072, 32 + 131072 + 2 * 20 + 20},
  };
  for (const auto& row : rows) EXPECT_EQ(archive_file_size(row.tar_bytes), row.file_size);
}

// The worst case the limits allow: 100,000 files of long names, up to 16 GiB of data. The long
// names and the padding take the archive file past what a restore reads, so the export refuses
// the run at the file that would cross it; with short names the same data fits.
TEST(ArchiveSize, ARunWhoseArchiveARestoreWouldRefuseIsRefused) {
  const std::uint64_t each = archive_max_bytes / archive_max_files;  // 171,798 bytes
  // Worked out by hand. A file takes 512 bytes of header, 172,032 of padded data and, for a path
  // of 100 bytes or more, a long-name header of 512 bytes and the padded name. The archive file
  // is the tar stream with its 1,024-byte end, 32 bytes of header and 20 bytes a frame, the final
  // frame included.
  const struct {
    std::size_t path_size;
    std::optional<std::uint64_t> refused_at;
  } cases[] = {
      {2303, 98561},       // the longest path, 9 names of 255 bytes: 175,616 bytes a file
      {200, 99724},        // 173,568 bytes a file
      {99, std::nullopt},  // 172,544 bytes a file: 17,259,666,716 bytes in all
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path_size);
    ArchiveTally tally("Archive exceeds the supported size.");
    std::optional<std::uint64_t> refused_at;  // the file that is refused
    for (std::uint64_t file = 1; file <= archive_max_files && !refused_at; ++file) {
      ASSERT_TRUE(tally.add_file(each));
      if (Status added = tally.add_tar_entry(c.path_size, each); !added) {
        EXPECT_EQ(added.error(), "Archive exceeds the supported size.");
        refused_at = file;
      }
    }
    // Exactly where the archive file would first be larger than the cap.
    EXPECT_EQ(refused_at, c.refused_at);
  }
}

// The same through the export: a hundred thousand files of 171,798 bytes (sparse, never read) at
// the longest paths stop the walk before a key is derived or a file is made.
TEST_F(ArchiveLimits, TheExportRefusesARunWhoseArchiveFileARestoreWouldRefuse) {
  testing::write_text(run() / "qorm-gui-run.json", testing::record_text());
  std::filesystem::path folder = run();
  for (int level = 0; level < 8; ++level) folder /= std::string(254, 'a') + std::to_string(level);
  std::filesystem::create_directories(folder);
  for (std::uint64_t i = 1; i < archive_max_files; ++i) {
    const std::string number = std::to_string(i);
    const std::filesystem::path file = folder / (std::string(255 - number.size(), 'f') + number);
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0) << file;
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(archive_max_bytes / archive_max_files)), 0);
    ::close(fd);
  }
  int keyed = 0;
  const ArchiveCipherFor counted_cipher = [&keyed](const ArchiveHeader& header) {
    ++keyed;
    return testing::crafted_cipher(header);
  };
  Status exported = write_encrypted_archive(run(), archive(), counted_cipher);
  ASSERT_FALSE(exported);
  EXPECT_EQ(exported.error(), "Archive exceeds the supported size.");
  EXPECT_EQ(keyed, 0) << "the export began writing";
  EXPECT_TRUE(entry_names(temp_ / "out").empty());
}

TEST(ArchivePaths, SafeEntryPaths) {
  const struct {
    std::string_view path;
    std::optional<std::string> restored_at;
  } cases[] = {
      {"qorm-gui-run.json", "qorm-gui-run.json"},
      {"load/m1/processed/memory_curves.csv", "load/m1/processed/memory_curves.csv"},
      {"1/2/3/4/5/6/7/8/9", "1/2/3/4/5/6/7/8/9"},
      {"..hidden/.x", "..hidden/.x"},
      // Empty and "." components inside a path, as other writers may store them, are dropped
      // and do not count against the nine.
      {"a//b", "a/b"},
      {"a/./b", "a/b"},
      {"a/.//./b", "a/b"},
      {"1/2/3/4/5/6/7/8//./9", "1/2/3/4/5/6/7/8/9"},
      {"", std::nullopt},
      {"/a", std::nullopt},
      {"//a", std::nullopt},
      {"a/", std::nullopt},
      {".", std::nullopt},
      {"..", std::nullopt},
      {"./a", std::nullopt},
      {"a/.", std::nullopt},
      {"a/../b", std::nullopt},
      {"a/b/..", std::nullopt},
      {"a:b", std::nullopt},
      {"a\\b", std::nullopt},
      {"1/2/3/4/5/6/7/8/9/10", std::nullopt},
      {std::string_view("a\0b", 3), std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(safe_entry_path(c.path), c.restored_at) << c.path;
  }
}

// Tar streams as other writers leave them, sealed by OpenSSL directly.
TEST_F(ArchiveRoundTrip, TarStreamsOfOtherWritersRestore) {
  const std::string record = testing::tar_file("qorm-gui-run.json", testing::record_text());
  const std::string data = testing::tar_file("load/m1/plotter.txt", "name value\n");
  const std::string long_path = std::string(120, 'x') + "/long-named-file.txt";
  const struct {
    const char* what;
    std::string stream;
    std::map<std::string, std::string> files;
  } cases[] = {
      {"no end blocks",
       record + data,
       {{"qorm-gui-run.json", testing::record_text()}, {"load/m1/plotter.txt", "name value\n"}}},
      {"one end block",
       record + data + std::string(512, '\0'),
       {{"qorm-gui-run.json", testing::record_text()}, {"load/m1/plotter.txt", "name value\n"}}},
      {"ustar headers with and without a prefix",
       testing::ustar_file("", "qorm-gui-run.json", testing::record_text()) +
           testing::ustar_file(std::string(120, 'x'), "long-named-file.txt", "long\n"),
       {{"qorm-gui-run.json", testing::record_text()}, {long_path, "long\n"}}},
      {"GNU headers with access and change times where ustar keeps its prefix",
       [&] {
         std::string entry = record;
         entry.replace(345, 11, "14750355700");  // GNU's access time
         entry.replace(357, 11, "14750355700");  // and change time
         return testing::with_checksum(entry);
       }() +
           data,
       {{"qorm-gui-run.json", testing::record_text()}, {"load/m1/plotter.txt", "name value\n"}}},
      {"empty and dot components",
       record + testing::tar_file("load//m1/./plotter.txt", "v\n"),
       {{"qorm-gui-run.json", testing::record_text()}, {"load/m1/plotter.txt", "v\n"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::filesystem::path file = temp_ / "other.qormenc";
    testing::seal_independently(file, c.stream);
    auto restored = restore_encrypted_archive(file, testing::crafted_cipher, root());
    ASSERT_TRUE(restored) << restored.error();
    EXPECT_EQ(tree_of(*restored), c.files);
    std::filesystem::remove_all(*restored);
  }
  EXPECT_EQ(entry_names(root()), std::set<std::string>{run().filename().string()});
}

TEST_F(ArchiveRoundTrip, StreamsThatEndEarlyOrSayNothingAreRefused) {
  const std::string record = testing::tar_file("qorm-gui-run.json", testing::record_text());
  const std::string cut_long_name = testing::tar_file(std::string(150, 'b'), "x").substr(0, 1024);
  const std::string unsafe = unsafe_entry_text;
  const struct {
    const char* what;
    std::string stream;
    std::string error;
  } cases[] = {
      {"empty stream", "", "The archive contains no valid Qorm run record."},
      {"only end blocks", testing::tar_end(), "The archive contains no valid Qorm run record."},
      {"a long name for no entry", record + cut_long_name, unsafe},
      {"half a header", record + testing::tar_file("a", "x").substr(0, 100),
       "The encrypted archive is truncated."},
      {"data cut short", record + testing::tar_file("a", std::string(1000, 'x')).substr(0, 700),
       "The encrypted archive is truncated."},
      {"padding cut short", record + testing::tar_file("a", "x").substr(0, 600),
       "The encrypted archive is truncated."},
      {"the same file twice by two spellings",
       record + testing::tar_file("a/b", "1") + testing::tar_file("a//b", "2"),
       "File exists (os error 17)"},
      {"a ustar prefix that climbs out", testing::ustar_file("..", "qorm-gui-run.json", "{}"),
       unsafe},
      {"an old header without magic",
       [] {
         std::string entry = testing::ustar_file("", "qorm-gui-run.json", "{}");
         std::fill_n(entry.begin() + 257, 8, '\0');
         return testing::with_checksum(entry);
       }(),
       unsafe},
      {"a header claiming exactly the size limit with no data behind it",
       header_claiming(archive_max_bytes), "The encrypted archive is truncated."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::filesystem::path file = temp_ / "early.qormenc";
    testing::seal_independently(file, c.stream);
    expect_crafted_refused(file, c.error);
  }
}

}  // namespace
}  // namespace qorm
