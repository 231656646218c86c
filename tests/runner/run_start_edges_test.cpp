// Runs that end before or between their phases: a results folder that cannot be made, and
// programs that are gone by the time the next phase starts.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

#include "runner/run_fixture.hpp"

namespace qorm {
namespace {

namespace fs = std::filesystem;
using testing::RunFixture;

class RunBetweenPhases : public RunFixture {};

TEST_F(RunBetweenPhases, ProgramsGoneBeforeTheNextPhaseFailTheRun) {
  // The peak sweep measures 3 mixes at 6 pauses; after its last point the program deletes
  // itself and exits successfully, before the watchdog can notice.
  checkout->set_knobs("vanish_after=18\n");
  const auto folder = start(RunMode::quick);
  ASSERT_TRUE(
      shell->wait_for_any({"run:stale", "run:failed", "run:done"}, std::chrono::seconds(30)));
  ASSERT_TRUE(wait_until_idle());
  ASSERT_EQ(shell->events().back().name, "run:failed");
  EXPECT_EQ(shell->events().back().payload,
            "Could not start the benchmark: No such file or directory (os error 2)");
  EXPECT_TRUE(shell->events_named("run:stale").empty());
  EXPECT_EQ(phases().size(), 1u);
  EXPECT_EQ(read_run_record(folder)->status, RunStatus::failed);
}

// A checkout whose path leaves room for its programs' names but not for a run folder's name.
class ResultsFolderFailure : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "qorm-long-root-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    base = pattern;
    fs::path root = base;
    // "/build/bin/traffic_gen_multiseq.x" needs 33 more bytes, "/measuring_gui_quick_" and a
    // stamp 40: a root of 4060 bytes fits the first within PATH_MAX but not the second.
    const std::size_t wanted = 4060;
    while (root.native().size() < wanted) {
      const std::size_t left = wanted - root.native().size() - 1;
      root /= std::string(std::min<std::size_t>(left, 200), 'd');
    }
    ASSERT_EQ(root.native().size(), wanted);
    fs::create_directories(root / "build" / "bin");
    fs::create_directories(root / "include");
    for (const char* name :
         {"Makefile", "Qorm.cpp", "build/bin/traffic_gen_multiseq.x", "build/bin/ptr_chase"}) {
      std::ofstream(root / name) << "\n";
    }
    const auto program = root / "build" / "bin" / "qorm";
    std::ofstream(program) << "#!/bin/sh\nexit 0\n";
    fs::permissions(program, fs::perms::owner_all);
    this->root = root;
    ::setenv("QORM_ROOT", root.c_str(), 1);
    ::unsetenv("QORM_BINARY");
  }

  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(base, ignored);
  }

  fs::path base;
  fs::path root;
};

TEST_F(ResultsFolderFailure, NamesTheSystemErrorAndLeavesTheStateAlone) {
  testing::RecordingShell shell;
  auto state = std::make_shared<RunState>();
  const auto refused =
      start_benchmark_run(shell, state, RunMode::quick, std::nullopt, false, "2031-04-05T06-07-08");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(),
            "Could not create the results folder: File name too long (os error 36)");
  EXPECT_FALSE(state->running->load());
  EXPECT_FALSE(state->run_folder.get().has_value());
  EXPECT_TRUE(shell.events().empty());
  // The guard was let go.
  EXPECT_TRUE(begin_workspace_operation(*state).ok());
}

}  // namespace
}  // namespace qorm
