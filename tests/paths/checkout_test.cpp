// Telling a checkout from any folder, finding the checkout around a chosen folder, and the
// built-programs check with its three texts.
#include <gtest/gtest.h>

#include "paths/checkout.hpp"
#include "paths/checkout_fixture.hpp"

namespace qorm {
namespace {

using testing::make_built_programs;
using testing::make_program;
using testing::make_source_checkout;
using testing::TempFolder;
using testing::write_text;

// One is_checkout case: build fills an empty temporary folder, and checkout is the expected
// answer.
struct CheckoutCase {
  const char* name;
  void (*build)(const std::filesystem::path& root);
  bool checkout;
};

// The table accepts a folder in one of two ways. The first is Qorm.cpp, an include folder and a
// Makefile or CMakeLists.txt that is a regular file. The second is all three built programs as
// regular files in build/bin. A folder where a file is expected does not count.
TEST(IsCheckout, NeedsTheSourcesOrTheBuiltPrograms) {
  namespace fs = std::filesystem;
  const CheckoutCase cases[] = {
      {"empty folder", [](const fs::path&) {}, false},
      {"Makefile, Qorm.cpp, include", make_source_checkout, true},
      {"CMakeLists.txt instead of Makefile",
       [](const fs::path& r) {
         write_text(r / "CMakeLists.txt", "");
         write_text(r / "Qorm.cpp", "");
         fs::create_directories(r / "include");
       },
       true},
      {"no Qorm.cpp",
       [](const fs::path& r) {
         write_text(r / "Makefile", "");
         fs::create_directories(r / "include");
       },
       false},
      {"include is a file",
       [](const fs::path& r) {
         write_text(r / "Makefile", "");
         write_text(r / "Qorm.cpp", "");
         write_text(r / "include", "");
       },
       false},
      {"Makefile is a folder",
       [](const fs::path& r) {
         fs::create_directories(r / "Makefile");
         write_text(r / "Qorm.cpp", "");
         fs::create_directories(r / "include");
       },
       false},
      {"Makefile is a folder but CMakeLists.txt a file",
       [](const fs::path& r) {
         fs::create_directories(r / "Makefile");
         write_text(r / "CMakeLists.txt", "");
         write_text(r / "Qorm.cpp", "");
         fs::create_directories(r / "include");
       },
       true},
      {"sources reached through links",
       [](const fs::path& r) {
         write_text(r / "elsewhere" / "Makefile", "");
         write_text(r / "elsewhere" / "Qorm.cpp", "");
         fs::create_directories(r / "elsewhere" / "include");
         // All three source entries are symlinks into elsewhere/, so they pass only when the
         // checks follow links to a file, a file and a folder.
         for (const char* name : {"Makefile", "Qorm.cpp", "include"}) {
           fs::create_symlink(r / "elsewhere" / name, r / name);
         }
       },
       true},
      {"dangling Makefile link",
       [](const fs::path& r) {
         // The Makefile link points at nothing, and the case expects false.
         fs::create_symlink(r / "gone", r / "Makefile");
         write_text(r / "Qorm.cpp", "");
         fs::create_directories(r / "include");
       },
       false},
      {"only the three built programs", make_built_programs, true},
      {"built programs without ptr_chase",
       [](const fs::path& r) {
         make_built_programs(r);
         // Taking away any one of the three programs is enough to lose the built-programs route.
         fs::remove(r / "build" / "bin" / "ptr_chase");
       },
       false},
      {"a built program that is a folder",
       [](const fs::path& r) {
         make_built_programs(r);
         fs::remove(r / "build" / "bin" / "qorm");
         // A folder named qorm in build/bin does not count as a built program.
         fs::create_directories(r / "build" / "bin" / "qorm");
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a new TempFolder, so files from one case never reach the next.
    TempFolder folder;
    c.build(folder.path());
    EXPECT_EQ(is_checkout(folder.path()), c.checkout);
  }
  // A path that does not exist gives false rather than an error.
  EXPECT_FALSE(is_checkout("/nonexistent-qorm-folder"));
}

TEST(BinariesPresent, NeedsAllThreeAsRegularFiles) {
  TempFolder folder;
  // An empty folder has none of build/bin/qorm, traffic_gen_multiseq.x or ptr_chase.
  EXPECT_FALSE(binaries_present(folder.path()));
  make_built_programs(folder.path());
  EXPECT_TRUE(binaries_present(folder.path()));
  // Permissions are not examined here.
  ::chmod((folder / "build/bin/qorm").c_str(), 0644);
  EXPECT_TRUE(binaries_present(folder.path()));
}

// checkout_root_of takes a chosen file or folder and is expected to return the canonical root of
// the checkout around it, or nullopt.
TEST(CheckoutRootOf, FindsTheCanonicalRootAroundAChosenFolder) {
  TempFolder folder;
  const auto root = folder / "qorm";
  make_source_checkout(root);
  make_built_programs(root);
  std::filesystem::create_directories(folder / "plain");
  // The link lies outside the checkout but points at its build folder. The "through a link" case
  // expects the real root, so the link is resolved before the search.
  std::filesystem::create_directory_symlink(root / "build", folder / "link-to-build");

  struct Case {
    const char* name;
    std::filesystem::path chosen;
    std::optional<std::filesystem::path> root;
  };
  const Case cases[] = {
      {"the root", root, root},
      {"build/bin", root / "build" / "bin", root},
      {"a file inside", root / "Qorm.cpp", root},
      {"with dot-dot", root / "include" / ".." / "build", root},
      {"through a link", folder / "link-to-build", root},
      {"a folder outside", folder / "plain", std::nullopt},
      {"a missing folder", root / "missing", std::nullopt},
      {"empty path", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(checkout_root_of(c.chosen), c.root);
  }
}

TEST(CheckoutRootOf, TakesTheNearestCheckout) {
  TempFolder folder;
  make_source_checkout(folder.path());
  // nested holds only built programs and sits inside a source checkout. The search from
  // nested/build stops at nested, the first checkout found on the way up.
  make_built_programs(folder / "nested");
  EXPECT_EQ(checkout_root_of(folder / "nested" / "build"), folder / "nested");
}

TEST(CheckBenchmarkBinaries, SaysWhatIsMissing) {
  namespace fs = std::filesystem;
  struct Case {
    const char* name;
    void (*build)(const fs::path& bin);
    std::string expected;  // "{bin}" stands for the program folder
  };
  // One shared text covers both a qorm without execute permission and a qorm that is a folder.
  const std::string not_executable =
      "{bin}/qorm exists but cannot be executed.\n\nCheck its permissions (chmod +x), and that "
      "the filesystem it lives on is not mounted noexec.";
  // Rows by outcome. A missing qorm, including a dangling link, gives "not compiled yet". Modes
  // 0644 and a folder are refused, while 0610, where only the group may execute, passes. The
  // companions only need to exist, of any kind or mode. Missing companions are listed in a fixed
  // order, traffic_gen_multiseq.x before ptr_chase.
  const Case cases[] = {
      {"all built",
       [](const fs::path& bin) {
         make_program(bin / "qorm");
         make_program(bin / "traffic_gen_multiseq.x");
         make_program(bin / "ptr_chase");
       },
       ""},
      {"companions of any kind and mode",
       [](const fs::path& bin) {
         make_program(bin / "qorm", 0700);
         fs::create_directories(bin / "traffic_gen_multiseq.x");
         write_text(bin / "ptr_chase", "");
       },
       ""},
      {"only the group may run it",
       [](const fs::path& bin) {
         make_program(bin / "qorm", 0610);
         make_program(bin / "traffic_gen_multiseq.x");
         make_program(bin / "ptr_chase");
       },
       ""},
      {"program missing", [](const fs::path&) {},
       "Qorm has not been compiled yet (the benchmark binary is missing from {bin}/qorm)."},
      {"dangling program link",
       [](const fs::path& bin) { fs::create_symlink(bin / "gone", bin / "qorm"); },
       "Qorm has not been compiled yet (the benchmark binary is missing from {bin}/qorm)."},
      {"no execute bit",
       [](const fs::path& bin) {
         make_program(bin / "qorm", 0644);
         make_program(bin / "traffic_gen_multiseq.x");
         make_program(bin / "ptr_chase");
       },
       not_executable},
      {"program is a folder", [](const fs::path& bin) { fs::create_directories(bin / "qorm"); },
       not_executable},
      {"ptr_chase missing",
       [](const fs::path& bin) {
         make_program(bin / "qorm");
         make_program(bin / "traffic_gen_multiseq.x");
       },
       "Qorm is only partly compiled. The benchmark components missing from {bin} are: "
       "ptr_chase."},
      {"both companions missing", [](const fs::path& bin) { make_program(bin / "qorm"); },
       "Qorm is only partly compiled. The benchmark components missing from {bin} are: "
       "traffic_gen_multiseq.x, ptr_chase."},
      {"dangling companion link",
       [](const fs::path& bin) {
         make_program(bin / "qorm");
         make_program(bin / "traffic_gen_multiseq.x");
         fs::create_symlink(bin / "gone", bin / "ptr_chase");
       },
       "Qorm is only partly compiled. The benchmark components missing from {bin} are: "
       "ptr_chase."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    const auto bin = folder / "build" / "bin";
    fs::create_directories(bin);
    c.build(bin);
    // default_binary_path gives root/build/bin/qorm, which is where the cases place the program.
    const Status status =
        check_benchmark_binaries(folder.path(), default_binary_path(folder.path()));
    if (c.expected.empty()) {
      EXPECT_TRUE(status.ok()) << status.error();
      continue;
    }
    ASSERT_FALSE(status.ok());
    std::string expected = c.expected;
    // find locates the single "{bin}" in each expected text, and 5 is the length of "{bin}".
    expected.replace(expected.find("{bin}"), 5, bin.string());
    EXPECT_EQ(status.error(), expected);
  }
}

// When the program is given as a bare "qorm", the companions are looked for in the process working
// folder, and that folder is what the message names.
TEST(CheckBenchmarkBinaries, ABareProgramNameLooksInTheWorkingFolder) {
  TempFolder folder;
  make_program(folder / "qorm");
  make_program(folder / "traffic_gen_multiseq.x");
  testing::ScopedWorkingFolder working(folder.path());
  const Status partly = check_benchmark_binaries(folder.path(), "qorm");
  ASSERT_FALSE(partly.ok());
  EXPECT_EQ(partly.error(), "Qorm is only partly compiled. The benchmark components missing from " +
                                std::filesystem::current_path().string() + " are: ptr_chase.");
  // With ptr_chase added the set is complete, so the same call now passes.
  make_program(folder / "ptr_chase");
  EXPECT_TRUE(check_benchmark_binaries(folder.path(), "qorm").ok());
}

TEST(DefaultBinaryPath, IsBuildBinQormBelowTheRoot) {
  // Only path joining is done; nothing is checked on disk.
  EXPECT_EQ(default_binary_path("/src/qorm"), std::filesystem::path("/src/qorm/build/bin/qorm"));
}

}  // namespace
}  // namespace qorm
