// Starting stoppable children: session, standard streams, inherited descriptors, waiting.
#include "process/child_start.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <set>
#include <thread>

#include "common/os_error.hpp"
#include "process/output_capture.hpp"
#include "process_test_support.hpp"

namespace qorm {
namespace {

using namespace std::chrono_literals;
using testing::PrivateTmpdir;

// Lists the entries of /proc/<pid>/fd, whose names are the numbers of the descriptors the process
// holds open. The non-throwing form of directory_iterator is not used, so a process that has
// already gone makes this throw and fails the test.
std::set<std::string> open_descriptors(pid_t pid) {
  std::set<std::string> names;
  for (const auto& entry :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// Returns what a /proc fd link points at, such as "/dev/null" or "pipe:[...]". On failure
// read_symlink returns an empty path, which gives an empty string here.
std::string link_target(const std::string& path) {
  std::error_code ignored;
  return std::filesystem::read_symlink(path, ignored).string();
}

// SIGKILL ends the child at once, and reaping it releases its id; only then are the parent's two
// pipe ends closed. Callers use this last, because the checks before it need the child still
// running.
void finish(const StartedChild& child) {
  ::kill(child.pid, SIGKILL);
  ASSERT_TRUE(wait_for_child(child).ok());
  ::close(child.stdout_fd);
  ::close(child.stderr_fd);
}

TEST(StartStoppableChild, LeadsItsOwnSessionWithOnlyTheStandardStreams) {
  // A descriptor of the parent without close-on-exec must still not reach the child.
  int leaked = ::open("/dev/null", O_RDONLY);
  // Descriptors 0 to 2 are already open in the test runner, so this one lands at 3 or above,
  // outside the three streams the child may keep.
  ASSERT_GE(leaked, 3);
  // The descriptor stays open while the child starts, so any leak would show in the child's fd
  // listing.
  Result<StartedChild> child = start_stoppable_child({"sleep", {"30"}, {}, {}, {}});
  ::close(leaked);
  ASSERT_TRUE(child.ok()) << child.error();

  // A session id and a group id equal to the child's own pid show that it leads a new session and
  // a new process group.
  EXPECT_EQ(::getsid(child->pid), child->pid);
  EXPECT_EQ(::getpgid(child->pid), child->pid);
  // While the child is unreaped, the cell holds its pid as an unsigned 32-bit value.
  EXPECT_EQ(child->cell->load(), static_cast<uint32_t>(child->pid));
  const std::string fds = "/proc/" + std::to_string(child->pid) + "/fd/";
  // sleep may briefly hold a file of its own (locale data) while it starts, and the first look
  // can come before it opens one: wait until two looks 100 ms apart agree. An inherited
  // descriptor would stay for good.
  const std::set<std::string> standard{"0", "1", "2"};
  // The result of wait_until is not checked. If three seconds pass without two agreeing looks, the
  // EXPECT below reports the set it saw.
  testing::wait_until(
      [&] {
        if (open_descriptors(child->pid) != standard) return false;
        std::this_thread::sleep_for(100ms);
        return open_descriptors(child->pid) == standard;
      },
      3000ms);
  EXPECT_EQ(open_descriptors(child->pid), standard);
  // Standard input is /dev/null, so the child never waits on the test's terminal.
  EXPECT_EQ(link_target(fds + "0"), "/dev/null");
  EXPECT_TRUE(link_target(fds + "1").starts_with("pipe:"));
  EXPECT_TRUE(link_target(fds + "2").starts_with("pipe:"));
  // Different pipe targets show that stdout and stderr travel through separate pipes, so the
  // parent can read them apart.
  EXPECT_NE(link_target(fds + "1"), link_target(fds + "2"));
  // The parent's ends are close-on-exec.
  EXPECT_EQ(::fcntl(child->stdout_fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  EXPECT_EQ(::fcntl(child->stderr_fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  finish(*child);
}

TEST(StartStoppableChild, StandardInputIsAtEndOfFile) {
  Result<StartedChild> child = start_stoppable_child(
      {"sh", {"-c", "if read line; then echo got; else echo end; fi"}, {}, {}, {}});
  ASSERT_TRUE(child.ok()) << child.error();
  // read_output_tail reads to end of file and closes the descriptor, which is why this test does
  // not close the two pipe ends itself.
  EXPECT_EQ(read_output_tail(child->stdout_fd), "end\n");
  EXPECT_EQ(read_output_tail(child->stderr_fd), "");
  Result<int> status = wait_for_child(*child);
  ASSERT_TRUE(status.ok()) << status.error();
  EXPECT_TRUE(exited_successfully(*status));
}

TEST(StartStoppableChild, AppliesFolderEnvironmentAndPathSearch) {
  PrivateTmpdir tmp;
  auto bin = tmp.path() / "bin";
  std::filesystem::create_directory(bin);
  testing::write_text(bin / "qorm-probe",
                      "#!/bin/sh\necho \"$(pwd) $KEPT ${DROPPED-unset} $ADDED\"\n");
  std::filesystem::permissions(bin / "qorm-probe", std::filesystem::perms::owner_all);
  // The first PATH entry is a missing folder, so the search has to skip a failed entry before it
  // finds qorm-probe in bin.
  ChildCommand command{
      "qorm-probe",
      {},
      tmp.path(),
      {{"PATH", "/nonexistent:" + bin.string() + ":/usr/bin:/bin"}, {"ADDED", "added"}},
      {"DROPPED"}};
  // KEPT and DROPPED exist only inside this lambda, so the child can see them only if it copies
  // the environment as it starts.
  Result<StartedChild> child = [&] {
    testing::ScopedEnv kept("KEPT", "kept");
    testing::ScopedEnv dropped("DROPPED", "dropped");
    return start_stoppable_child(command);
  }();
  ASSERT_TRUE(child.ok()) << child.error();
  // "${DROPPED-unset}" prints "unset" only when the variable is absent. The output "kept unset
  // added" therefore shows that inheriting, removing and adding all took effect, and the path
  // shows the working folder was applied.
  EXPECT_EQ(read_output_tail(child->stdout_fd), tmp.path().string() + " kept unset added\n");
  ::close(child->stderr_fd);
  ASSERT_TRUE(wait_for_child(*child).ok());
}

// Each failure, whether the program is missing, the file is not executable or the working folder
// is absent, must come back as an error whose text equals os_error_text of the expected errno.
TEST(StartStoppableChild, ReportsTheSystemErrorOfAFailedStart) {
  PrivateTmpdir tmp;
  testing::write_text(tmp.path() / "not-executable", "#!/bin/sh\n");
  const struct {
    ChildCommand command;
    int error;
  } cases[] = {
      // A PATH of readable folders: an unreadable one on the caller's PATH would give EACCES.
      {{"qorm-no-such-program", {}, {}, {{"PATH", "/usr/bin:/bin"}}, {}}, ENOENT},
      {{(tmp.path() / "missing").string(), {}, {}, {}, {}}, ENOENT},
      {{(tmp.path() / "not-executable").string(), {}, {}, {}, {}}, EACCES},
      {{"sh", {"-c", "true"}, tmp.path() / "no-folder", {}, {}}, ENOENT},
  };
  for (const auto& c : cases) {
    Result<StartedChild> child = start_stoppable_child(c.command);
    // The program name is streamed into the failure message so that it says which case failed.
    ASSERT_FALSE(child.ok()) << c.command.program;
    EXPECT_EQ(child.error(), os_error_text(c.error)) << c.command.program;
  }
}

TEST(ChildWait, EmptiesTheCellWhenTheChildIsReaped) {
  Result<StartedChild> child = start_stoppable_child({"sh", {"-c", "exit 4"}, {}, {}, {}});
  ASSERT_TRUE(child.ok()) << child.error();
  ::close(child->stdout_fd);
  ::close(child->stderr_fd);
  std::optional<int> status;
  // A failed poll is turned into -1, a value rather than an empty optional, so the loop stops at
  // once instead of spinning until the timeout.
  ASSERT_TRUE(testing::wait_until([&] {
    Result<std::optional<int>> polled = poll_child_exit(*child);
    EXPECT_TRUE(polled.ok());
    status = polled.ok() ? *polled : std::optional<int>(-1);
    return status.has_value();
  }));
  EXPECT_EQ(exit_code(*status), 4);
  // Reaping through poll_child_exit empties the cell just as wait_for_child does.
  EXPECT_EQ(child->cell->load(), 0u);

  Result<StartedChild> killed = start_stoppable_child({"sleep", {"30"}, {}, {}, {}});
  ASSERT_TRUE(killed.ok()) << killed.error();
  // A poll of a running child succeeds with no status and leaves the cell holding the pid.
  Result<std::optional<int>> running = poll_child_exit(*killed);
  ASSERT_TRUE(running.ok());
  EXPECT_FALSE(running->has_value());
  EXPECT_NE(killed->cell->load(), 0u);
  ::kill(killed->pid, SIGTERM);
  Result<int> waited = wait_for_child(*killed);
  ASSERT_TRUE(waited.ok()) << waited.error();
  EXPECT_EQ(terminating_signal(*waited), SIGTERM);
  // A death by signal gives a terminating signal and no exit code.
  EXPECT_EQ(exit_code(*waited), std::nullopt);
  EXPECT_EQ(killed->cell->load(), 0u);
  ::close(killed->stdout_fd);
  ::close(killed->stderr_fd);
}

TEST(ChildWait, CellIsFullUntilTheChildIsReaped) {
  Result<StartedChild> child = start_stoppable_child({"sh", {"-c", "exit 0"}, {}, {}, {}});
  ASSERT_TRUE(child.ok()) << child.error();
  // child_has_exited reports the exit without reaping, so the child stays a zombie for the checks
  // below.
  ASSERT_TRUE(testing::wait_until([&] { return *child_has_exited(child->pid); }));
  // Exited but not reaped: the id is still reserved, so the cell still names it.
  EXPECT_EQ(testing::process_state(child->pid), 'Z');
  EXPECT_EQ(child->cell->load(), static_cast<uint32_t>(child->pid));
  ASSERT_TRUE(wait_for_child(*child).ok());
  EXPECT_EQ(child->cell->load(), 0u);
  ::close(child->stdout_fd);
  ::close(child->stderr_fd);
}

TEST(ChildWait, KillUnreapedChildStopsOnlyAChildNotYetReaped) {
  Result<StartedChild> child = start_stoppable_child({"sleep", {"30"}, {}, {}, {}});
  ASSERT_TRUE(child.ok()) << child.error();
  ::close(child->stdout_fd);
  ::close(child->stderr_fd);
  // The cell still names the child, so a signal is sent; the status confirms that it was SIGKILL.
  kill_unreaped_child(*child);
  Result<int> status = wait_for_child(*child);
  ASSERT_TRUE(status.ok()) << status.error();
  EXPECT_EQ(terminating_signal(*status), SIGKILL);
  // Reaped: the id may belong to another process by now, so nothing is sent.
  const StartedChild reaped = *child;
  reaped.cell->store(0);
  kill_unreaped_child(reaped);
  // The cell stays 0, so the call left the reaped state untouched.
  EXPECT_EQ(reaped.cell->load(), 0u);
}

}  // namespace
}  // namespace qorm
