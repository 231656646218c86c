// The clone and build workers with real children: make with the stand-in's Makefile and small
// Makefiles of the test's own, git against a bare repository made from the stand-in checkout.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <set>
#include <string>
#include <thread>

#include "paths/workspace.hpp"
#include "process/child_start.hpp"
#include "process/timed_run.hpp"
#include "run_records/recording_shell.hpp"
#include "setup/setup_child.hpp"
#include "setup/setup_workers.hpp"
#include "standin/standin_fixture.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_folder.hpp"

namespace qorm {
namespace {

namespace fs = std::filesystem;
using testing::RecordingShell;
using testing::TempFolder;

const std::set<std::string> build_labels = {"Compiling Qorm", "Preparing Qorm for this system",
                                            "Qorm is ready"};
const std::set<std::string> clone_labels = {"Connecting to the Qorm repository",
                                            "Preparing the download",
                                            "Downloading Qorm",
                                            "Preparing the checkout",
                                            "Checking the downloaded files",
                                            "Qorm is ready to compile"};

// Every progress event of `operation` uses a known label and never moves backwards.
void expect_steady_progress(const RecordingShell& shell, std::string_view operation,
                            const std::set<std::string>& labels) {
  double last = 0.0;
  for (const auto& event : shell.events_named("setup:progress")) {
    EXPECT_EQ(event.payload["operation"], std::string(operation));
    EXPECT_TRUE(labels.count(event.payload["text"].get<std::string>())) << event.payload["text"];
    const double fraction = event.payload["fraction"].get<double>();
    EXPECT_GE(fraction, last);
    last = fraction;
  }
}

// The text of the one final event, which must be "setup:failed".
std::string failure_text(const RecordingShell& shell) {
  const auto events = shell.events();
  EXPECT_FALSE(events.empty());
  if (events.empty()) return {};
  EXPECT_EQ(events.back().name, "setup:failed");
  EXPECT_TRUE(shell.events_named("setup:done").empty());
  return events.back().payload.is_string() ? events.back().payload.get<std::string>() : "";
}

class SetupWorkers : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(begin_setup(*setup).ok()); }

  // After the worker: the setup guard is free again and no child is left in the slot.
  void TearDown() override {
    EXPECT_FALSE(setup->busy.load());
    EXPECT_FALSE(run_state->setup_active.load());
    EXPECT_FALSE(setup->child.get().has_value());
  }

  void build(const fs::path& root, std::chrono::seconds limit = std::chrono::seconds(1800)) {
    BuildWorkerInput input;
    input.shell = &shell;
    input.root = root;
    input.setup = setup;
    input.limit = limit;
    build_worker(std::move(input));
  }

  // A folder whose Makefile has `all` and `install` rules with these recipes.
  fs::path makefile_folder(std::string_view all, std::string_view install = "\t@echo installed") {
    temp.write("tiny/Makefile",
               "all:\n" + std::string(all) + "\ninstall:\n" + std::string(install) + "\n");
    return temp / "tiny";
  }

  TempFolder temp;
  RecordingShell shell;
  std::shared_ptr<RunState> run_state = std::make_shared<RunState>();
  std::shared_ptr<SetupState> setup = std::make_shared<SetupState>(run_state);
};

TEST_F(SetupWorkers, BuildOfTheStandInCompilesInstallsAndIsReady) {
  auto checkout = standin::Checkout::create(standin::Build::none);
  ASSERT_TRUE(checkout.ok()) << checkout.error();
  build(checkout->root());

  const auto events = shell.events();
  ASSERT_FALSE(events.empty());
  ASSERT_EQ(events.back().name, "setup:done") << json_compact(events.back().payload);
  EXPECT_EQ(
      json_compact(events.back().payload),
      json_compact(Json{
          {"operation", "build"}, {"root", checkout->root().string()}, {"qormCompiled", true}}));
  expect_steady_progress(shell, "build", build_labels);
  const auto progress = shell.events_named("setup:progress");
  ASSERT_GE(progress.size(), 5u);
  EXPECT_DOUBLE_EQ(progress.front().payload["fraction"].get<double>(), 0.01);
  EXPECT_EQ(json_compact(progress.back().payload),
            R"({"operation":"build","text":"Qorm is ready","fraction":1.0})");
  EXPECT_TRUE(fs::is_symlink(checkout->root() / "gui" / "bin" / "qorm-gui"));
}

TEST_F(SetupWorkers, EachMakeLineMovesTheBarTowardsTheStageEndWithoutReachingIt) {
  // Forty lines: a bar that stepped by a share of the whole stage would have reached its end.
  build(makefile_folder("\t@for i in $$(seq 1 40); do echo compiling part $$i; done",
                        "\t@echo installed"));
  // The tiny folder is no checkout, so the check at the end fails; the stages ran before it.
  std::vector<double> stage_one;
  for (const auto& event : shell.events_named("setup:progress")) {
    if (event.payload["text"] == "Compiling Qorm") {
      stage_one.push_back(event.payload["fraction"].get<double>());
    }
  }
  ASSERT_EQ(stage_one.size(), 42u);
  EXPECT_DOUBLE_EQ(stage_one.front(), 0.01);
  EXPECT_DOUBLE_EQ(stage_one.back(), 0.74);
  // Each line covers 3.5 % of what is left: after k lines 0.73 x 0.965^k of the stage remains.
  for (size_t k = 1; k + 1 < stage_one.size(); ++k) {
    EXPECT_NEAR(stage_one[k], 0.74 - 0.73 * std::pow(0.965, static_cast<double>(k)), 1e-9) << k;
    EXPECT_GT(stage_one[k], stage_one[k - 1]);
    EXPECT_LT(stage_one[k], 0.74);
  }
  expect_steady_progress(shell, "build", build_labels);
  EXPECT_EQ(failure_text(shell).rfind("Qorm has not been compiled yet", 0), 0u);
}

TEST_F(SetupWorkers, FailedBuildsReportTheirLastLines) {
  const struct {
    const char* all;
    const char* install;
    const char* expected;
  } cases[] = {
      // Thirty lines then a failure, and make's own error line: only the newest 24 are told.
      // Each recipe writes to standard error, as make does, so the lines arrive in one order.
      {"\t@for i in $$(seq 1 30); do echo line $$i >&2; done; exit 1", "\t@true", nullptr},
      // The first stage passes; the text holds the second stage's lines only.
      {"\t@echo first stage fine", "\t@(echo copying helpers; echo cannot copy) >&2; exit 2",
       "Qorm could not be compiled.\n\ncopying helpers\ncannot copy"},
      // make itself killed: not a line from anyone.
      {"\t@kill -KILL $$PPID", "\t@true",
       "Qorm could not be compiled.\n\nThe compiler did not provide any more detail."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.all);
    RecordingShell fresh;
    BuildWorkerInput input{&fresh, makefile_folder(c.all, c.install), setup};
    if (!setup->busy.load()) {
      ASSERT_TRUE(begin_setup(*setup).ok());
    }
    build_worker(std::move(input));
    std::string text = failure_text(fresh);
    if (c.expected) {
      // make adds its own error line ("make: *** [Makefile:4: install] Error 2") at the end.
      EXPECT_EQ(text.rfind(c.expected, 0), 0u) << text;
      EXPECT_EQ(text.find("first stage fine"), std::string::npos) << text;
    } else {
      std::string expected = "Qorm could not be compiled.\n\n";
      for (int i = 8; i <= 30; ++i) expected += "line " + std::to_string(i) + "\n";
      EXPECT_EQ(text.rfind(expected + "make: ***", 0), 0u) << text;
      EXPECT_EQ(text.find("line 7\n"), std::string::npos) << text;
    }
  }
}

TEST_F(SetupWorkers, AFailedBuildNeverShowsTheConfiguredAddressCredentials) {
  const std::string address = "https://qorm-user:s3cret/Pa55@127.0.0.1:9/qorm/Qorm-2.0.git";
  BuildWorkerInput input{&shell,
                         makefile_folder("\t@echo \"fatal: unable to access '" + address +
                                         "/': Failed to connect\" >&2; exit 1"),
                         setup, address};
  build_worker(std::move(input));
  const std::string text = failure_text(shell);
  EXPECT_EQ(text.rfind("Qorm could not be compiled.\n\nfatal: unable to access "
                       "'https://127.0.0.1:9/qorm/Qorm-2.0.git/': Failed to connect\n",
                       0),
            0u)
      << text;
  EXPECT_EQ(text.find("Pa55"), std::string::npos) << text;
}

TEST_F(SetupWorkers, MakeMissingFromPathGivesTheStartFailure) {
  testing::ScopedEnv no_make("PATH", temp.make_folder("empty").string());
  build(makefile_folder("\t@true"));
  EXPECT_EQ(failure_text(shell),
            "Qorm could not be compiled because make could not be started: No such file or "
            "directory (os error 2)");
}

// Whether the process is gone (or a zombie) within a few seconds.
bool gone_soon(long pid) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (standin::process_running(pid)) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

long read_pid(const fs::path& file) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < end) {
    try {
      const std::string text = testing::read_text(file);
      if (!text.empty() && text.back() == '\n') return std::stol(text);
    } catch (...) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return 0;
}

// A recipe that starts a background sleeper holding the output open, records both ids, and
// hangs.
std::string hanging_recipe(const fs::path& folder) {
  return "\t@sleep 300 & echo $$! > " + (folder / "sleeper.pid").string() + "; echo $$$$ > " +
         (folder / "shell.pid").string() + "; echo hanging; sleep 300";
}

TEST_F(SetupWorkers, CancellingAHungBuildStopsItsWholeTree) {
  const fs::path root = makefile_folder(hanging_recipe(temp.path()));
  std::thread worker([&] { build(root); });
  const long sleeper = read_pid(temp / "sleeper.pid");
  const long shell_pid = read_pid(temp / "shell.pid");
  ASSERT_GT(sleeper, 0);
  ASSERT_GT(shell_pid, 0);
  // The slot names make itself, so a close can stop the tree through it.
  const auto cell = setup->child.get();
  ASSERT_TRUE(cell.has_value());
  const long make_pid = static_cast<long>((*cell)->load());
  EXPECT_GT(make_pid, 0);
  setup->cancel.store(true);
  worker.join();
  EXPECT_EQ(failure_text(shell), "Setup was cancelled. The checkout was kept.");
  for (long pid : {make_pid, shell_pid, sleeper}) EXPECT_TRUE(gone_soon(pid)) << pid;
}

// What a close does to a running setup: the cancel flag first, then the child's whole session
// ended. The session is killed at once, as the tree stop ends it, without the process listing
// before that: so the worker meets the child's end before its next look at the flag.
void stop_as_a_close_does(SetupState& setup) {
  setup.cancel.store(true);
  if (const auto cell = setup.child.get()) ::kill(-static_cast<pid_t>((*cell)->load()), SIGKILL);
}

bool is_cancellation(const std::string& text) {
  return text == setup_cancelled_text || text == setup_exit_stopped_text;
}

// The child's end can still look like a running child for a moment after its output has closed,
// and the worker then meets the flag first: a few rounds make sure the other order is met.
constexpr int close_rounds = 5;

TEST_F(SetupWorkers, ABuildStoppedByACloseIsReportedAsCancelled) {
  for (int round = 0; round < close_rounds; ++round) {
    SCOPED_TRACE(round);
    if (!setup->busy.load()) {
      ASSERT_TRUE(begin_setup(*setup).ok());
    }
    RecordingShell fresh;
    const fs::path pids = temp.make_folder("round-" + std::to_string(round));
    BuildWorkerInput input{&fresh, makefile_folder(hanging_recipe(pids)), setup};
    std::thread worker([&] { build_worker(std::move(input)); });
    const long sleeper = read_pid(pids / "sleeper.pid");
    ASSERT_GT(read_pid(pids / "shell.pid"), 0);
    stop_as_a_close_does(*setup);
    worker.join();
    const std::string text = failure_text(fresh);
    EXPECT_TRUE(is_cancellation(text)) << text;
    EXPECT_TRUE(gone_soon(sleeper));
  }
}

// A child that closes its output and goes on running is waited for until the cancel flag or the
// time limit, then stopped with its tree.
TEST_F(SetupWorkers, AChildWithoutOutputIsStoppedOnCancelOrAtTheLimit) {
  const struct {
    const char* name;
    bool cancel;
    std::chrono::seconds limit;
  } cases[] = {{"cancelled", true, std::chrono::seconds(1800)},
               {"time limit", false, std::chrono::seconds(1)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path pid_file = temp / (std::string(c.name) + ".pid");
    SetupChildJob job;
    job.command.program = "sh";
    job.command.args = {"-c", "echo closing; exec >/dev/null 2>&1; echo $$ > '" +
                                  pid_file.string() + "'; exec sleep 300"};
    job.limit = c.limit;
    job.start_failure = [](const std::string& error) { return error; };
    OutputHistory history;
    std::optional<Result<int>> outcome;
    std::thread worker([&] { outcome.emplace(run_setup_child(*setup, job, history)); });
    const long child = read_pid(pid_file);
    ASSERT_GT(child, 0);
    if (c.cancel) {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the output has ended
      setup->cancel.store(true);
    }
    worker.join();
    ASSERT_TRUE(outcome.has_value());
    ASSERT_FALSE(outcome->ok());
    EXPECT_EQ(outcome->error(), setup_exit_stopped_text);
    EXPECT_EQ(history.joined(), "closing");
    EXPECT_TRUE(gone_soon(child));
    EXPECT_FALSE(setup->child.get().has_value());
    setup->cancel.store(false);
  }
  end_setup(*setup);
}

TEST_F(SetupWorkers, AHungBuildIsStoppedAtItsTimeLimit) {
  build(makefile_folder(hanging_recipe(temp.path())), std::chrono::seconds(1));
  EXPECT_EQ(failure_text(shell),
            "Setup took too long and was stopped. Check the local tools or connection and try "
            "again.");
  EXPECT_TRUE(gone_soon(read_pid(temp / "sleeper.pid")));
}

// Runs git with `args` in `folder`; true on success.
bool git(const fs::path& folder, const std::vector<std::string>& args) {
  std::vector<std::string> words = {
      "-C", folder.string(), "-c", "user.name=Test", "-c", "user.email=test@example.invalid"};
  words.insert(words.end(), args.begin(), args.end());
  ChildCommand command;
  command.program = "git";
  command.args = words;
  auto ran = run_with_timeout(command, 120);
  return ran.ok() && exited_successfully(ran->status);
}

class CloneWorker : public SetupWorkers {
 protected:
  void clone(const std::string& address, const fs::path& destination) {
    CloneWorkerInput input;
    input.shell = &shell;
    input.address = address;
    input.destination = destination;
    input.config_dir = temp / "config";
    input.setup = setup;
    clone_worker(std::move(input));
  }
};

TEST_F(CloneWorker, ClonesTheStandInRepositoryAndRemembersIt) {
  auto checkout = standin::Checkout::create(standin::Build::none);
  ASSERT_TRUE(checkout.ok()) << checkout.error();
  ASSERT_TRUE(git(checkout->root(), {"init", "-q"}));
  ASSERT_TRUE(git(checkout->root(), {"add", "-A"}));
  ASSERT_TRUE(git(checkout->root(), {"commit", "-q", "-m", "stand-in"}));
  ASSERT_TRUE(git(temp.path(), {"clone", "-q", "--bare", "--", checkout->root().string(),
                                (temp / "Qorm-2.0.git").string()}));
  const fs::path destination = temp / "home" / "Qorm-2.0";
  fs::create_directories(destination.parent_path());
  clone("file://" + (temp / "Qorm-2.0.git").string(), destination);

  const auto events = shell.events();
  ASSERT_FALSE(events.empty());
  ASSERT_EQ(events.back().name, "setup:done") << json_compact(events.back().payload);
  EXPECT_EQ(json_compact(events.back().payload),
            json_compact(Json{
                {"operation", "clone"}, {"root", destination.string()}, {"qormCompiled", false}}));
  expect_steady_progress(shell, "clone", clone_labels);
  const auto progress = shell.events_named("setup:progress");
  ASSERT_GE(progress.size(), 3u);
  EXPECT_EQ(json_compact(progress.front().payload),
            R"({"operation":"clone","text":"Connecting to the Qorm repository","fraction":0.01})");
  EXPECT_EQ(json_compact(progress[progress.size() - 2].payload),
            R"({"operation":"clone","text":"Checking the downloaded files","fraction":0.94})");
  for (size_t i = 0; i + 2 < progress.size(); ++i) {
    EXPECT_LE(progress[i].payload["fraction"].get<double>(), 0.9);
  }
  EXPECT_TRUE(fs::exists(destination / "Qorm.cpp"));
  EXPECT_EQ(remembered_workspace_root(), std::optional<fs::path>(destination));
  EXPECT_NE(testing::read_text(temp / "config" / "settings.json").find(destination.string()),
            std::string::npos);
}

TEST_F(CloneWorker, AFailedCloneNeverShowsTheAddressCredentials) {
  for (const std::string& address :
       std::vector<std::string>{"https://qorm-user:s3cret-Pa55@127.0.0.1:1/qorm/Qorm-2.0.git",
                                "file://qorm-user:s3cret-Pa55@" + (temp / "missing.git").string(),
                                // A "/" in the password ends the authority a pattern could find.
                                "https://qorm-user:s3cret/Pa55@127.0.0.1:9/qorm/Qorm-2.0.git"}) {
    SCOPED_TRACE(address);
    RecordingShell fresh;
    if (!setup->busy.load()) {
      ASSERT_TRUE(begin_setup(*setup).ok());
    }
    CloneWorkerInput input{&fresh, address, temp / "Qorm-2.0", temp / "config", setup};
    clone_worker(std::move(input));
    const std::string text = failure_text(fresh);
    EXPECT_EQ(text.rfind("Qorm could not be downloaded. If this repository requires access, sign "
                         "in with your Git credential manager and try again.\n\n",
                         0),
              0u)
        << text;
    for (const auto& event : fresh.events()) {
      for (const char* secret : {"s3cret", "Pa55"}) {
        EXPECT_EQ(json_compact(event.payload).find(secret), std::string::npos)
            << json_compact(event.payload);
      }
    }
  }
}

TEST_F(CloneWorker, ARepositoryThatIsNoCheckoutIsRefusedAfterTheDownload) {
  const fs::path source = temp.make_folder("notes");
  testing::write_text(source / "README", "Not the benchmark.\n");
  ASSERT_TRUE(git(source, {"init", "-q"}));
  ASSERT_TRUE(git(source, {"add", "-A"}));
  ASSERT_TRUE(git(source, {"commit", "-q", "-m", "notes"}));
  const fs::path destination = temp / "home" / "Qorm-2.0";
  fs::create_directories(destination.parent_path());
  clone("file://" + source.string(), destination);
  EXPECT_EQ(failure_text(shell), "The downloaded folder is not a valid Qorm checkout.");
  EXPECT_TRUE(fs::exists(destination / "README"));  // what git wrote is kept
  EXPECT_FALSE(fs::exists(temp / "config" / "settings.json"));
}

TEST_F(CloneWorker, ACloneStoppedByACloseIsReportedAsCancelled) {
  // An ssh transport that never answers keeps git waiting.
  const fs::path slow_ssh = temp / "slow-ssh";
  testing::write_text(slow_ssh,
                      "#!/bin/sh\necho $$ > \"$SLOW_SSH_PID\"\necho connecting >&2\n"
                      "exec sleep 300\n");
  fs::permissions(slow_ssh, fs::perms(0755));
  testing::ScopedEnv ssh("GIT_SSH_COMMAND", slow_ssh.string());
  testing::ScopedEnv variant("GIT_SSH_VARIANT", "simple");
  for (int round = 0; round < close_rounds; ++round) {
    SCOPED_TRACE(round);
    if (!setup->busy.load()) {
      ASSERT_TRUE(begin_setup(*setup).ok());
    }
    const fs::path pid_file = temp / ("ssh-" + std::to_string(round) + ".pid");
    testing::ScopedEnv pid("SLOW_SSH_PID", pid_file.string());
    RecordingShell fresh;
    CloneWorkerInput input{&fresh, "ssh://qorm.invalid/Qorm-2.0.git",
                           temp / ("Qorm-" + std::to_string(round)), temp / "config", setup};
    std::thread worker([&] { clone_worker(std::move(input)); });
    const long transport = read_pid(pid_file);
    ASSERT_GT(transport, 0);
    stop_as_a_close_does(*setup);
    worker.join();
    const std::string text = failure_text(fresh);
    EXPECT_TRUE(is_cancellation(text)) << text;
    EXPECT_TRUE(gone_soon(transport));
  }
}

TEST_F(CloneWorker, GitMissingFromPathGivesTheStartFailure) {
  testing::ScopedEnv no_git("PATH", temp.make_folder("empty").string());
  clone("file:///nowhere/Qorm-2.0", temp / "Qorm-2.0");
  EXPECT_EQ(failure_text(shell),
            "Qorm could not be downloaded because Git is unavailable: No such file or directory "
            "(os error 2)");
}

}  // namespace
}  // namespace qorm
