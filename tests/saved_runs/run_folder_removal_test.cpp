// Removing a run folder's tree: links inside are removed and never followed, a link in place of
// the folder is refused, and a failure leaves what was removed removed.
#include "runner/run_folder_removal.hpp"

#include <gtest/gtest.h>

#include "saved_runs/run_folders.hpp"

namespace qorm {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;
using testing::write_text;

TEST(RunFolderRemoval, RemovesTheTreeAndOnlyTheLinksInIt) {
  TempFolder root;
  const fs::path run = root / "measuring_gui_quick_2031-01-01T00-00-00";
  write_text(run / "qorm-gui-run.json", "{}");
  write_text(run / ".qorm-gui-summary.json", "[]");
  write_text(run / "load" / "multisequential" / "bw" / "bw_100_0.txt", "data");
  fs::create_directories(run / "empty" / "deeper");
  write_text(root / "outside" / "keep.txt", "precious");
  fs::create_directory_symlink(root / "outside", run / "link-to-folder");
  fs::create_symlink(root / "outside" / "keep.txt", run / "load" / "link-to-file");
  fs::create_symlink(root / "nowhere", run / "dangling");

  const auto removed = remove_folder_tree(run);
  ASSERT_TRUE(removed.ok()) << removed.error();
  EXPECT_FALSE(fs::exists(fs::symlink_status(run)));
  EXPECT_EQ(testing::read_text(root / "outside" / "keep.txt"), "precious");
  EXPECT_EQ(testing::entry_names(root.path()), (std::set<std::string>{"outside"}));
}

TEST(RunFolderRemoval, RefusesALinkInPlaceOfTheFolderAndReportsTheSystemError) {
  TempFolder root;
  write_text(root / "target" / "keep.txt", "precious");
  fs::create_directory_symlink(root / "target", root / "measuring_gui_quick_link");
  auto removed = remove_folder_tree(root / "measuring_gui_quick_link");
  ASSERT_FALSE(removed.ok());
  EXPECT_EQ(removed.error(), "Too many levels of symbolic links (os error 40)");
  EXPECT_TRUE(fs::is_symlink(root / "measuring_gui_quick_link"));
  EXPECT_TRUE(fs::exists(root / "target" / "keep.txt"));

  write_text(root / "measuring_gui_quick_file", "x");
  removed = remove_folder_tree(root / "measuring_gui_quick_file");
  ASSERT_FALSE(removed.ok());
  EXPECT_EQ(removed.error(), "Not a directory (os error 20)");

  removed = remove_folder_tree(root / "measuring_gui_quick_missing");
  ASSERT_FALSE(removed.ok());
  EXPECT_EQ(removed.error(), "No such file or directory (os error 2)");
}

TEST(RunFolderRemoval, TellsALinkNameFromAFolderName) {
  TempFolder root;
  fs::create_directories(root / "run");
  fs::create_directory_symlink(root / "run", root / "link");
  EXPECT_FALSE(names_a_symbolic_link(root / "run"));
  EXPECT_FALSE(names_a_symbolic_link(root / "missing"));
  for (const char* tail : {"", "/", "//", "/.", "/./", "/./."}) {
    EXPECT_TRUE(names_a_symbolic_link((root / "link").string() + tail)) << tail;
  }
}

}  // namespace
}  // namespace qorm
