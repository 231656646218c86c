// Stopping real process trees: descendants, process group, recorded traffic generators.
#include "process/process_tree.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sstream>
#include <thread>

#include "process/child_start.hpp"
#include "process_test_support.hpp"

namespace qorm {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::PrivateTmpdir;

// Puts a stand-in `ps` that logs each call first on PATH, and restores PATH afterwards.
class LoggingPs {
 public:
  explicit LoggingPs(const fs::path& folder) : log_(folder / "ps.log") {
    fs::create_directories(folder / "bin");
    const fs::path script = folder / "bin" / "ps";
    testing::write_text(
        script, "#!/bin/sh\necho \"$*\" >> '" + log_.string() + "'\nexec /usr/bin/ps \"$@\"\n");
    fs::permissions(script, fs::perms::owner_all);
    const char* old_path = std::getenv("PATH");
    path_.emplace("PATH", (folder / "bin").string() + ":" + (old_path != nullptr ? old_path : ""));
  }
  bool called() const { return fs::exists(log_); }

 private:
  fs::path log_;
  std::optional<testing::ScopedEnv> path_;
};

// A child whose owner thread waits for it, as the setup and run workers do.
class OwnedChild {
 public:
  explicit OwnedChild(std::vector<std::string> bash_script_and_args) {
    Result<StartedChild> started =
        start_stoppable_child({"bash", std::move(bash_script_and_args), {}, {}, {}});
    if (!started) std::abort();
    child_ = *started;
    ::close(child_.stdout_fd);
    ::close(child_.stderr_fd);
    owner_ = std::thread([this] {
      Result<int> waited = wait_for_child(child_);
      status_ = waited.ok() ? *waited : -1;
    });
  }
  ~OwnedChild() {
    if (owner_.joinable()) {
      ::kill(child_.pid, SIGKILL);
      owner_.join();
    }
  }
  const StartedChild& child() const { return child_; }
  int join() {
    owner_.join();
    return status_;
  }

 private:
  StartedChild child_;
  std::thread owner_;
  int status_ = -1;
};

bool contains(const std::vector<int32_t>& ids, pid_t id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

TEST(StopProcessTree, EmptyCellRunsNothing) {
  PrivateTmpdir tmp;
  LoggingPs ps(tmp.path());
  stop_process_tree(nullptr);
  stop_process_tree(make_process_id_cell());
  EXPECT_FALSE(ps.called());

  // The same stand-in is used once there is a child to stop.
  OwnedChild owned({"-c", "exec sleep 30"});
  stop_process_tree(owned.child().cell);
  EXPECT_EQ(terminating_signal(owned.join()), SIGTERM);
  EXPECT_TRUE(ps.called());
}

TEST(StopProcessTree, StopsTheChildAndEveryDescendant) {
  PrivateTmpdir tmp;
  const fs::path a = tmp.path() / "a", b = tmp.path() / "b";
  OwnedChild owned(
      {"-c",
       "sleep 30 & echo $! > \"$1\"; bash -c 'sleep 30 & echo $! > \"$1\"; wait' x \"$2\" & wait",
       "x", a.string(), b.string()});
  const pid_t child_sleep = testing::wait_for_recorded_pid(a);
  const pid_t grandchild_sleep = testing::wait_for_recorded_pid(b);
  ASSERT_GT(child_sleep, 1);
  ASSERT_GT(grandchild_sleep, 1);
  std::vector<int32_t> descendants = list_descendants(owned.child().pid);
  EXPECT_TRUE(contains(descendants, child_sleep));
  EXPECT_TRUE(contains(descendants, grandchild_sleep));
  EXPECT_FALSE(contains(descendants, owned.child().pid));

  stop_process_tree(owned.child().cell);
  EXPECT_EQ(terminating_signal(owned.join()), SIGTERM);
  EXPECT_EQ(owned.child().cell->load(), 0u);
  EXPECT_TRUE(testing::wait_until([&] { return testing::process_ended(child_sleep); }));
  EXPECT_TRUE(testing::wait_until([&] { return testing::process_ended(grandchild_sleep); }));
  // The owner has reaped the child and emptied the cell: a later stop does nothing.
  LoggingPs ps(tmp.path());
  stop_process_tree(owned.child().cell);
  EXPECT_FALSE(ps.called());
}

// Whether a process descriptor can signal the group its process leads (Linux 6.9 and later).
bool kernel_signals_groups_through_pidfd() {
  int fd = static_cast<int>(::syscall(SYS_pidfd_open, ::getpid(), 0u));
  if (fd < 0) return false;
  // This process leads no group: ESRCH where the flag is known, EINVAL where it is not.
  long sent = ::syscall(SYS_pidfd_send_signal, fd, 0, nullptr, 1u << 2);
  const int error = errno;
  ::close(fd);
  return sent == 0 || error != EINVAL;
}

// Both ways of reaching the group, on any kernel: the way through the descriptor (which falls
// back to the id on kernels before 6.9) and the way by id that older kernels always take. The
// child outlives SIGTERM, so it is unreaped when its group is killed.
TEST(StopProcessTree, KillsTheGroupOfAChildThatOutlivesTheStopSignal) {
  for (const GroupSignal way : {GroupSignal::through_descriptor, GroupSignal::by_id}) {
    PrivateTmpdir tmp;
    const fs::path marker = tmp.path() / "orphan";
    OwnedChild owned({"-c", "trap '' TERM; ( sleep 30 & echo $! > \"$1\" ); exec sleep 30", "x",
                      marker.string()});
    const pid_t orphan = testing::wait_for_recorded_pid(marker);
    ASSERT_GT(orphan, 1);
    EXPECT_EQ(::getpgid(orphan), owned.child().pid);
    EXPECT_TRUE(testing::wait_until(
        [&] { return !contains(list_descendants(owned.child().pid), orphan); }));

    stop_process_tree(owned.child().cell, StopOptions{200ms, way});
    EXPECT_EQ(terminating_signal(owned.join()), SIGKILL);
    EXPECT_TRUE(testing::wait_until([&] { return testing::process_ended(orphan); }))
        << (way == GroupSignal::by_id ? "by id" : "through the descriptor");
  }
}

// Only through the descriptor can the group be reached once the child is reaped.
TEST(StopProcessTree, ReachesTheGroupAfterTheOwnerReapedTheChild) {
  if (!kernel_signals_groups_through_pidfd()) GTEST_SKIP() << "kernel before 6.9";
  PrivateTmpdir tmp;
  const fs::path marker = tmp.path() / "orphan";
  // The orphan stays in the child's process group but is re-parented at once, so neither
  // listing finds it; the owner reaps the child as soon as SIGTERM ends it.
  OwnedChild owned({"-c", "( sleep 30 & echo $! > \"$1\" ); exec sleep 30", "x", marker.string()});
  const pid_t orphan = testing::wait_for_recorded_pid(marker);
  ASSERT_GT(orphan, 1);
  EXPECT_EQ(::getpgid(orphan), owned.child().pid);
  EXPECT_TRUE(
      testing::wait_until([&] { return !contains(list_descendants(owned.child().pid), orphan); }));

  stop_process_tree(owned.child().cell);
  EXPECT_EQ(terminating_signal(owned.join()), SIGTERM);
  EXPECT_EQ(owned.child().cell->load(), 0u);
  EXPECT_TRUE(testing::wait_until([&] { return testing::process_ended(orphan); }));
}

TEST(StopProcessTree, KillsRecordedTrafficGenerators) {
  PrivateTmpdir tmp;
  const fs::path marker = tmp.path() / "recorded";
  // The recorded process leads a group of its own and is re-parented away from the child, so
  // only its process-id files lead to it.
  OwnedChild owned(
      {"-c",
       "( set -m; sleep 30 & p=$!; printf ' %s\\n' $p > \"$TMPDIR/traffic_gen_pid_$$_a.tmp\";"
       " printf %s $p > \"$TMPDIR/traffic_gen_pid_$$_b.tmp\"; echo $p > \"$1\" );"
       " exec sleep 30",
       "x", marker.string()});
  const pid_t recorded = testing::wait_for_recorded_pid(marker);
  ASSERT_GT(recorded, 1);
  const std::string prefix = "traffic_gen_pid_" + std::to_string(owned.child().pid);
  ASSERT_TRUE(testing::wait_until([&] { return fs::exists(tmp.path() / (prefix + "_b.tmp")); }));
  EXPECT_FALSE(contains(list_descendants(owned.child().pid), recorded));
  EXPECT_EQ(::getpgid(recorded), recorded);
  testing::write_text(tmp.path() / (prefix + "_c.txt"), std::to_string(recorded));
  const std::string other = "traffic_gen_pid_" + std::to_string(owned.child().pid + 1) + "_a.tmp";
  testing::write_text(tmp.path() / other, std::to_string(recorded));

  stop_process_tree(owned.child().cell);
  owned.join();
  EXPECT_TRUE(testing::wait_until([&] { return testing::process_ended(recorded); }));
  EXPECT_FALSE(fs::exists(tmp.path() / (prefix + "_a.tmp")));
  EXPECT_FALSE(fs::exists(tmp.path() / (prefix + "_b.tmp")));
  EXPECT_TRUE(fs::exists(tmp.path() / (prefix + "_c.txt")));
  EXPECT_TRUE(fs::exists(tmp.path() / other));
}

TEST(StopProcessTree, PlantedFilesNeverReachAnUnrelatedProcess) {
  PrivateTmpdir tmp;
  // An unrelated process in a session of its own, like any other user's program.
  Result<StartedChild> bystander = start_stoppable_child({"sleep", {"30"}, {}, {}, {}});
  ASSERT_TRUE(bystander.ok()) << bystander.error();
  ::close(bystander->stdout_fd);
  ::close(bystander->stderr_fd);
  const std::string victim = std::to_string(bystander->pid) + "\n";

  OwnedChild owned({"-c", "exec sleep 30"});
  const std::string prefix = "traffic_gen_pid_" + std::to_string(owned.child().pid);
  testing::write_text(tmp.path() / (prefix + "_planted.tmp"), victim);
  testing::write_text(tmp.path() / "elsewhere", victim);
  fs::create_symlink(tmp.path() / "elsewhere", tmp.path() / (prefix + "_link.tmp"));

  stop_process_tree(owned.child().cell);
  EXPECT_EQ(terminating_signal(owned.join()), SIGTERM);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(testing::process_state(bystander->pid), 'S');
  Result<std::optional<int>> polled = poll_child_exit(*bystander);
  ASSERT_TRUE(polled.ok());
  EXPECT_FALSE(polled->has_value());
  EXPECT_TRUE(fs::is_symlink(tmp.path() / (prefix + "_link.tmp")));
  ::kill(bystander->pid, SIGKILL);
  ASSERT_TRUE(wait_for_child(*bystander).ok());
}

// A traffic generator that left the child's session and was re-parented away is found only
// through its process-id file: it is this user's and started after the child, so it is stopped.
TEST(StopProcessTree, KillsARecordedGeneratorThatLeftTheSession) {
  PrivateTmpdir tmp;
  const fs::path marker = tmp.path() / "recorded";
  OwnedChild owned(
      {"-c",
       "sleep 0.05; ( setsid sleep 30 & p=$!; echo $p > \"$TMPDIR/traffic_gen_pid_$$_g.tmp\";"
       " echo $p > \"$1\" ); exec sleep 30",
       "x", marker.string()});
  const pid_t recorded = testing::wait_for_recorded_pid(marker);
  ASSERT_GT(recorded, 1);
  ASSERT_TRUE(testing::wait_until([&] { return ::getsid(recorded) == recorded; }));
  EXPECT_FALSE(contains(list_descendants(owned.child().pid), recorded));

  stop_process_tree(owned.child().cell);
  owned.join();
  EXPECT_TRUE(testing::wait_until([&] { return testing::process_ended(recorded); }));
}

// The stand-in `ps` lists one process of the test's own as the child's descendant, once. While
// the stop waits out its grace period that process ends and a new one gets its id: the stop
// signals what it listed through the descriptor it took then, so the newcomer is left alone.
TEST(StopProcessTree, AListedProcessWhoseIdIsReusedIsNotKilled) {
  if (::geteuid() != 0) GTEST_SKIP() << "choosing a process id needs root";
  PrivateTmpdir tmp;
  Result<StartedChild> listed = start_stoppable_child({"sleep", {"30"}, {}, {}, {}});
  ASSERT_TRUE(listed.ok()) << listed.error();
  ::close(listed->stdout_fd);
  ::close(listed->stderr_fd);
  const pid_t reused = listed->pid;

  OwnedChild owned({"-c", "trap '' TERM; exec sleep 30"});
  const fs::path listing = tmp.path() / "listing";
  testing::write_text(listing,
                      std::to_string(reused) + " " + std::to_string(owned.child().pid) + "\n");
  fs::create_directories(tmp.path() / "bin");
  const fs::path calls = tmp.path() / "state-calls";
  testing::write_text(tmp.path() / "bin" / "ps",
                      "#!/bin/sh\ncase \"$1\" in\n"
                      "  -axo) cat '" +
                          listing.string() + "'; : > '" + listing.string() +
                          "' ;;\n"
                          "  *) echo called >> '" +
                          calls.string() +
                          "'; exec /usr/bin/ps \"$@\" ;;\n"
                          "esac\n");
  fs::permissions(tmp.path() / "bin" / "ps", fs::perms::owner_all);
  const char* old_path = std::getenv("PATH");
  testing::ScopedEnv path("PATH", (tmp.path() / "bin").string() + ":" + old_path);

  std::thread stop([&] { stop_process_tree(owned.child().cell, StopOptions{2000ms}); });
  // The grace period has begun once the stop asks whether the child is a zombie.
  ASSERT_TRUE(testing::wait_until([&] { return fs::exists(calls); }));
  ::kill(reused, SIGKILL);
  ASSERT_TRUE(wait_for_child(*listed).ok());
  // A newcomer with the same id: clone3 with the id asked for, then sleep.
  struct {
    uint64_t flags, pidfd, child_tid, parent_tid, exit_signal, stack, stack_size, tls, set_tid,
        set_tid_size, cgroup;
  } args{};
  pid_t wanted = reused;
  args.exit_signal = SIGCHLD;
  args.set_tid = reinterpret_cast<uintptr_t>(&wanted);
  args.set_tid_size = 1;
  char sleep_program[] = "/bin/sleep", thirty[] = "30";
  char* argv[] = {sleep_program, thirty, nullptr};
  const long newcomer = ::syscall(SYS_clone3, &args, sizeof args);
  if (newcomer == 0) {
    ::execv(sleep_program, argv);
    ::_exit(127);
  }
  const int clone_error = errno;
  stop.join();
  owned.join();
  if (newcomer < 0) GTEST_SKIP() << "clone3 with a chosen id: " << std::strerror(clone_error);
  ASSERT_EQ(newcomer, reused);
  EXPECT_EQ(testing::process_state(static_cast<pid_t>(newcomer)), 'S');
  ::kill(static_cast<pid_t>(newcomer), SIGKILL);
  ::waitpid(static_cast<pid_t>(newcomer), nullptr, 0);
}

// A `ps` that never answers holds the stop up for a few seconds at most, and is itself killed.
TEST(StopProcessTree, AHungPsDelaysTheStopByAFewSecondsAtMost) {
  PrivateTmpdir tmp;
  fs::create_directories(tmp.path() / "bin");
  const fs::path hung = tmp.path() / "hung";
  testing::write_text(tmp.path() / "bin" / "ps",
                      "#!/bin/sh\necho $$ >> '" + hung.string() + "'\nexec sleep 1000\n");
  fs::permissions(tmp.path() / "bin" / "ps", fs::perms::owner_all);
  const char* old_path = std::getenv("PATH");
  testing::ScopedEnv path("PATH", (tmp.path() / "bin").string() + ":" + old_path);

  OwnedChild owned({"-c", "exec sleep 30"});
  const auto start = std::chrono::steady_clock::now();
  stop_process_tree(owned.child().cell);
  EXPECT_LT(testing::elapsed_since(start), 20s);
  EXPECT_EQ(terminating_signal(owned.join()), SIGTERM);
  std::istringstream pids(testing::read_text(hung));
  int count = 0;
  for (pid_t pid; pids >> pid; ++count) {
    EXPECT_TRUE(testing::wait_until([&] { return testing::process_ended(pid); })) << pid;
  }
  EXPECT_GE(count, 2);
}

TEST(StopProcessTree, StopFromAnotherThreadWhileTheOwnerPolls) {
  Result<StartedChild> started =
      start_stoppable_child({"bash", {"-c", "trap '' TERM; sleep 30 & wait"}, {}, {}, {}});
  ASSERT_TRUE(started.ok()) << started.error();
  const StartedChild child = *started;
  ::close(child.stdout_fd);
  ::close(child.stderr_fd);
  std::optional<int> status;
  std::thread owner([&] {
    while (!status) {
      Result<std::optional<int>> polled = poll_child_exit(child);
      if (!polled) return;
      status = *polled;
      std::this_thread::sleep_for(20ms);
    }
  });
  std::this_thread::sleep_for(100ms);
  const auto start = std::chrono::steady_clock::now();
  stop_process_tree(child.cell, StopOptions{300ms});
  owner.join();
  EXPECT_GE(testing::elapsed_since(start), 300ms);
  // The shell outlived SIGTERM; it ended once its tree was killed, and its owner reaped it.
  ASSERT_TRUE(status.has_value());
  EXPECT_FALSE(exited_successfully(*status));
  EXPECT_EQ(child.cell->load(), 0u);
}

TEST(ListDescendants, EmptyWhenPsCannotRun) {
  PrivateTmpdir tmp;
  std::vector<int32_t> found;
  {
    testing::ScopedEnv no_ps("PATH", tmp.path().string());
    found = list_descendants(1);
  }
  EXPECT_TRUE(found.empty());
}

}  // namespace
}  // namespace qorm
