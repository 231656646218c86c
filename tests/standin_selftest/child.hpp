// Starts the stand-in program the way the front-end does and collects what it prints.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace qorm::standin {

struct Finished {
  bool ended = false;  // false: still running at the deadline (then it was killed)
  int status = 0;      // wait status
  std::string out;
  std::string err;
  bool exited_with(int code) const {
    return ended && WIFEXITED(status) && WEXITSTATUS(status) == code;
  }
};

// A child in a session of its own, standard input from the null device, both outputs piped.
class Child {
 public:
  Child(const std::filesystem::path& program, const std::vector<std::string>& args,
        const std::filesystem::path& cwd) {
    std::vector<std::string> words = {program.string()};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    int out[2];
    int err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) std::abort();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    if (posix_spawn(&pid_, argv[0], &actions, &attributes, argv.data(), environ) != 0) pid_ = 0;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(out[1]);
    ::close(err[1]);
    out_ = out[0];
    err_ = err[0];
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    if (pid_ > 0 && !reaped_) {
      ::kill(-pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
    if (err_ >= 0) ::close(err_);
  }

  pid_t pid() const { return pid_; }

  // Reads both outputs until they close and the child ends, or until the deadline passes,
  // in which case the child's process group is killed.
  Finished finish(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    Finished result;
    auto deadline = std::chrono::steady_clock::now() + limit;
    while ((out_ >= 0 || err_ >= 0) && std::chrono::steady_clock::now() < deadline) {
      pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
      if (::poll(fds, 2, 50) < 0 && errno != EINTR) break;
      drain(out_, fds[0].revents, stdout_);
      drain(err_, fds[1].revents, stderr_);
    }
    result.out = stdout_;
    result.err = stderr_;
    if (out_ >= 0 || err_ >= 0) return result;  // outputs still open at the deadline
    // Closed outputs mean the child is ending; give it a moment even at the deadline.
    auto grace = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    result.ended = wait_until(std::max(deadline, grace), &result.status);
    return result;
  }

  // Waits for the child to end without reading its outputs to their end.
  bool wait_until(std::chrono::steady_clock::time_point deadline, int* status) {
    while (!reaped_ && std::chrono::steady_clock::now() < deadline) {
      if (::waitpid(pid_, &status_, WNOHANG) == pid_) {
        reaped_ = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    *status = status_;
    return reaped_;
  }

 private:
  static void drain(int& fd, short revents, std::string& into) {
    if (fd < 0 || revents == 0) return;
    char buffer[65536];
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      into.append(buffer, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      ::close(fd);
      fd = -1;
    }
  }

  pid_t pid_ = 0;
  int out_ = -1;
  int err_ = -1;
  bool reaped_ = false;
  int status_ = 0;
  std::string stdout_;
  std::string stderr_;
};

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

// Polls `condition` every 10 ms until it holds or `limit` passes.
template <typename Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace qorm::standin
