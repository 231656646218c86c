// The answers of installation_check and environment for the layouts a user may have.
#include <gtest/gtest.h>

#include "common/json.hpp"
#include "main/installation_commands.hpp"
#include "paths/checkout_fixture.hpp"

namespace qorm {
namespace {

namespace fs = std::filesystem;
using testing::CleanDiscovery;
using testing::make_built_programs;
using testing::make_program;
using testing::make_source_checkout;
using testing::ScopedEnv;
using testing::ScopedWorkingFolder;
using testing::TempFolder;

// The exact compact JSON installation_check must give: ok, root (null when absent), qormCompiled.
// json_string escapes the path the way the command does.
std::string installation(bool ok, const std::optional<fs::path>& root, bool compiled) {
  return std::string("{\"ok\":") + (ok ? "true" : "false") +
         ",\"root\":" + (root ? json_string(root->native()) : "null") +
         ",\"qormCompiled\":" + (compiled ? "true" : "false") + "}";
}

// The exact compact JSON environment_blocking must give, with its four keys in that order.
std::string environment(const fs::path& root, const fs::path& program, bool available,
                        bool compiled) {
  return "{\"projectRoot\":" + json_string(root.native()) +
         ",\"qormBinary\":" + json_string(program.native()) +
         ",\"qormAvailable\":" + (available ? "true" : "false") +
         ",\"qormCompiled\":" + (compiled ? "true" : "false") + "}";
}

// A checkout at folder/checkout (named by QORM_ROOT unless a case says otherwise), a built
// program set at folder/elsewhere/bin, and a working folder that is no checkout.
class InstallationCommands : public ::testing::Test {
 protected:
  // checkout() gets sources only, with no build. elsewhere() gets built programs, with qorm at
  // elsewhere()/build/bin/qorm.
  InstallationCommands() {
    make_source_checkout(checkout());
    make_built_programs(elsewhere());
  }
  fs::path checkout() const { return folder / "checkout"; }
  fs::path checkout_program() const { return checkout() / "build" / "bin" / "qorm"; }
  fs::path elsewhere() const { return folder / "elsewhere"; }
  fs::path elsewhere_program() const { return elsewhere() / "build" / "bin" / "qorm"; }

  CleanDiscovery clean;
  TempFolder folder;
};

TEST_F(InstallationCommands, NoCheckoutAnywhere) {
  // With no checkout found, environment still answers, rooted at this working folder, and reports
  // its build/bin/qorm as unavailable.
  const fs::path working = clean.elsewhere() / "work";
  EXPECT_EQ(json_compact(installation_check()), installation(false, std::nullopt, false));
  EXPECT_EQ(json_compact(environment_blocking()),
            environment(working, working / "build" / "bin" / "qorm", false, false));

  // A built program named by QORM_BINARY is found by environment only.
  ScopedEnv binary("QORM_BINARY", elsewhere_program().string());
  EXPECT_EQ(json_compact(installation_check()), installation(false, std::nullopt, false));
  EXPECT_EQ(json_compact(environment_blocking()),
            environment(working, elsewhere_program(), true, true));
}

TEST_F(InstallationCommands, ACheckoutInItsStatesOfBuilding) {
  ScopedEnv root("QORM_ROOT", checkout().string());
  const fs::path bin = checkout() / "build" / "bin";
  struct Case {
    const char* name;
    void (*build)(const fs::path& bin);
    bool available;
    bool compiled;
  };
  const Case cases[] = {
      {"not built", [](const fs::path&) {}, false, false},
      {"fully built",
       [](const fs::path& bin) {
         for (const char* name : {"qorm", "traffic_gen_multiseq.x", "ptr_chase"}) {
           make_program(bin / name);
         }
       },
       true, true},
      {"ptr_chase missing",
       [](const fs::path& bin) {
         make_program(bin / "qorm");
         make_program(bin / "traffic_gen_multiseq.x");
       },
       true, false},
      {"program not executable",
       [](const fs::path& bin) {
         // qorm exists but is 0644, so it is available yet not compiled.
         make_program(bin / "qorm", 0644);
         make_program(bin / "traffic_gen_multiseq.x");
         make_program(bin / "ptr_chase");
       },
       true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Rebuilding build/bin for each case keeps programs from the previous case out.
    fs::remove_all(checkout() / "build");
    fs::create_directories(bin);
    c.build(bin);
    // installation_check finds the QORM_ROOT checkout in every state; only qormCompiled changes.
    EXPECT_EQ(json_compact(installation_check()), installation(true, checkout(), c.compiled));
    EXPECT_EQ(json_compact(environment_blocking()),
              environment(checkout(), checkout_program(), c.available, c.compiled));
  }
}

// installation_check still judges the checkout's own unbuilt programs, while environment reports
// the QORM_BINARY program.
TEST_F(InstallationCommands, TheTwoCommandsCheckDifferentPrograms) {
  ScopedEnv root("QORM_ROOT", checkout().string());
  ScopedEnv binary("QORM_BINARY", elsewhere_program().string());
  EXPECT_EQ(json_compact(installation_check()), installation(true, checkout(), false));
  EXPECT_EQ(json_compact(environment_blocking()),
            environment(checkout(), elsewhere_program(), true, true));
}

// A QORM_BINARY naming no file falls back to the checkout's own program.
TEST_F(InstallationCommands, QormBinaryNamingNothingIsIgnored) {
  ScopedEnv root("QORM_ROOT", checkout().string());
  ScopedEnv binary("QORM_BINARY", (folder / "missing" / "qorm").string());
  EXPECT_EQ(json_compact(environment_blocking()),
            environment(checkout(), checkout_program(), false, false));
}

// The working folder is inside the checkout; environment finds the enclosing checkout, while
// installation_check finds nothing.
TEST_F(InstallationCommands, OnlyEnvironmentLooksAtTheWorkingFolder) {
  ScopedWorkingFolder working(checkout() / "include");
  EXPECT_EQ(json_compact(installation_check()), installation(false, std::nullopt, false));
  EXPECT_EQ(json_compact(environment_blocking()),
            environment(checkout(), checkout_program(), false, false));
}

// The remembered root is cleared again, so only the running program's path can point at the
// checkout in the next step.
TEST_F(InstallationCommands, FindsTheRememberedCheckoutAndTheProgramsOwn) {
  set_remembered_workspace_root(elsewhere());
  EXPECT_EQ(json_compact(installation_check()), installation(true, elsewhere(), true));
  set_remembered_workspace_root(std::nullopt);

  override_running_program_path(checkout() / "gui" / "bin" / "qorm-gui");
  EXPECT_EQ(json_compact(installation_check()), installation(true, checkout(), false));
}

// Set but empty, QORM_ROOT and QORM_BINARY count as unset: "" would name the working folder.
TEST_F(InstallationCommands, EmptyVariablesCountAsUnset) {
  ScopedEnv root("QORM_ROOT", "");
  ScopedEnv binary("QORM_BINARY", "");
  ScopedWorkingFolder working(checkout());
  EXPECT_EQ(json_compact(installation_check()), installation(false, std::nullopt, false));
  EXPECT_EQ(json_compact(environment_blocking()),
            environment(checkout(), checkout_program(), false, false));

  // A remembered root then decides both answers, ahead of the working folder.
  set_remembered_workspace_root(elsewhere());
  EXPECT_EQ(json_compact(installation_check()), installation(true, elsewhere(), true));
  EXPECT_EQ(json_compact(environment_blocking()),
            environment(elsewhere(), elsewhere_program(), true, true));
}

// The 0xff byte in the folder name is shown as U+FFFD in both answers.
TEST_F(InstallationCommands, ShowsPathsThatAreNotUTF8InDisplayForm) {
  const fs::path odd = folder / "odd\xff";
  make_built_programs(odd);
  ScopedEnv root("QORM_ROOT", odd.string());
  const fs::path shown = folder / "odd\uFFFD";
  EXPECT_EQ(json_compact(installation_check()), installation(true, shown, true));
  EXPECT_EQ(json_compact(environment_blocking()),
            environment(shown, shown / "build" / "bin" / "qorm", true, true));
}

}  // namespace
}  // namespace qorm
