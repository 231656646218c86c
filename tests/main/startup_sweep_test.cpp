// The start-up sweep of runs left "running": it reaches the checkout remembered in settings.json,
// and never a checkout that only the working folder lies in.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>

#include "common/json.hpp"
#include "main/startup.hpp"
#include "paths/checkout_fixture.hpp"
#include "runner/run_record.hpp"

namespace qorm {
namespace {

namespace fs = std::filesystem;
using testing::CleanDiscovery;
using testing::make_source_checkout;
using testing::ScopedWorkingFolder;
using testing::TempFolder;
using testing::write_text;

// A checkout holding one run whose record still says "running".
fs::path checkout_with_a_running_run(const fs::path& checkout) {
  make_source_checkout(checkout);
  const fs::path run = checkout / "measuring_gui_quick_2026-01-02T03-04-05";
  fs::create_directories(run);
  Manifest record;
  record.gui_version = "1.0.0-beta";
  EXPECT_TRUE(write_run_record(run, record));
  return run;
}

RunStatus status_of(const fs::path& run) {
  auto record = read_run_record(run);
  EXPECT_TRUE(record);
  return record ? record->status : RunStatus::legacy;
}

TEST(StartUpSweep, ReachesTheCheckoutRememberedInTheSettingsFile) {
  CleanDiscovery clean;
  TempFolder folder;
  const fs::path run = checkout_with_a_running_run(folder / "checkout");
  const fs::path config = folder / "config";
  write_text(config / "settings.json",
             "{\n  \"qormRoot\": " + json_string((folder / "checkout").string()) + "\n}");

  auto state = start_up(config);
  ASSERT_TRUE(state) << state.error();
  ::close(state->lock_fd);
  EXPECT_EQ(status_of(run), RunStatus::interrupted);
}

TEST(StartUpSweep, LeavesACheckoutFoundOnlyThroughTheWorkingFolderAlone) {
  CleanDiscovery clean;
  TempFolder folder;
  const fs::path run = checkout_with_a_running_run(folder / "checkout");
  ScopedWorkingFolder working(folder / "checkout");

  auto state = start_up(folder / "config");
  ASSERT_TRUE(state) << state.error();
  ::close(state->lock_fd);
  EXPECT_EQ(status_of(run), RunStatus::running);
}

}  // namespace
}  // namespace qorm
