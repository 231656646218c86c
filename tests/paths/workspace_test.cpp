// Which folder is the workspace: QORM_ROOT, the remembered checkout, the program's own location
// and the working folder, in that order; remembering a chosen checkout in settings.json.
#include <gtest/gtest.h>

#include "common/app_identity.hpp"
#include "paths/checkout.hpp"
#include "paths/checkout_fixture.hpp"
#include "paths/config_dir.hpp"
#include "paths/running_program.hpp"
#include "paths/workspace.hpp"

namespace qorm {
namespace {

namespace fs = std::filesystem;
using testing::CleanDiscovery;
using testing::make_built_programs;
using testing::make_program;
using testing::make_source_checkout;
using testing::read_text;
using testing::ScopedEnv;
using testing::ScopedWorkingFolder;
using testing::TempFolder;
using testing::write_text;

// Four checkouts, one per discovery source, and a folder that is none.
struct Places {
  // Places creates source checkouts at named, remembered and working, only built programs at
  // programs, sub/deeper inside working, and a plain folder that is no checkout.
  Places() {
    make_source_checkout(named());
    make_source_checkout(remembered());
    make_built_programs(programs());
    make_source_checkout(working());
    fs::create_directories(working() / "sub" / "deeper");
    fs::create_directories(plain());
    // qorm-gui is made in programs/build/bin, so a program-path override to it names a real file.
    make_program(programs() / "build" / "bin" / "qorm-gui");
  }
  fs::path named() const { return folder / "named"; }
  fs::path remembered() const { return folder / "remembered"; }
  fs::path programs() const { return folder / "programs"; }
  fs::path working() const { return folder / "working"; }
  fs::path plain() const { return folder / "plain"; }
  TempFolder folder;
};

enum class Named { unset, empty, checkout, not_checkout, not_canonical };
enum class Remembered { none, checkout, deleted };
enum class Program { in_checkout, outside, unknown };
enum class Working { in_checkout, at_checkout_root, outside };
enum class Expect { named, named_as_given, remembered, programs, working, plain, none };

// find is the expected result of find_workspace_root, and workspace is the expected result of
// workspace_root.
struct DiscoveryCase {
  const char* name;
  Named named;
  Remembered remembered;
  Program program;
  Working working;
  Expect find;
  Expect workspace;
};

TEST(WorkspaceRoot, TakesTheFirstSourceThatNamesACheckout) {
  using enum Expect;
  // QORM_ROOT, the remembered root and the program's location are tried in that order. When none
  // names a checkout, find gives nullopt. workspace_root then takes the checkout around the
  // working folder, and otherwise the working folder itself, as in the last row.
  const DiscoveryCase cases[] = {
      {"QORM_ROOT first", Named::checkout, Remembered::checkout, Program::in_checkout,
       Working::in_checkout, named, named},
      {"QORM_ROOT used as given", Named::not_canonical, Remembered::checkout, Program::in_checkout,
       Working::in_checkout, named_as_given, named_as_given},
      {"QORM_ROOT not a checkout", Named::not_checkout, Remembered::checkout, Program::in_checkout,
       Working::in_checkout, remembered, remembered},
      // An empty QORM_ROOT is unset, not the path "" that names the working folder.
      {"QORM_ROOT empty", Named::empty, Remembered::checkout, Program::in_checkout,
       Working::at_checkout_root, remembered, remembered},
      {"QORM_ROOT empty, checkout only as working folder", Named::empty, Remembered::none,
       Program::outside, Working::at_checkout_root, none, working},
      {"remembered", Named::unset, Remembered::checkout, Program::in_checkout, Working::in_checkout,
       remembered, remembered},
      {"remembered but deleted", Named::unset, Remembered::deleted, Program::in_checkout,
       Working::in_checkout, programs, programs},
      {"program's own location", Named::unset, Remembered::none, Program::in_checkout,
       Working::in_checkout, programs, programs},
      {"program outside, working folder inside", Named::unset, Remembered::none, Program::outside,
       Working::in_checkout, none, working},
      {"program location unknown", Named::unset, Remembered::none, Program::unknown,
       Working::in_checkout, none, working},
      {"no checkout anywhere", Named::not_checkout, Remembered::deleted, Program::outside,
       Working::outside, none, plain},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh discovery state and fresh folders are made for each row, so earlier rows leave nothing
    // behind.
    CleanDiscovery clean;
    Places places;

    std::optional<std::string> named_value;
    if (c.named == Named::empty) named_value = "";
    if (c.named == Named::checkout) named_value = places.named().string();
    if (c.named == Named::not_checkout) named_value = places.plain().string();
    // plain/../named names the checkout through a detour, and the row expects it back unchanged,
    // not canonicalized.
    if (c.named == Named::not_canonical) named_value = (places.plain() / ".." / "named").string();
    ScopedEnv env("QORM_ROOT", named_value);

    if (c.remembered != Remembered::none) set_remembered_workspace_root(places.remembered());
    // The root is remembered first and its folder deleted afterwards, leaving a stale remembered
    // value.
    if (c.remembered == Remembered::deleted) fs::remove_all(places.remembered());

    if (c.program == Program::in_checkout) {
      // Program::outside sets no override here.
      override_running_program_path(places.programs() / "build" / "bin" / "qorm-gui");
    }
    if (c.program == Program::unknown) override_running_program_path(std::nullopt);

    ScopedWorkingFolder in_folder(c.working == Working::in_checkout
                                      ? places.working() / "sub" / "deeper"
                                  : c.working == Working::at_checkout_root ? places.working()
                                                                           : places.plain());

    // The return after the switch covers values outside the listed enumerators.
    const auto expected = [&](Expect e) -> std::optional<fs::path> {
      switch (e) {
        case named:
          return places.named();
        case named_as_given:
          return places.plain() / ".." / "named";
        case remembered:
          return places.remembered();
        case programs:
          return places.programs();
        case working:
          return places.working();
        case plain:
          return places.plain();
        case none:
          return std::nullopt;
      }
      return std::nullopt;
    };
    // Both functions are called under the same environment, remembered value and working folder.
    const auto found = find_workspace_root();
    EXPECT_EQ(found, expected(c.find));
    EXPECT_EQ(workspace_root(), expected(c.workspace));
  }
}

TEST(WorkspaceRoot, ALinkedProgramInstalledElsewhereIsFoundThroughTheWorkingFolder) {
  CleanDiscovery clean;
  TempFolder checkout;
  make_source_checkout(checkout.path());
  fs::create_directories(checkout / "gui" / "bin");
  // The operating system reports the link's target, which lies outside the checkout.
  const fs::path installed = clean.elsewhere() / "installed" / "qorm-gui";
  // The installed target lies outside the checkout, so the program's resolved location names no
  // checkout.
  fs::create_symlink(installed, checkout / "gui" / "bin" / "qorm-gui");
  override_running_program_path(fs::canonical(checkout / "gui" / "bin" / "qorm-gui"));
  ScopedWorkingFolder working(checkout.path());
  // Only the working folder leads to the checkout, so find gives nullopt while workspace_root
  // gives the checkout.
  EXPECT_EQ(find_workspace_root(), std::nullopt);
  EXPECT_EQ(workspace_root(), checkout.path());
}

// QORM_BINARY is used as given, even as a folder or a non-canonical path, whenever something
// exists at it. When it is unset, empty, missing or a dangling link, the path falls back to
// build/bin/qorm below the QORM_ROOT checkout.
TEST(QormBinaryPath, UsesQormBinaryOnlyWhenSomethingIsThere) {
  CleanDiscovery clean;
  TempFolder folder;
  make_source_checkout(folder / "checkout");
  ScopedEnv root("QORM_ROOT", (folder / "checkout").string());
  make_program(folder / "elsewhere" / "qorm");
  fs::create_symlink(folder / "gone", folder / "dangling");
  fs::create_directories(folder / "a-folder");

  const fs::path below_root = folder / "checkout" / "build" / "bin" / "qorm";
  struct Case {
    const char* name;
    std::optional<std::string> value;
    fs::path expected;
  };
  const Case cases[] = {
      {"unset", std::nullopt, below_root},
      {"an existing program", (folder / "elsewhere" / "qorm").string(),
       folder / "elsewhere" / "qorm"},
      {"as given, not canonical", (folder / "elsewhere" / "." / "qorm").string(),
       folder / "elsewhere" / "." / "qorm"},
      {"any kind of file", (folder / "a-folder").string(), folder / "a-folder"},
      {"nothing there", (folder / "missing").string(), below_root},
      {"a dangling link", (folder / "dangling").string(), below_root},
      {"empty", "", below_root},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv binary("QORM_BINARY", c.value);
    EXPECT_EQ(qorm_binary_path(), c.expected);
  }
}

TEST(RememberWorkspaceRoot, StoresTheCheckoutRootOfTheChosenFolder) {
  CleanDiscovery clean;
  TempFolder folder;
  // The quote in the folder name shows that the written file escapes it as \".
  const fs::path root = folder / "src" / "qo\"rm";
  make_source_checkout(root);
  make_built_programs(root);
  const fs::path config = folder / "config" / "deep" / "org.qorm.Gui";

  // Choosing build/bin must store and return the checkout root, not the chosen folder.
  const auto remembered = remember_workspace_root(config, root / "build" / "bin");
  ASSERT_TRUE(remembered.ok()) << remembered.error();
  EXPECT_EQ(*remembered, root);
  EXPECT_EQ(remembered_workspace_root(), root);
  EXPECT_EQ(read_text(config / "settings.json"),
            "{\n  \"qormRoot\": \"" + (folder / "src").string() + "/qo\\\"rm\"\n}");
  // The settings file is created readable and writable by its owner only.
  EXPECT_EQ(testing::permission_bits(config / "settings.json"), 0600u);

  // A later start reads it back.
  set_remembered_workspace_root(std::nullopt);
  load_remembered_workspace_root(config);
  EXPECT_EQ(remembered_workspace_root(), root);
}

TEST(RememberWorkspaceRoot, ChangesNothingWhenAStepFails) {
  CleanDiscovery clean;
  TempFolder folder;
  const fs::path earlier = folder / "earlier";
  make_source_checkout(earlier);
  const fs::path root = folder / "qorm";
  make_source_checkout(root);
  // The \xff byte makes a valid checkout whose path is not UTF-8, so saving its path is refused.
  const fs::path bad_root = folder / "bad\xff";
  make_source_checkout(bad_root);
  fs::create_directories(folder / "plain");
  write_text(folder / "blocked", "a file where the folder should be");
  fs::create_directories(folder / "config-with-folder" / "settings.json");
  const fs::path config = folder / "config";
  write_text(config / "settings.json", "kept");

  struct Case {
    const char* name;
    fs::path config;
    fs::path chosen;
    std::string error;
  };
  // Expected outcomes: a chosen folder outside any checkout, a configuration path blocked by a
  // file, and a settings.json that is a folder each give an error with the system message and
  // number. A root that is not UTF-8 also fails.
  const Case cases[] = {
      {"not a checkout", config, folder / "plain",
       (folder / "plain").string() +
           " is not inside a Qorm checkout. Select the checkout or one of its folders, such as "
           "build or build/bin."},
      {"missing folder", config, folder / "missing",
       (folder / "missing").string() + " is not inside a Qorm checkout. Select the checkout or "
                                       "one of its folders, such as build or build/bin."},
      {"configuration folder blocked", folder / "blocked" / "org.qorm.Gui", root,
       "Could not save the Qorm folder in " + (folder / "blocked" / "org.qorm.Gui").string() +
           ": Not a directory (os error 20)"},
      {"configuration folder is a file", folder / "blocked", root,
       "Could not save the Qorm folder in " + (folder / "blocked").string() +
           ": File exists (os error 17)"},
      {"root not UTF-8", config, bad_root, "path contains invalid UTF-8 characters"},
      {"settings file cannot be replaced", folder / "config-with-folder", root,
       "Could not save " + (folder / "config-with-folder" / "settings.json").string() +
           ": Is a directory (os error 21)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Resetting earlier before each row shows that a failing call leaves the in-memory root
    // untouched.
    set_remembered_workspace_root(earlier);
    const auto result = remember_workspace_root(c.config, c.chosen);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), c.error);
    EXPECT_EQ(remembered_workspace_root(), earlier);
    // Whichever configuration folder a row uses, config/settings.json must still read "kept".
    EXPECT_EQ(read_text(config / "settings.json"), "kept");
  }
}

// Loading keeps a root only when the stored path lies inside a checkout, and it stores that
// checkout's root. Anything else leaves no root.
TEST(LoadRememberedWorkspaceRoot, RemembersOnlyACheckout) {
  CleanDiscovery clean;
  TempFolder folder;
  const fs::path root = folder / "qorm";
  make_source_checkout(root);
  fs::create_directories(root / "build" / "bin");
  fs::create_directories(folder / "plain");
  struct Case {
    const char* name;
    std::optional<std::string> content;
    std::optional<fs::path> remembered;
  };
  const Case cases[] = {
      {"no file", std::nullopt, std::nullopt},
      {"empty", "", std::nullopt},
      {"not JSON", "{", std::nullopt},
      {"null root", R"({"qormRoot": null})", std::nullopt},
      {"the root", R"({"qormRoot": ")" + root.string() + "\"}", root},
      {"a sub-folder", R"({"qormRoot": ")" + (root / "build" / "bin").string() + "\"}", root},
      {"a deleted folder", R"({"qormRoot": ")" + (folder / "gone").string() + "\"}", std::nullopt},
      {"not a checkout", R"({"qormRoot": ")" + (folder / "plain").string() + "\"}", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder config;
    if (c.content) write_text(config / "settings.json", *c.content);
    // A stale value is set before each load, so a nullopt result shows that loading replaces it
    // rather than keeping it.
    set_remembered_workspace_root(folder / "stale");
    load_remembered_workspace_root(config.path());
    EXPECT_EQ(remembered_workspace_root(), c.remembered);
  }
}

// The configuration folder is XDG_CONFIG_HOME when that is absolute, and otherwise HOME/.config.
// Either way app_identifier is appended.
TEST(AppConfigDir, FollowsXdgConfigHomeElseTheHomeFolder) {
  const std::string id(app_identifier);
  struct Case {
    const char* name;
    std::optional<std::string> xdg;
    std::optional<std::string> home;
    fs::path expected;
  };
  const Case cases[] = {
      {"XDG_CONFIG_HOME", "/x/config", "/home/u", fs::path("/x/config") / id},
      {"relative XDG_CONFIG_HOME ignored", "relative/config", "/home/u",
       fs::path("/home/u/.config") / id},
      {"empty XDG_CONFIG_HOME ignored", "", "/home/u", fs::path("/home/u/.config") / id},
      {"no XDG_CONFIG_HOME", std::nullopt, "/home/u", fs::path("/home/u/.config") / id},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv xdg("XDG_CONFIG_HOME", c.xdg);
    ScopedEnv home("HOME", c.home);
    const auto folder = app_config_dir();
    ASSERT_TRUE(folder.ok()) << folder.error();
    EXPECT_EQ(*folder, c.expected);
  }
}

}  // namespace
}  // namespace qorm
