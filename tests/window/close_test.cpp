// Close protection of the real program in a real window, with a test page for its user
// interface and the stand-in benchmark: a close during a run asks the page, whose
// close_application stops the run in order; a quit signal does the same without the page; a
// close while idle simply ends the program.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "standin/standin_fixture.hpp"
#include "support/stopped_run.hpp"
#include "support/temp_folder.hpp"
#include "x_close_request.hpp"
#include "x_display.hpp"

extern char** environ;

namespace qorm {
namespace {

#ifdef QORM_CLOSE_PAGE_PROGRAM

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* main_title = "Qorm Benchmark";

// The program with its test page, started with a home, a temporary folder and a checkout of
// its own; killed at the end if it is still there.
class Program {
 public:
  Program(const fs::path& home, const std::optional<fs::path>& checkout) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      std::string entry = *e;
      bool dropped = false;
      for (const char* drop : {"WAYLAND_DISPLAY=", "HOME=", "XDG_CONFIG_HOME=", "QORM_ROOT=",
                               "QORM_BINARY=", "TMPDIR="})
        dropped = dropped || entry.starts_with(drop);
      if (!dropped) env.push_back(entry);
    }
    env.push_back("HOME=" + home.string());
    env.push_back("XDG_CONFIG_HOME=" + (home / ".config").string());
    // The traffic generators' process-id files stay in the test's own folder.
    env.push_back("TMPDIR=" + standin::pid_file_folder().string());
    if (checkout) env.push_back("QORM_ROOT=" + checkout->string());
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    error_file_ = home / "program.stderr";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, error_file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    char* argv[] = {const_cast<char*>(QORM_CLOSE_PAGE_PROGRAM), nullptr};
    if (posix_spawn(&pid_, QORM_CLOSE_PAGE_PROGRAM, &actions, nullptr, argv, envp.data()) != 0)
      pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Program() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  pid_t pid() const { return pid_; }
  std::string standard_error() const { return testing::read_text(error_file_); }

  // The exit status once the program has ended; -1 when it is still running after `limit`, and
  // 128 plus the signal when a signal ended it.
  int wait(std::chrono::milliseconds limit) {
    int status = 0;
    if (!test::wait_for([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, limit)) return -1;
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  pid_t pid_ = -1;
  fs::path error_file_;
};

class Close : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(display.ok());
    auto made = standin::Checkout::create(standin::Build::cached);
    ASSERT_TRUE(made.ok()) << made.error();
    checkout.emplace(std::move(*made));
    // Long enough that the run is still measuring when the test closes the program.
    checkout->set_knobs("point_ms=3000\n");
  }
  void TearDown() override {
    if (checkout) checkout->kill_leftovers();
  }

  // The id of the measuring benchmark process once the run has one and the main window shows.
  std::optional<long> wait_for_measuring_run(Program& program) {
    std::optional<long> measuring;
    bool going = test::wait_for(
        [&] {
          for (const auto& invocation : checkout->invocations()) {
            for (const auto& arg : invocation.args) {
              if (arg.starts_with("--folder=") && standin::process_running(invocation.pid))
                measuring = invocation.pid;
            }
          }
          return measuring && test::viewable_window(main_title).has_value();
        },
        60s);
    if (!going) ADD_FAILURE() << "no measuring run: " << program.standard_error();
    return going ? measuring : std::nullopt;
  }

  fs::path run_folder() const {
    for (const auto& entry : fs::directory_iterator(checkout->root())) {
      if (entry.path().filename().string().starts_with("measuring_gui_full_")) return entry.path();
    }
    return {};
  }

  // The run was stopped in order: its record says "cancelled", its measurements are still
  // there, and neither the benchmark nor a traffic generator runs on.
  void expect_run_stopped_in_order() { testing::expect_stopped_in_order(*checkout, run_folder()); }

  test::PrivateDisplay display;
  testing::TempFolder home;
  std::optional<standin::Checkout> checkout;
};

TEST_F(Close, AClosingDuringARunAsksThePageWhichStopsTheRunAndEndsTheProgram) {
  Program program(home.path(), checkout->root());
  ASSERT_GT(program.pid(), 0);
  const auto measuring = wait_for_measuring_run(program);
  ASSERT_TRUE(measuring.has_value());
  const auto window = test::viewable_window(main_title);
  ASSERT_TRUE(window.has_value());

  ASSERT_TRUE(test::send_close_request(window->id));
  // The page waits two seconds before it answers: meanwhile the window stays and the run
  // goes on untouched.
  std::this_thread::sleep_for(800ms);
  EXPECT_TRUE(test::viewable_window(main_title).has_value());
  EXPECT_TRUE(standin::process_running(*measuring));
  EXPECT_EQ(program.wait(0ms), -1);

  EXPECT_EQ(program.wait(40s), 0) << program.standard_error();
  expect_run_stopped_in_order();
}

// A logout, a Ctrl+C in the terminal, a kill: each stops the run in order before the end.
class QuitSignal : public Close, public ::testing::WithParamInterface<int> {};

TEST_P(QuitSignal, DuringARunStopsItInOrderAndEndsTheProgramWithSuccess) {
  Program program(home.path(), checkout->root());
  ASSERT_GT(program.pid(), 0);
  ASSERT_TRUE(wait_for_measuring_run(program).has_value());
  ASSERT_EQ(kill(program.pid(), GetParam()), 0);
  EXPECT_EQ(program.wait(40s), 0) << program.standard_error();
  expect_run_stopped_in_order();
}

INSTANTIATE_TEST_SUITE_P(Signals, QuitSignal, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

TEST_F(Close, AClosingWhileIdleEndsTheProgramAtOnce) {
  // Without a checkout the page's start is refused: nothing runs.
  Program program(home.path(), std::nullopt);
  ASSERT_GT(program.pid(), 0);
  ASSERT_TRUE(test::wait_for([] { return test::viewable_window(main_title).has_value(); }, 30s))
      << program.standard_error();
  std::this_thread::sleep_for(300ms);  // the page's start has been refused by now
  ASSERT_TRUE(test::send_close_request(test::viewable_window(main_title)->id));
  EXPECT_EQ(program.wait(15s), 0) << program.standard_error();
}

#endif  // QORM_CLOSE_PAGE_PROGRAM

}  // namespace
}  // namespace qorm
