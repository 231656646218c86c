// The facts of /proc that decide whether a recorded process may be stopped.
#include "process/process_handle.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

namespace qorm {
namespace {

TEST(ProcessStat, ReadsSessionAndStartTimeAfterTheCommandName) {
  // Fields after the name: state, ppid, pgrp, session, tty, tpgid, flags, minflt, cminflt,
  // majflt, cmajflt, utime, stime, cutime, cstime, priority, nice, threads, itrealvalue, start.
  const std::string rest = " S 1 40 41 0 -1 4194560 1 0 0 0 0 0 0 0 20 0 1 0 987654 999 2";
  const struct {
    std::string stat;
    bool parses;
  } cases[] = {
      {"42 (sleep)" + rest, true},
      {"42 (a) b (c) d)" + rest, true},
      {"42 (sleep)" + rest + "\n", true},
      {"42 (sleep) S 1 40 x 0", false},
      {"42 sleep" + rest, false},
      {"42 (sleep) S 1 40 41 0 -1 4194560 1 0 0 0 0 0 0 0 20 0 1 0", false},
  };
  for (const auto& c : cases) {
    const auto facts = parse_process_stat(c.stat);
    ASSERT_EQ(facts.has_value(), c.parses) << c.stat;
    if (!facts) continue;
    EXPECT_EQ(facts->session, 41);
    EXPECT_EQ(facts->start_ticks, 987654u);
  }
}

TEST(ProcessStat, ThisProcessIsTheEffectiveUsersAndStartedInThePast) {
  const auto facts = read_process_facts(::getpid());
  ASSERT_TRUE(facts.has_value());
  EXPECT_EQ(facts->effective_uid, ::geteuid());
  EXPECT_EQ(facts->session, ::getsid(0));
  EXPECT_GT(facts->start_ticks, 0u);
  EXPECT_FALSE(read_process_facts(0).has_value());
}

TEST(ProcessHandleTest, AGoneProcessHasNoHandle) {
  EXPECT_FALSE(ProcessHandle::open(0).has_value());
  auto self = ProcessHandle::open(::getpid());
  ASSERT_TRUE(self.has_value());
  EXPECT_TRUE(self->alive());
}

}  // namespace
}  // namespace qorm
