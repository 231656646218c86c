// The atomic writer: replacement as a whole, permissions, failures that leave no trace, and the
// naming of its temporary files.
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "paths/atomic_write.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_folder.hpp"

namespace qorm {
namespace {

using testing::entry_names;
using testing::permission_bits;
using testing::read_text;
using testing::TempFolder;
using testing::write_text;

// Builds the writer's temporary name ".qorm-write-<pid>-<number>"; for pid 1234 and number 5 this
// gives ".qorm-write-1234-5". Tests use it to predict those names or to occupy them in advance.
std::string temporary_name(std::uint64_t number) {
  return ".qorm-write-" + std::to_string(::getpid()) + "-" + std::to_string(number);
}

struct ReplaceCase {
  const char* name;
  mode_t old_mode;
  std::string old_content;
  std::string new_content;
};

TEST(AtomicWrite, ReplacesTheTargetWithANewPrivateFile) {
  const ReplaceCase cases[] = {
      {"readable by all", 0644, "old", "new content"},
      {"read-only", 0400, "old", "{\n  \"a\": 1\n}"},
      {"open to all", 0777, "a much longer old content", "x"},
      {"emptied", 0644, "old", ""},
      {"binary", 0600, "", std::string("\0\xff\n\r", 4)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    const auto target = folder / "target.json";
    const auto link = folder / "hard-link";
    write_text(target, c.old_content);
    ASSERT_EQ(::chmod(target.c_str(), c.old_mode), 0);
    // The hard link keeps the old inode reachable. A rewrite in place would show the new content
    // through the link, while renaming a new file over the target leaves the link with the old
    // content on a separate inode.
    std::filesystem::create_hard_link(target, link);

    const Status written = write_file_atomically(target, c.new_content);
    ASSERT_TRUE(written.ok()) << written.error();

    EXPECT_EQ(read_text(target), c.new_content);
    // Whatever the old mode, from 0400 to 0777, the replacement ends up 0600.
    EXPECT_EQ(permission_bits(target), 0600u);
    EXPECT_EQ(read_text(link), c.old_content) << "the old file must be left as it was";
    EXPECT_FALSE(std::filesystem::equivalent(target, link));
    // Only the two original names remain, so no temporary file was left behind.
    EXPECT_EQ(entry_names(folder.path()), (std::set<std::string>{"hard-link", "target.json"}));
  }
}

TEST(AtomicWrite, CreatesAMissingTargetAsMode0600WhateverTheUmask) {
  TempFolder folder;
  // With umask 0277 a plain create would drop the owner's write bit and give 0400. Expecting 0600
  // shows the writer sets the mode itself.
  const mode_t old_umask = ::umask(0277);
  const Status written = write_file_atomically(folder / "new.csv", "a,b\n");
  const Status empty = write_file_atomically(folder / "empty", "");
  ::umask(old_umask);
  ASSERT_TRUE(written.ok()) << written.error();
  ASSERT_TRUE(empty.ok()) << empty.error();
  EXPECT_EQ(read_text(folder / "new.csv"), "a,b\n");
  EXPECT_EQ(permission_bits(folder / "new.csv"), 0600u);
  EXPECT_TRUE(std::filesystem::is_regular_file(folder / "empty"));
  EXPECT_EQ(std::filesystem::file_size(folder / "empty"), 0u);
}

// On success the result holds a bool. It is false when anything already has the name, even a
// dangling link or a folder, and true when the file was placed.
TEST(AtomicWrite, ANewFileNeverReplacesAnything) {
  TempFolder folder;
  write_text(folder / "kept.json", "the benchmark's own");
  std::filesystem::create_symlink(folder / "nowhere", folder / "dangling.json");
  std::filesystem::create_directory(folder / "a-folder");
  for (const char* name : {"kept.json", "dangling.json", "a-folder"}) {
    const auto placed = write_new_file_atomically(folder / name, "ours");
    ASSERT_TRUE(placed.ok()) << placed.error();
    EXPECT_FALSE(*placed) << name;
  }
  EXPECT_EQ(read_text(folder / "kept.json"), "the benchmark's own");
  EXPECT_TRUE(std::filesystem::is_symlink(folder / "dangling.json"));
  // The dangling link was not followed: its target still does not exist.
  EXPECT_FALSE(std::filesystem::exists(folder / "nowhere"));

  const auto placed = write_new_file_atomically(folder / "new.json", "ours");
  ASSERT_TRUE(placed.ok()) << placed.error();
  EXPECT_TRUE(*placed);
  EXPECT_EQ(read_text(folder / "new.json"), "ours");
  EXPECT_EQ(permission_bits(folder / "new.json"), 0600u);
  EXPECT_EQ(entry_names(folder.path()),
            (std::set<std::string>{"a-folder", "dangling.json", "kept.json", "new.json"}));

  // A missing parent folder is an error, not a false result.
  const auto missing = write_new_file_atomically(folder / "missing" / "file.json", "ours");
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().find("No such file or directory (os error 2)"), std::string::npos);
}

// Writing onto a folder fails with EISDIR, and writing into a missing folder fails with ENOENT. In
// both cases no temporary file stays in the folder.
TEST(AtomicWrite, FailuresLeaveTheFolderAsItWas) {
  TempFolder folder;
  std::filesystem::create_directory(folder / "a-folder");
  write_text(folder / "a-folder" / "inside", "kept");

  const Status onto_folder = write_file_atomically(folder / "a-folder", "data");
  ASSERT_FALSE(onto_folder.ok());
  EXPECT_EQ(onto_folder.error(),
            "Could not save " + (folder / "a-folder").string() + ": Is a directory (os error 21)");
  EXPECT_EQ(entry_names(folder.path()), std::set<std::string>{"a-folder"});
  EXPECT_EQ(read_text(folder / "a-folder" / "inside"), "kept");

  const auto missing = folder / "missing" / "file.json";
  const Status into_missing = write_file_atomically(missing, "data");
  ASSERT_FALSE(into_missing.ok());
  EXPECT_EQ(into_missing.error(),
            "Could not save " + missing.string() + ": No such file or directory (os error 2)");
  EXPECT_EQ(entry_names(folder.path()), std::set<std::string>{"a-folder"});
}

TEST(AtomicWrite, PathsWithoutAFolderAreRefusedWithoutUsingANumber) {
  // An empty path and "/" have no parent folder to hold a temporary file. They are refused before
  // a number is drawn, so the shared counter stays unchanged.
  for (const char* target : {"", "/"}) {
    const std::uint64_t before = next_atomic_write_number();
    const Status status = write_file_atomically(target, "data");
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error(), "No destination folder.");
    EXPECT_EQ(next_atomic_write_number(), before);
  }
}

TEST(AtomicWrite, ShowsAnInvalidTargetNameAsText) {
  TempFolder folder;
  // The byte 0xff is not valid UTF-8 and is shown as U+FFFD in the error text.
  const auto target = folder / "missing" / "bad\xff.json";
  const Status status = write_file_atomically(target, "x");
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), "Could not save " + (folder / "missing").string() +
                                "/bad\uFFFD.json: No such file or directory (os error 2)");
}

// A bare name has an empty parent path. It must resolve to the working folder rather than be
// refused with "No destination folder."
TEST(AtomicWrite, ABareFileNameIsWrittenInTheWorkingFolder) {
  TempFolder folder;
  testing::ScopedWorkingFolder working(folder.path());
  const Status status = write_file_atomically("plain.txt", "here");
  ASSERT_TRUE(status.ok()) << status.error();
  EXPECT_EQ(read_text(folder / "plain.txt"), "here");
  EXPECT_EQ(entry_names(folder.path()), std::set<std::string>{"plain.txt"});
}

// Watches a folder for created files, to see the temporary names the writer uses.
class CreatedNames {
 public:
  // Sets up a non-blocking inotify watch for IN_CREATE. If setup fails, ok() returns false and the
  // test stops before relying on the watch.
  explicit CreatedNames(const std::filesystem::path& folder) {
    fd_ = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (fd_ >= 0) ::inotify_add_watch(fd_, folder.c_str(), IN_CREATE);
  }
  ~CreatedNames() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return fd_ >= 0; }
  // Drains every queued event. Because the descriptor is non-blocking, read fails once the queue
  // is empty, and that ends the loop.
  std::vector<std::string> take() {
    std::vector<std::string> names;
    alignas(inotify_event) char buffer[8192];
    ssize_t length;
    while ((length = ::read(fd_, buffer, sizeof buffer)) > 0) {
      for (char* at = buffer; at < buffer + length;) {
        const auto* event = reinterpret_cast<const inotify_event*>(at);
        if (event->len > 0) names.emplace_back(event->name);
        // Each record is the fixed header plus len bytes of padded name, so this steps to the next
        // record.
        at += sizeof(inotify_event) + event->len;
      }
    }
    return names;
  }

 private:
  int fd_ = -1;
};

// One counter serves every folder. Writes to first, second and then first take n, n+1 and n+2, so
// first sees n and n+2 and second sees n+1.
TEST(AtomicWrite, NamesTemporaryFilesByProcessAndOneSharedCounter) {
  TempFolder first;
  TempFolder second;
  CreatedNames in_first(first.path());
  CreatedNames in_second(second.path());
  ASSERT_TRUE(in_first.ok() && in_second.ok());

  const std::uint64_t n = next_atomic_write_number();
  ASSERT_TRUE(write_file_atomically(first / "a", "1").ok());
  ASSERT_TRUE(write_file_atomically(second / "b", "2").ok());
  ASSERT_TRUE(write_file_atomically(first / "c", "3").ok());

  EXPECT_EQ(in_first.take(), (std::vector<std::string>{temporary_name(n), temporary_name(n + 2)}));
  EXPECT_EQ(in_second.take(), std::vector<std::string>{temporary_name(n + 1)});
  EXPECT_EQ(next_atomic_write_number(), n + 3);
}

// With n and n+1 already taken, the write skips both and uses n+2, leaving the counter at n+3. The
// leftover files are left untouched.
TEST(AtomicWrite, SkipsTemporaryNamesLeftByAnEarlierProcess) {
  TempFolder folder;
  const std::uint64_t n = next_atomic_write_number();
  write_text(folder / temporary_name(n), "left by a crash");
  write_text(folder / temporary_name(n + 1), "also left");

  const Status status = write_file_atomically(folder / "target", "fresh");
  ASSERT_TRUE(status.ok()) << status.error();
  EXPECT_EQ(read_text(folder / "target"), "fresh");
  EXPECT_EQ(read_text(folder / temporary_name(n)), "left by a crash");
  EXPECT_EQ(read_text(folder / temporary_name(n + 1)), "also left");
  EXPECT_EQ(next_atomic_write_number(), n + 3);
  EXPECT_EQ(entry_names(folder.path()).size(), 3u);
}

// With atomic_write_name_attempts names from n onward already taken, the writer tries each one,
// fails with EEXIST and keeps the old target. The counter has moved past them, so the next call
// finds a free name.
TEST(AtomicWrite, GivesUpAfterABoundedNumberOfTakenNames) {
  TempFolder folder;
  write_text(folder / "target", "old");
  const std::uint64_t n = next_atomic_write_number();
  for (int i = 0; i < atomic_write_name_attempts; ++i) {
    write_text(folder / temporary_name(n + i), "leftover");
  }
  const Status status = write_file_atomically(folder / "target", "new");
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(),
            "Could not save " + (folder / "target").string() + ": File exists (os error 17)");
  EXPECT_EQ(read_text(folder / "target"), "old");
  EXPECT_EQ(entry_names(folder.path()).size(), 1u + atomic_write_name_attempts);

  // The next call moves past the taken names and succeeds.
  ASSERT_TRUE(write_file_atomically(folder / "target", "new").ok());
  EXPECT_EQ(read_text(folder / "target"), "new");
}

// Eight threads each write the target 20 times, using 1000+i copies of one letter. Every write
// must succeed, and the final file must be one writer's whole content.
TEST(AtomicWrite, ConcurrentWritesOfOneTargetAllComplete) {
  TempFolder folder;
  const auto target = folder / "shared.json";
  std::vector<std::thread> writers;
  std::vector<int> failures(8, 0);
  for (int i = 0; i < 8; ++i) {
    writers.emplace_back([&, i] {
      for (int round = 0; round < 20; ++round) {
        if (!write_file_atomically(target, std::string(1000 + i, char('a' + i))).ok()) {
          ++failures[i];
        }
      }
    });
  }
  for (auto& writer : writers) writer.join();
  for (int i = 0; i < 8; ++i) EXPECT_EQ(failures[i], 0);
  const std::string content = read_text(target);
  ASSERT_GE(content.size(), 1000u);
  // Comparing against a run of the first byte catches mixed content; the size check above catches
  // a short, partial file.
  EXPECT_EQ(content, std::string(content.size(), content[0])) << "a mixed or partial file";
  EXPECT_EQ(entry_names(folder.path()), std::set<std::string>{"shared.json"});
}

}  // namespace
}  // namespace qorm
