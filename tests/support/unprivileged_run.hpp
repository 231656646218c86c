// Running a program as an unprivileged user for tests of code that behaves differently as root:
// through setpriv (user and group 65534, no supplementary groups) when the test runs as root,
// else as the test's own user.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace qorm::testing {

inline constexpr unsigned unprivileged_id = 65534;

// What such a run left: its wait status and its standard output.
struct UnprivilegedRun {
  int status = -1;
  std::string out;
};

// Runs `argv` in `working_folder` with exactly `environment`, standard input on the null device
// and standard error shared with the test. Files the program needs must be readable (and
// folders it writes to writable) by user 65534.
inline UnprivilegedRun run_unprivileged(const std::vector<std::string>& argv,
                                        const std::vector<std::string>& environment,
                                        const std::filesystem::path& working_folder) {
  std::vector<std::string> words;
  if (::geteuid() == 0) {
    const std::string id = std::to_string(unprivileged_id);
    words = {"setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups", "--"};
  }
  words.insert(words.end(), argv.begin(), argv.end());
  std::vector<char*> args;
  for (auto& word : words) args.push_back(word.data());
  args.push_back(nullptr);
  std::vector<std::string> env_storage = environment;
  std::vector<char*> envp;
  for (auto& entry : env_storage) envp.push_back(entry.data());
  envp.push_back(nullptr);

  UnprivilegedRun run;
  int channel[2];
  if (::pipe2(channel, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe failed";
    return run;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, channel[1], 1);
  posix_spawn_file_actions_addchdir_np(&actions, working_folder.c_str());
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(channel[1]);
  EXPECT_EQ(spawned, 0) << "could not start " << words[0];
  char buffer[4096];
  for (ssize_t got; spawned == 0 && (got = ::read(channel[0], buffer, sizeof buffer)) != 0;) {
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) break;
    run.out.append(buffer, static_cast<size_t>(got));
  }
  ::close(channel[0]);
  if (spawned == 0) {
    while (::waitpid(pid, &run.status, 0) < 0 && errno == EINTR) {
    }
  }
  return run;
}

}  // namespace qorm::testing
