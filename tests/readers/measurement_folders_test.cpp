// Finding measurement folders: depth, links, "processed", order of discovery and sort order.
#include "live/measurement_folders.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/temp_folder.hpp"

namespace qorm {
namespace {

namespace fs = std::filesystem;

// Starting at depth 0 means the base folder counts as the first level.
std::vector<fs::path> found_below(const fs::path& base) {
  std::vector<fs::path> found;
  find_measurement_folders(base, found, 0);
  return found;
}

bool contains(const std::vector<fs::path>& list, const fs::path& path) {
  return std::find(list.begin(), list.end(), path) != list.end();
}

// A settings file eight levels down is found, and one at the ninth level is not. Passing depth 1
// shifts the whole limit up by one level.
TEST(MeasurementFolders, SearchesEightLevelsBelowTheBase) {
  testing::TempFolder folder;
  fs::path eight = folder.path();
  for (int level = 1; level <= 8; ++level) eight /= "l" + std::to_string(level);
  folder.write(eight / "plotter.txt", "A=1\n");
  const fs::path nine = eight / "l9";
  folder.write(nine / "plotter.txt", "A=1\n");

  EXPECT_EQ(found_below(folder.path()), std::vector<fs::path>{eight});
  // The depth passed in counts: from depth 1 the eighth level is already too deep.
  std::vector<fs::path> found;
  find_measurement_folders(folder.path(), found, 1);
  EXPECT_TRUE(found.empty());
}

// Only linked_settings is found. A symlink plotter.txt that leads to a regular file counts. A
// folder named plotter.txt, a dangling link and a FIFO do not. Folders named processed and
// symlinked folders are not entered.
TEST(MeasurementFolders, SkipsProcessedAndLinkedFoldersButNotLinkedSettings) {
  testing::TempFolder folder;
  const fs::path base = folder.make_folder("run");
  folder.write("run/processed/inner/plotter.txt", "A=1\n");
  folder.write("outside/measure/plotter.txt", "A=1\n");
  fs::create_directory_symlink(folder.path() / "outside", base / "via_link");
  const fs::path linked_settings = folder.make_folder("run/linked_settings");
  fs::create_symlink(folder.path() / "outside/measure/plotter.txt",
                     linked_settings / "plotter.txt");
  const fs::path folder_named_settings = folder.make_folder("run/not_a_file/plotter.txt");
  const fs::path dangling = folder.make_folder("run/dangling");
  fs::create_symlink(folder.path() / "missing", dangling / "plotter.txt");
  const fs::path fifo = folder.make_folder("run/fifo");
  ASSERT_EQ(::mkfifo((fifo / "plotter.txt").c_str(), 0600), 0);

  EXPECT_EQ(found_below(base), std::vector<fs::path>{linked_settings});

  // A base named "processed" is searched; a base that is a link is not.
  EXPECT_EQ(found_below(base / "processed"), std::vector<fs::path>{base / "processed/inner"});
  EXPECT_TRUE(found_below(base / "via_link").empty());
  // A missing base yields an empty list; the search does not fail.
  EXPECT_TRUE(found_below(folder.path() / "no such folder").empty());
}

// Only two things are checked: a folder comes before its own subfolders, and the root comes first.
// The order of sibling folders is left open.
TEST(MeasurementFolders, AFolderComesBeforeTheFoldersBelowIt) {
  testing::TempFolder folder;
  folder.write("plotter.txt", "A=1\n");
  folder.write("load/random/plotter.txt", "A=1\n");
  folder.write("load/random/nested/plotter.txt", "A=1\n");
  folder.write("idle/random/plotter.txt", "A=1\n");

  const std::vector<fs::path> found = found_below(folder.path());
  ASSERT_EQ(found.size(), 4u);
  EXPECT_EQ(found[0], folder.path());
  const auto at = [&](const fs::path& p) { return std::find(found.begin(), found.end(), p); };
  EXPECT_LT(at(folder.path() / "load/random"), at(folder.path() / "load/random/nested"));
  EXPECT_TRUE(contains(found, folder.path() / "idle/random"));
}

struct KeyCase {
  std::string path;
  uint32_t kind;
  std::string name;
};

// The kind is 0 for "multisequential", 1 for an exact "random" and 2 otherwise. A trailing slash
// or "." is dropped before the last component is taken. "..", empty, root, "." and invalid UTF-8
// names give kind 2 with an empty name.
TEST(MeasurementFolders, SortKeyByLastComponent) {
  const KeyCase cases[] = {
      {"run/multisequential", 0, "multisequential"},
      {"run/random", 1, "random"},
      {"run/Random", 2, "Random"},
      {"run/abc", 2, "abc"},
      {"run/random/", 1, "random"},
      {"run/random/.", 1, "random"},
      {"random", 1, "random"},
      {"run/..", 2, ""},
      {"", 2, ""},
      {"/", 2, ""},
      {".", 2, ""},
      {"run/\xFF", 2, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("path: \"" + c.path + "\"");
    EXPECT_EQ(measurement_folder_sort_key(c.path), MeasurementFolderSortKey(c.kind, c.name));
  }
}

// Sorting is by kind, then name bytes. The two "random" folders keep their input order. "b/.."
// comes first in kind 2 because its name is empty. "Z" comes before "ab" because the bytes of
// capitals are smaller, and é's lead byte sorts after all ASCII.
TEST(MeasurementFolders, SortIsStableByKindThenNameBytes) {
  std::vector<fs::path> folders = {
      "a/abc", "load/random", "x/Random", "m/multisequential", "idle/random", "ab",
      "b/..",  "\xC3\xA9",    "Z"};
  sort_measurement_folders(folders);
  const std::vector<fs::path> expected = {
      "m/multisequential", "load/random", "idle/random", "b/..", "x/Random", "Z", "ab", "a/abc",
      "\xC3\xA9"};
  EXPECT_EQ(folders, expected);
}

// The result is sorted by kind, not in discovery order, so multisequential, random and then abc.
TEST(MeasurementFolders, ListFindsThenSorts) {
  testing::TempFolder folder;
  folder.write("abc/plotter.txt", "A=1\n");
  folder.write("random/plotter.txt", "A=1\n");
  folder.write("multisequential/plotter.txt", "A=1\n");
  const fs::path& r = folder.path();
  EXPECT_EQ(list_measurement_folders(r),
            (std::vector<fs::path>{r / "multisequential", r / "random", r / "abc"}));
}

}  // namespace
}  // namespace qorm
