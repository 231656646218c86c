// Time-limited runs of real children: output, status, time limits and held-open pipes.
#include "process/timed_run.hpp"

#include <gtest/gtest.h>

#include "process/child_start.hpp"

namespace qorm {
namespace {

ChildCommand shell(std::string script) {
  return {"sh", {"-c", std::move(script)}, {}, {}, {}};
}

TEST(RunWithTimeout, CapturesBothStreamsAndTheExitCode) {
  Result<ChildOutput> output = run_with_timeout(shell("printf out; printf err >&2; exit 3"), 10);
  ASSERT_TRUE(output.ok()) << output.error();
  EXPECT_EQ(output->stdout_bytes, "out");
  EXPECT_EQ(output->stderr_bytes, "err");
  EXPECT_FALSE(exited_successfully(output->status));
  EXPECT_EQ(exit_code(output->status), 3);
  EXPECT_EQ(terminating_signal(output->status), std::nullopt);
}

}  // namespace
}  // namespace qorm
