// The program itself, as a user starts it: one instance with its lock, a second one refused,
// and no display at all.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "x_display.hpp"

// The test process's own environment; start_program copies it and edits it so the child gets a
// private home and display.
extern char** environ;

namespace qorm {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

#ifdef QORM_GUI_PROGRAM

// A temporary home for one test, removed afterwards.
struct TempHome {
  // The directory made by mkdtemp. Every home and configuration path given to the child lies
  // beneath it, so remove_all in the destructor clears everything a test wrote.
  fs::path root;
  TempHome() {
    // mkdtemp rewrites the six X characters in place, which is why the pattern is a writable array
    // rather than a string literal.
    char pattern[] = "/tmp/qorm-program-test-XXXXXX";
    root = mkdtemp(pattern);
  }
  ~TempHome() { fs::remove_all(root); }
  // This matches the XDG_CONFIG_HOME that start_program hands the child, so it is the folder where
  // the program's lock file is expected.
  fs::path config_dir() const { return root / ".config" / "org.qorm.Gui"; }
};

// Owns one spawned process. pid is -1 after a failed spawn or once wait has reaped the child; the
// destructor terminates and reaps any child still running, so an aborted test leaves no program
// behind.
struct Child {
  pid_t pid = -1;
  fs::path error_file;
  // Reads the whole file that the child's descriptor 2 was opened on; it can be read while the
  // child still runs.
  std::string standard_error() const {
    std::ifstream in(error_file);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // Waits for the exit status; -1 if it has not ended within `limit`.
  int wait(std::chrono::milliseconds limit) {
    int status = 0;
    // With WNOHANG each poll returns at once. It equals pid only when the child has ended and been
    // reaped, so status is filled exactly then.
    bool ended = test::wait_for([&] { return waitpid(pid, &status, WNOHANG) == pid; }, limit);
    if (!ended) return -1;
    // Forgetting the pid once it is reaped keeps the destructor from signalling a process id that
    // may since have been reused.
    pid = -1;
    // A normal exit gives its code and a death by signal gives 128 plus the signal, e.g. SIGTERM
    // (15) gives 143.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  ~Child() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
};

// Starts the program with a home of its own; `display` empty means no display at all.
Child start_program(const TempHome& home, const std::string& display, const char* name) {
  std::vector<std::string> env;
  // Inherited display, home and config-home entries are blanked and then skipped, so the child
  // cannot reach the runner's session or files.
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    for (const char* drop : {"DISPLAY=", "WAYLAND_DISPLAY=", "HOME=", "XDG_CONFIG_HOME="})
      if (entry.starts_with(drop)) entry.clear();
    if (!entry.empty()) env.push_back(entry);
  }
  env.push_back("HOME=" + home.root.string());
  env.push_back("XDG_CONFIG_HOME=" + (home.root / ".config").string());
  // When display is empty, neither DISPLAY nor WAYLAND_DISPLAY reaches the child; that is the
  // no-display case.
  if (!display.empty()) env.push_back("DISPLAY=" + display);
  std::vector<char*> envp;
  // envp points into the strings owned by env, so env must outlive posix_spawn.
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  Child child;
  child.error_file = home.root / (std::string(name) + ".stderr");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Descriptor 2 is opened in the child only. O_TRUNC clears whatever an earlier child with the
  // same name wrote.
  posix_spawn_file_actions_addopen(&actions, 2, child.error_file.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // Standard input comes from /dev/null, so the child never reads the runner's terminal.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  char* argv[] = {const_cast<char*>(QORM_GUI_PROGRAM), nullptr};
  // A failed spawn leaves pid at -1, which the tests' ASSERT_GT(pid, 0) catches.
  if (posix_spawn(&child.pid, QORM_GUI_PROGRAM, &actions, nullptr, argv, envp.data()) != 0)
    child.pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return child;
}

// Matches only at the start of a line, so the text may appear anywhere among several report lines.
bool has_line_starting(const std::string& text, const std::string& start) {
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);)
    if (line.starts_with(start)) return true;
  return false;
}

TEST(Program, SingleInstanceWithAnEmptyPrivateLockAndASecondStartRefused) {
  test::PrivateDisplay display;
  ASSERT_TRUE(display.ok());
  TempHome home;
  Child first = start_program(home, display.name(), "first");
  ASSERT_GT(first.pid, 0);
  ASSERT_TRUE(
      test::wait_for([] { return test::viewable_window("Qorm Benchmark").has_value(); }, 30s))
      << first.standard_error();
  auto main = test::viewable_window("Qorm Benchmark");
  EXPECT_EQ(main->width, 1120);
  EXPECT_EQ(main->height, 760);
  EXPECT_TRUE(test::wait_for([] { return test::windows_titled("Starting Qorm") == 0; }, 5s));

  // Only the permission bits are compared: the lock must be private (0600) and empty.
  struct stat lock {};
  ASSERT_EQ(stat((home.config_dir() / "qorm-gui.lock").c_str(), &lock), 0);
  EXPECT_EQ(lock.st_mode & 0777, 0600u);
  EXPECT_EQ(lock.st_size, 0);

  Child second = start_program(home, display.name(), "second");
  EXPECT_EQ(second.wait(20s), 1);
  std::string report = second.standard_error();
  EXPECT_TRUE(report.ends_with(
      "Failed to setup app: error encountered during setup hook: Qorm is already open. Use the "
      "existing window.\n"))
      << report;
  EXPECT_EQ(test::windows_titled("Qorm Benchmark"), 1);
  EXPECT_EQ(test::windows_titled("Starting Qorm"), 0);
  EXPECT_EQ(first.wait(0ms), -1);  // the first instance runs on, untouched
}

TEST(Program, ConfigurationFolderThatCannotBeMadeEndsStartUpWithAFatalReport) {
  test::PrivateDisplay display;
  ASSERT_TRUE(display.ok());
  TempHome home;
  // A regular file named .config stands where the configuration folder would be made, so creating
  // that folder fails.
  std::ofstream(home.root / ".config") << "a file where the folder should be";
  Child child = start_program(home, display.name(), "nofolder");
  ASSERT_GT(child.pid, 0);
  EXPECT_EQ(child.wait(20s), 1);
  std::string report = child.standard_error();
  EXPECT_TRUE(report.ends_with(
      "Failed to setup app: error encountered during setup hook: Not a directory (os error 20)\n"))
      << report;
  EXPECT_EQ(test::windows_titled("Starting Qorm"), 0);
  EXPECT_EQ(test::windows_titled("Qorm Benchmark"), 0);
}

TEST(Program, WithoutADisplayItFailsBeforeTouchingTheConfigurationFolder) {
  TempHome home;
  Child child = start_program(home, "", "nodisplay");
  ASSERT_GT(child.pid, 0);
  EXPECT_EQ(child.wait(20s), 1);
  std::string report = child.standard_error();
  EXPECT_TRUE(has_line_starting(report, "failed to start the Qorm GUI")) << report;
  // The program must stop before it creates anything under the home.
  EXPECT_FALSE(fs::exists(home.root / ".config")) << "the configuration folder was created";
}

#endif  // QORM_GUI_PROGRAM

}  // namespace
}  // namespace qorm
