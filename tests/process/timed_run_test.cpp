// Time-limited runs of real children: output, status, time limits and held-open pipes.
#include "process/timed_run.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include "common/os_error.hpp"
#include "process/child_start.hpp"
#include "process_test_support.hpp"

namespace qorm {
namespace {

using namespace std::chrono_literals;
using testing::PrivateTmpdir;

// Wraps a script as sh -c with the other three ChildCommand fields left empty, so the cases below
// differ only in their script text.
ChildCommand shell(std::string script) {
  return {"sh", {"-c", std::move(script)}, {}, {}, {}};
}

// Pins the default waits: the upper time bounds in later tests that keep the default grace rely on
// it being 4000 ms.
TEST(RunWithTimeout, DefaultWaits) {
  EXPECT_EQ(TimedRunOptions{}.output_wait, 2000ms);
  EXPECT_EQ(TimedRunOptions{}.stop.grace, 4000ms);
  EXPECT_EQ(StopOptions{}.grace, 4000ms);
}

// The fourth case passes only if the child's standard input is at end of file, so cat returns at
// once; an input left open would keep it reading until the 10-second limit. The third case has no
// exit code, only SIGKILL.
TEST(RunWithTimeout, ReportsOutputAndStatus) {
  const struct {
    std::string script;
    std::string out, err;
    bool success;
    std::optional<int> code, signal;
  } cases[] = {
      {"printf out; printf err >&2", "out", "err", true, 0, std::nullopt},
      {"printf out; exit 3", "out", "", false, 3, std::nullopt},
      {"kill -KILL $$", "", "", false, std::nullopt, SIGKILL},
      {"echo ignored input: $(cat)", "ignored input:\n", "", true, 0, std::nullopt},
  };
  for (const auto& c : cases) {
    Result<ChildOutput> output = run_with_timeout(shell(c.script), 10);
    ASSERT_TRUE(output.ok()) << output.error();
    EXPECT_EQ(output->stdout_bytes, c.out) << c.script;
    EXPECT_EQ(output->stderr_bytes, c.err) << c.script;
    EXPECT_EQ(exited_successfully(output->status), c.success) << c.script;
    EXPECT_EQ(exit_code(output->status), c.code) << c.script;
    EXPECT_EQ(terminating_signal(output->status), c.signal) << c.script;
  }
}

// With PATH limited and no such program, the start failure comes back as the error text for ENOENT
// rather than as an exit status or a timeout.
TEST(RunWithTimeout, StartFailureIsTheSystemError) {
  Result<ChildOutput> output =
      run_with_timeout({"qorm-no-such-program", {}, {}, {{"PATH", "/usr/bin:/bin"}}, {}}, 5);
  ASSERT_FALSE(output.ok());
  EXPECT_EQ(output.error(), os_error_text(ENOENT));
}

// ps prints the shell's session and group ids and echo prints its pid; both ids equal the pid only
// when the child leads its own session and process group.
TEST(RunWithTimeout, ChildLeadsItsOwnSession) {
  Result<ChildOutput> output = run_with_timeout(shell("ps -o sid= -o pgid= -p $$; echo $$"), 10);
  ASSERT_TRUE(output.ok()) << output.error();
  std::istringstream fields(output->stdout_bytes);
  long sid = 0, pgid = 0, pid = -1;
  fields >> sid >> pgid >> pid;
  EXPECT_EQ(sid, pid);
  EXPECT_EQ(pgid, pid);
}

// $1 names the marker file ("sh" fills $0), so after exec the recorded pid is that of sleep. The
// partial line is not returned, only the fixed timeout text, and upper bounds under the 4000 ms
// default grace show the child ended on the first signal.
TEST(RunWithTimeout, StopsAChildThatOutlivesTheLimit) {
  PrivateTmpdir tmp;
  const auto marker = tmp.path() / "pid";
  const struct {
    int seconds;
    std::chrono::milliseconds at_least, below;
  } cases[] = {{0, 0ms, 3000ms}, {1, 1000ms, 4000ms}};
  for (const auto& c : cases) {
    std::filesystem::remove(marker);
    const auto start = std::chrono::steady_clock::now();
    Result<ChildOutput> output = run_with_timeout(
        {"sh",
         {"-c", "echo $$ > \"$1\"; echo partial; exec sleep 30", "sh", marker.string()},
         {},
         {},
         {}},
        c.seconds);
    const auto took = testing::elapsed_since(start);
    ASSERT_FALSE(output.ok());
    EXPECT_EQ(output.error(), "The operation timed out. Try again after checking the local tools.");
    EXPECT_GE(took, c.at_least);
    EXPECT_LT(took, c.below);
    // With a zero limit the shell may be stopped before it writes the marker, so the reaping check
    // runs only for the one-second case.
    if (c.seconds > 0) {
      pid_t pid = testing::wait_for_recorded_pid(marker);
      // Reaped before the call returned: no zombie is left behind.
      EXPECT_FALSE(testing::process_state(pid).has_value());
    }
  }
}

// The ignored TERM carries over to each sleep, and the second command keeps the shell running, so
// the run can end only through the kill after the 600 ms grace; staying under 4000 ms shows the
// option replaced the default.
TEST(RunWithTimeout, ChildIgnoringSigtermIsKilledAfterTheGrace) {
  TimedRunOptions options;
  options.stop.grace = 600ms;
  const auto start = std::chrono::steady_clock::now();
  Result<ChildOutput> output =
      run_with_timeout(shell("trap '' TERM; sleep 30; sleep 30"), 0, options);
  const auto took = testing::elapsed_since(start);
  ASSERT_FALSE(output.ok());
  EXPECT_EQ(output.error(), kTimedOutText);
  EXPECT_GE(took, 600ms);
  EXPECT_LT(took, 4000ms);
}

// sleep dies on SIGTERM, so the stop returns once the child ends rather than waiting out the
// 20-second grace.
TEST(RunWithTimeout, ChildEndingOnSigtermCutsTheGraceShort) {
  TimedRunOptions options;
  options.stop.grace = 20000ms;
  const auto start = std::chrono::steady_clock::now();
  Result<ChildOutput> output = run_with_timeout({"sleep", {"30"}, {}, {}, {}}, 0, options);
  ASSERT_FALSE(output.ok());
  EXPECT_EQ(output.error(), kTimedOutText);
  EXPECT_LT(testing::elapsed_since(start), 5000ms);
}

// The shell exits after echo, but the background sleep still holds the output pipe; after the 300
// ms output_wait the run fails with its own error, well before the 30-second sleep or the
// 10-second limit, and the grandchild is then found ended.
TEST(RunWithTimeout, GrandchildHoldingTheOutputIsReportedAndKilled) {
  PrivateTmpdir tmp;
  const auto marker = tmp.path() / "grandchild";
  TimedRunOptions options;
  options.output_wait = 300ms;
  const auto start = std::chrono::steady_clock::now();
  Result<ChildOutput> output = run_with_timeout(
      {"sh", {"-c", "sleep 30 & echo $! > \"$1\"; echo done", "sh", marker.string()}, {}, {}, {}},
      10, options);
  const auto took = testing::elapsed_since(start);
  ASSERT_FALSE(output.ok());
  EXPECT_EQ(output.error(), "A child process kept its output open.");
  EXPECT_LT(took, 4000ms);
  pid_t grandchild = testing::wait_for_recorded_pid(marker);
  ASSERT_GT(grandchild, 1);
  EXPECT_TRUE(testing::wait_until([&] { return testing::process_ended(grandchild); }));
}

// The background sleep sends its output to /dev/null, so the pipes close when the shell exits and
// the run succeeds without waiting for it.
TEST(RunWithTimeout, BackgroundProcessWithItsOwnOutputDoesNotHoldTheRun) {
  Result<ChildOutput> output = run_with_timeout(shell("sleep 1 >/dev/null 2>&1 & echo ok"), 10);
  ASSERT_TRUE(output.ok()) << output.error();
  EXPECT_EQ(output->stdout_bytes, "ok\n");
}

}  // namespace
}  // namespace qorm
