// qorm-test-driver as a child with a chosen environment, optionally as an unprivileged user:
// requests in by pipe, answers and events read back as JSON lines. Every driver test uses it.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/json.hpp"

namespace qorm::testing {

class DriverProcess {
 public:
  // Runs `argv` (the driver, or setpriv and its arguments then the driver) with exactly
  // `environment`.
  DriverProcess(const std::vector<std::string>& argv, const std::vector<std::string>& environment) {
    int input[2], output[2];
    if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0) std::abort();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], 0);
    posix_spawn_file_actions_adddup2(&actions, output[1], 1);
    std::vector<char*> args, envp;
    for (const auto& word : argv) args.push_back(const_cast<char*>(word.c_str()));
    args.push_back(nullptr);
    for (const auto& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
    if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), envp.data()) != 0) {
      std::abort();
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(input[0]);
    ::close(output[1]);
    to_driver_ = input[1];
    from_driver_ = output[0];
  }

  ~DriverProcess() {
    if (to_driver_ >= 0) ::close(to_driver_);
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(from_driver_);
  }

  DriverProcess(const DriverProcess&) = delete;
  DriverProcess& operator=(const DriverProcess&) = delete;

  void send(int id, std::string_view command, const Json& args = Json::object()) {
    Json request;
    request["id"] = id;
    request["cmd"] = std::string(command);
    request["args"] = args;
    const std::string line = json_compact(request) + "\n";
    ASSERT_EQ(::write(to_driver_, line.data(), line.size()), ssize_t(line.size()));
  }

  // A request that acts as the desktop: {"shell":"close_window","label":"main"} and the like.
  void send_shell(int id, Json request) {
    request["id"] = id;
    const std::string line = json_compact(request) + "\n";
    ASSERT_EQ(::write(to_driver_, line.data(), line.size()), ssize_t(line.size()));
  }

  // Every line read so far, in order.
  const std::vector<Json>& lines() const { return lines_; }

  // Reads until a line satisfies `wanted`; that line, or nothing after `limit`.
  template <typename Wanted>
  std::optional<Json> read_until(Wanted wanted,
                                 std::chrono::seconds limit = std::chrono::seconds(120)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      while (const auto line = next_buffered_line()) {
        if (wanted(*line)) return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd ready{from_driver_, POLLIN, 0};
      if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[4096];
      const ssize_t got = ::read(from_driver_, chunk, sizeof chunk);
      if (got <= 0) return std::nullopt;
      pending_.append(chunk, static_cast<size_t>(got));
    }
  }

  std::optional<Json> answer(int id) {
    return read_until([id](const Json& line) { return line.contains("id") && line["id"] == id; });
  }

  // The next event named one of `names` after the last one this returned, whether it was read
  // already (while waiting for an answer) or arrives later.
  std::optional<Json> event(std::initializer_list<std::string_view> names) {
    const auto named = [names](const Json& line) {
      if (!line.is_object() || !line.contains("event")) return false;
      for (auto name : names) {
        if (line["event"] == std::string(name)) return true;
      }
      return false;
    };
    for (; event_scan_ < lines_.size(); ++event_scan_) {
      if (named(lines_[event_scan_])) return lines_[event_scan_++];
    }
    auto found = read_until(named);
    event_scan_ = lines_.size();
    return found;
  }

  std::vector<Json> events_named(std::string_view name) const {
    std::vector<Json> found;
    for (const auto& line : lines_) {
      if (line.contains("event") && line["event"] == std::string(name)) found.push_back(line);
    }
    return found;
  }

  // Ends the input and waits for the driver to leave; its wait status, or -1 when it is still
  // there after `limit`.
  int finish(std::chrono::seconds limit = std::chrono::seconds(30)) {
    ::close(to_driver_);
    to_driver_ = -1;
    return wait_for_exit(limit);
  }

  // Waits for the driver to leave with its input still open; its wait status, or -1 when it
  // is still there after `limit`.
  int wait_for_exit(std::chrono::seconds limit = std::chrono::seconds(30)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    read_until([](const Json&) { return false; }, limit);
    int status = -1;
    // Its output ends a moment before the process does.
    while (::waitpid(pid_, &status, WNOHANG) != pid_) {
      if (std::chrono::steady_clock::now() >= end) return -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid_ = -1;
    return status;
  }

 private:
  std::optional<Json> next_buffered_line() {
    const auto end = pending_.find('\n');
    if (end == std::string::npos) return std::nullopt;
    auto line = parse_json(std::string_view(pending_).substr(0, end));
    pending_.erase(0, end + 1);
    EXPECT_TRUE(line.has_value());
    if (!line) return Json();
    lines_.push_back(*line);
    return line;
  }

  pid_t pid_ = -1;
  int to_driver_ = -1;
  int from_driver_ = -1;
  std::string pending_;
  std::vector<Json> lines_;
  size_t event_scan_ = 0;
};

}  // namespace qorm::testing
