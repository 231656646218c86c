// The data stamp: the exact byte stream it hashes, what changes it and what does not, and the
// folders that have none.
#include "runner/data_stamp.hpp"

#include <gtest/gtest.h>

#include "common/siphash.hpp"
#include "saved_runs/run_folders.hpp"

namespace qorm {
namespace {

namespace fs = std::filesystem;
using testing::set_modification_time;
using testing::TempFolder;
using testing::write_text;

// Each input is fed once whole and once in 3-byte pieces. Because 3 does not divide SipHash's
// 8-byte word, the pieces straddle word boundaries, so equal results show that the way bytes are
// spread over write calls never changes the hash; the lengths 1, 3, 8 and 15 fall below, on and
// past one word.
TEST(SipHash13, MatchesKnownValuesWhateverTheSplitOfTheStream) {
  // SipHash-1-3 with both keys zero, as computed by an independent implementation.
  const struct {
    std::string_view bytes;
    std::uint64_t hash;
  } cases[] = {
      {"a", 0x407448d2b89b1813},
      {"abc", 0xc03bc3a0042630f2},
      {"abcdefgh", 0x3f7b849c0b8e35ea},
      {"abcdefghijklmno", 0x1fd27a29b0e9dc7a},
      {"The quick brown fox jumps over the lazy dog, 0123456789abcdef!", 0xd5c6606486421fde},
  };
  for (const auto& c : cases) {
    SipHasher13 whole;
    whole.write(c.bytes);
    EXPECT_EQ(whole.finish(), c.hash) << c.bytes;
    SipHasher13 pieces;
    for (size_t at = 0; at < c.bytes.size(); at += 3) pieces.write(c.bytes.substr(at, 3));
    EXPECT_EQ(pieces.finish(), c.hash) << c.bytes;
  }
}

// Feeds a name the way the stamp does: its byte length as a little-endian u64 first, so "ab" then
// "c" and "a" then "bc" give different streams.
void feed_name(SipHasher13& hasher, std::string_view name) {
  hasher.write_u64_le(name.size());
  hasher.write(name);
}

// A file adds its size and then its modification time in nanoseconds, split into its low and high
// 64-bit halves, each little-endian.
void feed_file(SipHasher13& hasher, std::string_view name, std::uint64_t size,
               unsigned __int128 nanoseconds) {
  feed_name(hasher, name);
  hasher.write_u64_le(size);
  hasher.write_u64_le(static_cast<std::uint64_t>(nanoseconds));
  hasher.write_u64_le(static_cast<std::uint64_t>(nanoseconds >> 64));
}

// Entries are walked in raw byte order, "B" (0x42) before "a" (0x61), "a" before "b" (0x62) and
// "b" before "\xff", depth first, which is the order the expected stream is fed in below.
TEST(DataStamp, HashesNamesSizesAndTimesInNameOrder) {
  TempFolder run;
  write_text(run / "b", "xyz");
  set_modification_time(run / "b", 1, 500000000);
  write_text(run / "a" / "deep", "");
  set_modification_time(run / "a" / "deep", 2000000000, 7);
  write_text(run / "B", "12345");
  set_modification_time(run / "B", -5, 0);  // before 1970: fed as 0
  write_text(run / "\xff", "1");
  set_modification_time(run / "\xff", 0, 999999999);

  SipHasher13 expected;
  feed_file(expected, "B", 5, 0);
  feed_name(expected, "a");  // a folder feeds its name, then its entries
  // 2000000000 s times 10^9 plus 7 ns is 2000000000000000007, still below 2^64, so the high half
  // fed is 0.
  feed_file(expected, "deep", 0, static_cast<unsigned __int128>(2000000000) * 1000000000 + 7);
  // One second and 500000000 ns make 1500000000 ns.
  feed_file(expected, "b", 3, 1500000000);
  feed_file(expected, "\xff", 1, 999999999);
  EXPECT_EQ(compute_data_stamp(run.path()), expected.finish());
}

// The second tree is created in reverse order with its subfolders made in another sequence; with
// equal times the stamps still match, so the walk orders entries by name and not by the order the
// folder returns them.
TEST(DataStamp, IdenticalTreesMadeInAnotherOrderMatch) {
  TempFolder one, two;
  const char* names[] = {"z", "m/x", "m/a", "a", "m/n/q"};
  for (const char* name : names) write_text(one / name, name);
  for (int i = 4; i >= 0; --i) write_text(two / names[i], names[i]);
  for (const char* name : names) {
    set_modification_time(one / name, 1700000000, 5);
    set_modification_time(two / name, 1700000000, 5);
  }
  ASSERT_TRUE(compute_data_stamp(one.path()).has_value());
  EXPECT_EQ(compute_data_stamp(one.path()), compute_data_stamp(two.path()));
}

// The program's own files, stray temporary files and links of any kind are left out of the stamp,
// while empty files, empty folders, renames and new times change it. Content alone does not, since
// only names, sizes and times are hashed.
TEST(DataStamp, ChangesWithTheDataButNotWithTheProgramsOwnFiles) {
  TempFolder run;
  write_text(run / "multisequential" / "plotter.txt", "A=1\n");
  write_text(run / "multisequential" / "bw" / "bw_100_0.txt", "data");
  set_modification_time(run / "multisequential" / "bw" / "bw_100_0.txt", 1700000000);
  const auto base = compute_data_stamp(run.path());
  ASSERT_TRUE(base.has_value());

  struct Change {
    const char* name;
    void (*apply)(const fs::path& run);
    bool changes;
  };
  const Change changes[] = {
      {"the run record", [](const fs::path& r) { write_text(r / "qorm-gui-run.json", "{}"); },
       false},
      {"the summary cache",
       [](const fs::path& r) { write_text(r / ".qorm-gui-summary.json", "[]"); }, false},
      {"a record below",
       [](const fs::path& r) { write_text(r / "multisequential" / "qorm-gui-run.json", "{}"); },
       false},
      {"a stray temporary file",
       [](const fs::path& r) { write_text(r / "multisequential" / ".qorm-write-1-2", "x"); },
       false},
      {"a link to a large folder",
       [](const fs::path& r) { fs::create_directory_symlink("/usr", r / "usr"); }, false},
      {"a dangling link", [](const fs::path& r) { fs::create_symlink("nowhere", r / "gone"); },
       false},
      {"an empty file", [](const fs::path& r) { write_text(r / "empty", ""); }, true},
      {"an empty folder", [](const fs::path& r) { fs::create_directory(r / "empty-folder"); },
       true},
      {"a renamed file",
       [](const fs::path& r) {
         fs::rename(r / "multisequential" / "bw" / "bw_100_0.txt",
                    r / "multisequential" / "bw" / "bw_100_1.txt");
       },
       true},
      {"a touched file",
       [](const fs::path& r) {
         set_modification_time(r / "multisequential" / "bw" / "bw_100_0.txt", 1700000000, 1);
       },
       true},
      {"a file rewritten with other bytes of the same size and time",
       [](const fs::path& r) {
         write_text(r / "multisequential" / "bw" / "bw_100_0.txt", "DATA");
         set_modification_time(r / "multisequential" / "bw" / "bw_100_0.txt", 1700000000);
       },
       false},
  };
  for (const Change& change : changes) {
    TempFolder copy;
    fs::copy(run.path(), copy.path(),
             fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    // fs::copy gives the copy fresh times, and the original's plotter.txt was never pinned, so
    // both trees are set to the same times before they are compared.
    set_modification_time(copy / "multisequential" / "bw" / "bw_100_0.txt", 1700000000);
    set_modification_time(copy / "multisequential" / "plotter.txt", 1700000000);
    set_modification_time(run / "multisequential" / "plotter.txt", 1700000000);
    const auto before = compute_data_stamp(copy.path());
    // Confirms the copy stamps the same as the original before the change, so any difference
    // afterwards comes from the change alone.
    ASSERT_EQ(before, compute_data_stamp(run.path())) << change.name;
    change.apply(copy.path());
    const auto after = compute_data_stamp(copy.path());
    ASSERT_TRUE(after.has_value()) << change.name;
    EXPECT_EQ(after != before, change.changes) << change.name;
  }
}

// Eight levels below the root are walked, but a ninth folder fails the whole stamp even when it is
// empty.
TEST(DataStamp, NoneForATreeTooDeepOrAFolderThatCannotBeWalked) {
  TempFolder run;
  fs::path deepest = run.path();
  for (int level = 1; level <= 8; ++level) deepest /= "d" + std::to_string(level);
  write_text(deepest / "file", "x");
  EXPECT_TRUE(compute_data_stamp(run.path()).has_value());  // eight levels below are walked
  fs::create_directory(deepest / "d9");
  EXPECT_FALSE(compute_data_stamp(run.path()).has_value());  // a ninth level fails the stamp

  // A missing folder gives no stamp either.
  EXPECT_FALSE(compute_data_stamp(run / "missing").has_value());
  SipHasher13 hasher;
  // Walking the same over-deep tree directly gives the reason as error text, where
  // compute_data_stamp only gives an empty result.
  const auto walked = hash_folder_tree(run.path(), hasher, 0);
  ASSERT_FALSE(walked.ok());
  EXPECT_EQ(walked.error(), "Results are nested too deeply.");
}

}  // namespace
}  // namespace qorm
