// Removing a run folder's tree: links inside are removed and never followed, a link in place of
// the folder is refused, and a failure leaves what was removed removed.
#include "runner/run_folder_removal.hpp"

#include <gtest/gtest.h>

#include "saved_runs/run_folders.hpp"
#include "support/scoped_env.hpp"

namespace qorm {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;
using testing::write_text;

// Checks remove_folder_tree and leads_through_a_link on real trees inside a TempFolder. Removal
// deletes links found in the tree as entries without touching their targets. It refuses a path
// that is a link, a file or missing, reporting the system's message with its error number.
// leads_through_a_link judges only the entry that a written path finally names after its "/", "."
// and ".." steps, not links passed above it, and reads a relative path against the working folder.
TEST(RunFolderRemoval, RemovesTheTreeAndOnlyTheLinksInIt) {
  TempFolder root;
  const fs::path run = root / "measuring_gui_quick_2031-01-01T00-00-00";
  write_text(run / "qorm-gui-run.json", "{}");
  write_text(run / ".qorm-gui-summary.json", "[]");
  write_text(run / "load" / "multisequential" / "bw" / "bw_100_0.txt", "data");
  fs::create_directories(run / "empty" / "deeper");
  write_text(root / "outside" / "keep.txt", "precious");
  // A folder link, a file link and a dangling link: each must go without its target being removed
  // or, for the dangling one, created.
  fs::create_directory_symlink(root / "outside", run / "link-to-folder");
  fs::create_symlink(root / "outside" / "keep.txt", run / "load" / "link-to-file");
  fs::create_symlink(root / "nowhere", run / "dangling");

  const auto removed = remove_folder_tree(run);
  ASSERT_TRUE(removed.ok()) << removed.error();
  // symlink_status, so a run left behind as a dangling entry would still count as present.
  EXPECT_FALSE(fs::exists(fs::symlink_status(run)));
  EXPECT_EQ(testing::read_text(root / "outside" / "keep.txt"), "precious");
  // Only outside remains, and its file is unchanged.
  EXPECT_EQ(testing::entry_names(root.path()), (std::set<std::string>{"outside"}));
}

TEST(RunFolderRemoval, RefusesALinkInPlaceOfTheFolderAndReportsTheSystemError) {
  TempFolder root;
  write_text(root / "target" / "keep.txt", "precious");
  fs::create_directory_symlink(root / "target", root / "measuring_gui_quick_link");
  // The path is a link to a real folder. Removal fails rather than following it, and both the link
  // and its target stay.
  auto removed = remove_folder_tree(root / "measuring_gui_quick_link");
  ASSERT_FALSE(removed.ok());
  EXPECT_EQ(removed.error(), "Too many levels of symbolic links (os error 40)");
  EXPECT_TRUE(fs::is_symlink(root / "measuring_gui_quick_link"));
  EXPECT_TRUE(fs::exists(root / "target" / "keep.txt"));

  write_text(root / "measuring_gui_quick_file", "x");
  removed = remove_folder_tree(root / "measuring_gui_quick_file");
  ASSERT_FALSE(removed.ok());
  // A plain file in place of the folder is refused, not deleted.
  EXPECT_EQ(removed.error(), "Not a directory (os error 20)");

  removed = remove_folder_tree(root / "measuring_gui_quick_missing");
  ASSERT_FALSE(removed.ok());
  EXPECT_EQ(removed.error(), "No such file or directory (os error 2)");
}

// Whether a path resolves to the entry its written form names, whatever the "/", "/." and ".."
// steps around it.
TEST(RunFolderRemoval, TellsAPathThatLeadsThroughALink) {
  TempFolder root;
  fs::create_directories(root / "run" / "sub" / "deeper");
  fs::create_directory_symlink(root / "run", root / "link");
  // A link to the root, so a path can pass through a link above the entry it names.
  fs::create_directory_symlink(root.path(), root / "self");
  const std::string run = (root / "run").string();
  const std::string link = (root / "link").string();
  const std::string self = (root / "self").string();
  const struct {
    std::string path;
    bool through_a_link;
  } cases[] = {
      {run, false},
      {run + "/", false},
      {run + "/sub/..", false},
      {run + "/sub/deeper/../..", false},
      {link + "/../run", false},
      {self + "/run", false},  // a link above the named entry
      {self + "/run/sub/..", false},
      {root.path().string(), false},
      {"/", false},
      {(root / "missing").string(), false},  // left to the caller's own error
      {link + "/sub/../missing", false},
      {link, true},
      {self, true},
      {link + "/", true},
      {link + "//", true},
      {link + "/.", true},
      {link + "/./", true},
      {link + "/./.", true},
      {link + "/sub/..", true},
      {link + "/sub/../", true},
      {link + "/sub/deeper/../..", true},
      {self + "/link/sub/..", true},
      {self + "/run/../link", true},
  };
  // "link/../run" names run and gives false, while "self/run/../link" names link and gives true. A
  // missing entry gives false.
  for (const auto& c : cases) EXPECT_EQ(leads_through_a_link(c.path), c.through_a_link) << c.path;

  // A relative path is written relative to the working folder.
  testing::ScopedWorkingFolder working(root.path());
  EXPECT_FALSE(leads_through_a_link("run/sub/.."));
  EXPECT_TRUE(leads_through_a_link("link/sub/.."));
}

}  // namespace
}  // namespace qorm
