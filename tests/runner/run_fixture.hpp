// A built stand-in checkout as the workspace, a fresh run state and a shell that records events,
// with the run's long limits shortened so that every test stays fast.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "run_records/recording_shell.hpp"
#include "runner/run_control.hpp"
#include "runner/run_limits.hpp"
#include "runner/run_record.hpp"
#include "runner/run_start.hpp"
#include "runner/run_state.hpp"
#include "standin/standin_fixture.hpp"

namespace qorm::testing {

inline RunLimits short_run_limits() {
  RunLimits limits;
  limits.first_phase_delay = std::chrono::milliseconds(20);
  limits.watchdog_interval = std::chrono::milliseconds(50);
  limits.watchdog_grace = std::chrono::milliseconds(200);
  limits.output_drain = std::chrono::milliseconds(300);
  limits.cancel_wait = std::chrono::milliseconds(8000);
  return limits;
}

class RunFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = standin::Checkout::create(standin::Build::cached);
    ASSERT_TRUE(made.ok()) << made.error();
    checkout.emplace(std::move(*made));
    ::setenv("QORM_ROOT", checkout->root().c_str(), 1);
    ::unsetenv("QORM_BINARY");
    set_run_limits(short_run_limits());
  }

  void TearDown() override {
    if (state->running->load()) {
      (void)stop_current_run(*state, false);
      wait_until_idle();
    }
    set_run_limits(RunLimits{});
    // A worker may still be sending "run:done" after the running flag cleared; the shell it
    // points at stays alive for the rest of the process.
    static std::vector<std::shared_ptr<RecordingShell>> kept_shells;
    kept_shells.push_back(shell);
  }

  // Starts a run and fails the test when it does not start.
  std::filesystem::path start(RunMode mode, std::optional<RunTier> tier = std::nullopt,
                              std::optional<std::string> stamp = std::nullopt) {
    auto folder = start_benchmark_run(*shell, state, mode, tier, false, stamp);
    EXPECT_TRUE(folder.ok()) << (folder.ok() ? "" : folder.error());
    return folder.ok() ? std::filesystem::path(*folder) : std::filesystem::path();
  }

  // Waits for the worker to clear the running flag; false after `limit`.
  bool wait_until_idle(std::chrono::seconds limit = std::chrono::seconds(60)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (state->running->load()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  // Runs a run to its end: the running flag clear and, when it succeeded, "run:done" received.
  std::filesystem::path run_to_end(RunMode mode, std::optional<RunTier> tier = std::nullopt,
                                   std::optional<std::string> stamp = std::nullopt) {
    const auto folder = start(mode, tier, stamp);
    EXPECT_TRUE(wait_until_idle());
    return folder;
  }

  std::vector<std::string> event_names() const {
    std::vector<std::string> names;
    for (const auto& event : shell->events()) names.push_back(event.name);
    return names;
  }

  // The measuring invocations (everything but the options probe).
  std::vector<standin::Invocation> phases() const {
    std::vector<standin::Invocation> found;
    for (auto& invocation : checkout->invocations()) {
      if (invocation.args != std::vector<std::string>{"--help"}) found.push_back(invocation);
    }
    return found;
  }

  std::optional<standin::Checkout> checkout;
  std::shared_ptr<RecordingShell> shell = std::make_shared<RecordingShell>();
  std::shared_ptr<RunState> state = std::make_shared<RunState>();
};

}  // namespace qorm::testing
