// The checkout link gui/bin/qorm-gui: made once, never replacing anything that is there.
#include <gtest/gtest.h>

#include "paths/checkout_fixture.hpp"
#include "paths/checkout_link.hpp"
#include "paths/running_program.hpp"

namespace qorm {
namespace {

namespace fs = std::filesystem;
using testing::CleanDiscovery;
using testing::make_source_checkout;
using testing::read_text;
using testing::TempFolder;
using testing::write_text;

// The table expects true only when a name ends in a lowercase ".app" with at least one character
// before that dot. So ".app" alone is false while "..app" is true, and upper case, a trailing dot,
// extra letters or no dot at all all give false.
TEST(AppBundleName, IsTheExtensionAppAfterTheLastDot) {
  struct Case {
    const char* name;
    bool bundle;
  };
  const Case cases[] = {
      {"Qorm.app", true},  {"a.b.app", true},    {"x.app", true}, {".app", false},
      {"Qorm.APP", false}, {"Qorm.app.", false}, {"app", false},  {"..", false},
      {".", false},        {"Qorm.apps", false}, {"..app", true}, {"Qorm", false},
  };
  // The name is streamed into the failure message, so a failing row reports which input it was.
  for (const auto& c : cases) EXPECT_EQ(is_app_bundle_name(c.name), c.bundle) << c.name;
}

TEST(HasAppBundle, LooksAtTheNamesOfAFolderListing) {
  TempFolder folder;
  write_text(folder / "qorm-gui.txt", "");
  // A file named just ".app" is listed like any entry but is not a bundle, so the listing below
  // has two names and still no bundle.
  write_text(folder / ".app", "");
  auto listing = list_folder(folder.path());
  ASSERT_TRUE(listing.has_value());
  EXPECT_EQ(listing->size(), 2u);
  EXPECT_FALSE(has_app_bundle(*listing));
  // has_app_bundle looks only at the names, so a regular file called Qorm.app turns the answer
  // true.
  write_text(folder / "Qorm.app", "a file counts too");
  listing = list_folder(folder.path());
  ASSERT_TRUE(listing.has_value());
  EXPECT_TRUE(has_app_bundle(*listing));
  // A folder that does not exist yields no listing rather than an empty one.
  EXPECT_FALSE(list_folder(folder / "missing").has_value());
}

// An entry that cannot be read is skipped; the entries after it still count.
TEST(HasAppBundle, SkipsAnUnreadableEntry) {
  // Each listing puts one or two unreadable entries (nullopt) ahead of a bundle name, and both
  // must still give true.
  const std::vector<ListingEntry> cases[] = {
      {std::nullopt, "Qorm.app"},
      {"notes.txt", std::nullopt, std::nullopt, "x.app"},
  };
  for (const auto& listing : cases) EXPECT_TRUE(has_app_bundle(listing));
  // A listing whose only readable name is no bundle gives false, and so does an empty listing.
  EXPECT_FALSE(has_app_bundle({std::nullopt, "Qorm"}));
  EXPECT_FALSE(has_app_bundle({}));
}

// Each test starts with a source checkout at checkout/qorm, and with program() set as the path
// that running_program_path reports. link_gui_into_checkout is expected to link gui/bin/qorm-gui
// to that path.
class CheckoutLink : public ::testing::Test {
 protected:
  CheckoutLink() {
    make_source_checkout(root());
    // The override is made before any test body runs, so every call below links to program().
    override_running_program_path(program());
  }
  fs::path root() const { return checkout / "qorm"; }
  fs::path bin() const { return root() / "gui" / "bin"; }
  fs::path link() const { return bin() / "qorm-gui"; }
  // Nothing here creates this file; the tests only read the link's target text, so a dangling link
  // is enough.
  fs::path program() const { return clean.elsewhere() / "installed" / "qorm-gui"; }

  // clean is declared before checkout, so it is constructed first and destroyed last.
  CleanDiscovery clean;
  TempFolder checkout;
};

TEST_F(CheckoutLink, LinksTheRunningProgramIntoANewGuiBinFolder) {
  const Status status = link_gui_into_checkout(root());
  ASSERT_TRUE(status.ok()) << status.error();
  // is_symlink examines the link itself, so it holds even though the target is absent.
  ASSERT_TRUE(fs::is_symlink(link()));
  EXPECT_EQ(fs::read_symlink(link()), program());
  // Again: nothing to do.
  EXPECT_TRUE(link_gui_into_checkout(root()).ok());
  EXPECT_EQ(fs::read_symlink(link()), program());
}

TEST_F(CheckoutLink, LeavesWhatIsAlreadyThere) {
  struct Case {
    const char* name;
    void (*prepare)(const fs::path& bin);
    bool linked;  // whether a new link to the program is expected
  };
  // The expected rule: a real file, a working link or a dangling link at qorm-gui, or any *.app
  // entry in gui/bin, stops a new link. A bare ".app" entry or an empty gui/bin does not.
  const Case cases[] = {
      {"a real file", [](const fs::path& bin) { write_text(bin / "qorm-gui", "mine"); }, false},
      {"a working link",
       [](const fs::path& bin) {
         write_text(bin / "other-build", "");
         fs::create_symlink(bin / "other-build", bin / "qorm-gui");
       },
       false},
      {"a dangling link",
       [](const fs::path& bin) { fs::create_symlink(bin / "gone", bin / "qorm-gui"); }, false},
      {"an application bundle",
       [](const fs::path& bin) { fs::create_directories(bin / "Qorm GUI.app"); }, false},
      {"a hidden name that is no bundle",
       [](const fs::path& bin) { fs::create_directories(bin / ".app"); }, true},
      {"an empty gui/bin", [](const fs::path&) {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one fixture checkout, so gui/ is removed and gui/bin is made again to give
    // each case a fresh start.
    fs::remove_all(root() / "gui");
    fs::create_directories(bin());
    c.prepare(bin());
    // symlink_status does not follow links, so a dangling link is recorded as a symlink rather
    // than as not found. Its text is read only when the name resolves to a regular file.
    const auto before = fs::symlink_status(link()).type();
    const std::string content = fs::is_regular_file(link()) ? read_text(link()) : "";

    const Status status = link_gui_into_checkout(root());
    ASSERT_TRUE(status.ok()) << status.error();
    if (c.linked) {
      ASSERT_TRUE(fs::is_symlink(link()));
      EXPECT_EQ(fs::read_symlink(link()), program());
    } else {
      // Where nothing should be made, the entry's kind must not change; in the bundle case
      // qorm-gui was absent and must stay absent.
      EXPECT_EQ(fs::symlink_status(link()).type(), before);
      if (fs::is_symlink(link())) {
        EXPECT_NE(fs::read_symlink(link()), program());
      }
      // The !is_symlink part leaves out the working-link case, where is_regular_file follows the
      // link to other-build.
      if (fs::is_regular_file(link()) && !fs::is_symlink(link())) {
        EXPECT_EQ(read_text(link()), content);
      }
    }
  }
}

TEST_F(CheckoutLink, ReportsWhyNoLinkCouldBeMade) {
  // A regular file at gui makes creating gui/bin fail. The error names the bin path and then the
  // operating-system message with its number.
  write_text(root() / "gui", "a file where the folder should be");
  const Status blocked = link_gui_into_checkout(root());
  ASSERT_FALSE(blocked.ok());
  EXPECT_EQ(blocked.error(), "The app could not prepare " + bin().string() +
                                 " for \u2018qorm --gui\u2019: Not a directory (os error 20)");

  fs::remove(root() / "gui");
  override_running_program_path(std::nullopt);
  const Status unknown = link_gui_into_checkout(root());
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error(), "The app could not determine its installed location.");
  EXPECT_TRUE(fs::is_directory(bin())) << "the folder is made before the program is looked up";
  // exists() on symlink_status is false only when there is no entry at all, so even a dangling
  // link would fail this check.
  EXPECT_FALSE(fs::exists(fs::symlink_status(link())));
}

TEST(RunningProgramPath, IsThisTestProgramWithLinksResolved) {
  // Without the override, the real test executable is reported. It must be absolute, be named
  // test_paths, and already equal its canonical form, so links and dot segments are resolved.
  clear_running_program_override();
  const auto path = running_program_path();
  ASSERT_TRUE(path);
  EXPECT_TRUE(path->is_absolute());
  EXPECT_EQ(path->filename(), "test_paths");
  EXPECT_EQ(fs::canonical(*path), *path);
}

}  // namespace
}  // namespace qorm
