// The real command layer through qorm-test-driver: answers for a checkout, unknown commands,
// malformed requests and the single-instance lock across processes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "exit_status.hpp"
#include "support/temp_folder.hpp"

extern char** environ;

namespace qorm {
namespace {

namespace fs = std::filesystem;

using testing::read_text;
using testing::write_text;

// What one driver process left behind: its wait status, all of stdout and stderr, and the answers
// parsed from stdout.
struct DriverRun {
  int status = -1;
  std::string out;
  std::string err;
  // Answers by id (as compact JSON text of the id).
  std::map<std::string, Json> answers;
};

class Driver : public ::testing::Test {
 protected:
  // Builds a minimal checkout with a Makefile, Qorm.cpp, an include folder and three executables
  // in build/bin. With all three present the driver reports it as compiled;
  // ReportsAPartlyBuiltCheckout removes one.
  void SetUp() override {
    checkout = temp / "checkout";
    fs::create_directories(checkout / "include");
    fs::create_directories(checkout / "build" / "bin");
    write_text(checkout / "Makefile", "all:\n");
    write_text(checkout / "Qorm.cpp", "int main() {}\n");
    for (const char* name : {"qorm", "traffic_gen_multiseq.x", "ptr_chase"}) {
      write_text(checkout / "build" / "bin" / name, "#!/bin/sh\n");
      fs::permissions(checkout / "build" / "bin" / name, fs::perms(0755));
    }
    fs::create_directories(temp / "home");
    environment = {"HOME=" + (temp / "home").string(),
                   "XDG_CONFIG_HOME=" + (temp / "config").string(),
                   "QORM_ROOT=" + checkout.string(), "LANG=C.UTF-8"};
    // PATH is passed through from the test's own environment only when it is set.
    if (const char* path = std::getenv("PATH")) environment.push_back(std::string("PATH=") + path);
  }

  // Starts the driver with `stdin_fd` as its input and its output in files; returns its id.
  pid_t spawn(int stdin_fd, const std::string& name) {
    // Standard input is duplicated from stdin_fd. stdout and stderr go to name.out and name.err
    // under temp, created or truncated with mode 0600.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, stdin_fd, 0);
    posix_spawn_file_actions_addopen(&actions, 1, (temp / (name + ".out")).c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, (temp / (name + ".err")).c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char*> envp;
    // envp points into the strings of environment, a member that outlives the spawn.
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>(QORM_TEST_DRIVER), nullptr};
    pid_t pid = -1;
    int failed = posix_spawn(&pid, QORM_TEST_DRIVER, &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(failed, 0);
    return pid;
  }

  DriverRun finish(pid_t pid, const std::string& name) {
    DriverRun run;
    // The driver answers within seconds; a hang shows up as the test's own time limit.
    EXPECT_EQ(::waitpid(pid, &run.status, 0), pid);
    run.out = read_text(temp / (name + ".out"));
    run.err = read_text(temp / (name + ".err"));
    std::istringstream lines(run.out);
    // Every stdout line must be a JSON object. Lines without an id, such as shell messages, are
    // skipped. Keys are the compact JSON of the id, so the number 1 becomes "1" and the string id
    // "three" becomes "\"three\"".
    for (std::string line; std::getline(lines, line);) {
      auto value = parse_json(line);
      EXPECT_TRUE(value && value->is_object()) << line;
      if (!value || !value->contains("id")) continue;
      std::string id = json_compact((*value)["id"]);
      // A request answered twice is a failure.
      EXPECT_FALSE(run.answers.contains(id)) << "answered twice: " << line;
      run.answers[id] = *value;
    }
    return run;
  }

  DriverRun run_driver(const std::string& input, const std::string& name = "driver") {
    fs::path input_file = temp / (name + ".in");
    write_text(input_file, input);
    // O_CLOEXEC applies only to this descriptor. dup2 onto 0 in the child gives a descriptor
    // without it, and the parent closes its own copy after the spawn.
    int fd = ::open(input_file.c_str(), O_RDONLY | O_CLOEXEC);
    pid_t pid = spawn(fd, name);
    ::close(fd);
    return finish(pid, name);
  }

  testing::TempFolder folder;
  const fs::path temp = folder.path();
  fs::path checkout;
  std::vector<std::string> environment;
};

std::string answer_text(const Json& answer) {
  return json_compact(answer);
}

TEST_F(Driver, AnswersInstallationAndEnvironmentForABuiltCheckout) {
  // The empty line gets no answer, so six lines yield five answers.
  auto run = run_driver(
      "{\"id\":1,\"cmd\":\"installation_check\",\"args\":{}}\n"
      "{\"id\":2,\"cmd\":\"environment\"}\n"
      "\n"
      "{\"id\":\"three\",\"cmd\":\"bogus\",\"args\":{}}\n"
      "{\"id\":4,\"cmd\":\"frontend_ready\",\"args\":{}}\n"
      "{\"id\":5,\"cmd\":\"start_run\",\"args\":{\"mode\":\"quick\"}}\n");
  EXPECT_EQ(testing::how_it_ended(run.status), "exit 0") << run.err;
  ASSERT_EQ(run.answers.size(), 5u) << run.out << run.err;
  std::string root = checkout.string();
  EXPECT_EQ(answer_text(run.answers["1"]), R"({"id":1,"ok":true,"value":{"ok":true,"root":)" +
                                               json_string(root) + R"(,"qormCompiled":true}})");
  EXPECT_EQ(answer_text(run.answers["2"]), R"({"id":2,"ok":true,"value":{"projectRoot":)" +
                                               json_string(root) + R"(,"qormBinary":)" +
                                               json_string(root + "/build/bin/qorm") +
                                               R"(,"qormAvailable":true,"qormCompiled":true}})");
  EXPECT_EQ(answer_text(run.answers["\"three\""]),
            R"({"id":"three","ok":false,"error":"Command bogus not found"})");
  EXPECT_EQ(answer_text(run.answers["4"]), R"({"id":4,"ok":true,"value":null})");
  // start_run is refused because its args lack livePlot.
  EXPECT_EQ(answer_text(run.answers["5"]),
            R"({"id":5,"ok":false,"error":"command start_run missing required key livePlot"})");
  // frontend_ready reached the shell.
  EXPECT_NE(run.out.find(R"({"shell":"reveal_main_window"})"), std::string::npos);
  // Start-up made the configuration folder and its lock file.
  EXPECT_TRUE(fs::is_regular_file(temp / "config" / "org.qorm.Gui" / "qorm-gui.lock"));
}

TEST_F(Driver, ReportsAPartlyBuiltCheckout) {
  fs::remove(checkout / "build" / "bin" / "ptr_chase");
  auto run = run_driver(
      "{\"id\":1,\"cmd\":\"installation_check\",\"args\":{}}\n"
      "{\"id\":2,\"cmd\":\"environment\",\"args\":{}}\n");
  EXPECT_EQ(testing::how_it_ended(run.status), "exit 0") << run.err;
  ASSERT_EQ(run.answers.size(), 2u) << run.out << run.err;
  EXPECT_EQ(run.answers["1"]["value"]["ok"], true);
  EXPECT_EQ(run.answers["1"]["value"]["qormCompiled"], false);
  EXPECT_EQ(run.answers["2"]["value"]["qormAvailable"], true);
  EXPECT_EQ(run.answers["2"]["value"]["qormCompiled"], false);
}

TEST_F(Driver, AnswersAMalformedRequestAndGoesOn) {
  auto run = run_driver(
      "not json\n"
      "{\"id\":7}\n"
      "{\"id\":8,\"cmd\":\"installation_check\"}\n");
  EXPECT_EQ(testing::how_it_ended(run.status), "exit 0");
  ASSERT_EQ(run.answers.size(), 3u) << run.out;
  // "not json" has no readable id, so it is answered with id null and stored under "null".
  EXPECT_EQ(run.answers["null"]["ok"], false);
  EXPECT_EQ(run.answers["7"]["ok"], false);
  EXPECT_EQ(run.answers["8"]["ok"], true);
}

// A request nested 100,000 levels deep is one malformed request; the driver answers it and
// goes on rather than running out of stack.
TEST_F(Driver, ADeeplyNestedRequestIsMalformed) {
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  auto run = run_driver("{\"id\":1,\"cmd\":\"installation_check\",\"args\":" + deep + "}\n" +
                        "{\"id\":2,\"cmd\":\"installation_check\"}\n");
  EXPECT_EQ(testing::how_it_ended(run.status), "exit 0") << run.err;
  ASSERT_EQ(run.answers.size(), 2u) << run.err;
  // The nested request is answered with id null, so its id was not taken from it.
  EXPECT_EQ(run.answers["null"]["error"],
            "The request is not a JSON object with a command name in \"cmd\".");
  EXPECT_EQ(run.answers["2"]["ok"], true);
}

TEST_F(Driver, ASecondDriverIsRefusedWhileTheFirstRuns) {
  int input[2];
  // The first driver reads from a pipe that stays open, so it keeps running while the second one
  // starts.
  ASSERT_EQ(::pipe2(input, O_CLOEXEC), 0);
  pid_t first = spawn(input[0], "first");
  ::close(input[0]);
  // Once the first has answered a call, it holds the lock.
  std::string request = "{\"id\":1,\"cmd\":\"installation_check\"}\n";
  ASSERT_EQ(::write(input[1], request.data(), request.size()), ssize_t(request.size()));
  // Waits up to 500 × 10 ms, five seconds, for the first driver's answer.
  for (int i = 0; i < 500 && read_text(temp / "first.out").find("\"id\":1") == std::string::npos;
       ++i) {
    ::usleep(10000);
  }
  ASSERT_NE(read_text(temp / "first.out").find("\"id\":1"), std::string::npos);

  // The second driver uses the same configuration folder and fails in its setup hook with nothing
  // on stdout.
  auto second = run_driver("{\"id\":1,\"cmd\":\"installation_check\"}\n", "second");
  ASSERT_TRUE(WIFEXITED(second.status));
  EXPECT_NE(WEXITSTATUS(second.status), 0);
  EXPECT_EQ(second.err,
            "Failed to setup app: error encountered during setup hook: Qorm is already open. Use "
            "the existing window.\n");
  EXPECT_EQ(second.out, "");

  ::close(input[1]);
  auto first_run = finish(first, "first");
  EXPECT_EQ(testing::how_it_ended(first_run.status), "exit 0");
  EXPECT_EQ(first_run.answers.size(), 1u);
}

}  // namespace
}  // namespace qorm
