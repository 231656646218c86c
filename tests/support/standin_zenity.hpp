// A stand-in zenity for tests: a script put first on PATH that logs each call's arguments and
// answers from files the test writes, so dialogs run without a desktop.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace qorm::testing {

// Lives in `folder`: bin/zenity is the script; call-N.args holds the N-th call's arguments, each
// ended by a NUL byte, and pid-N its process id; answer-N, when present, answers that call: the
// exit status on its first line, the rest is written to standard output. A call without an answer
// file is dismissed (exit status 1). A file hold-N makes the N-th call wait until it is removed.
class StandinZenity {
 public:
  explicit StandinZenity(std::filesystem::path folder) : folder_(std::move(folder)) {
    std::filesystem::create_directories(folder_ / "bin");
    const auto script = folder_ / "bin" / "zenity";
    std::ofstream(script) << "#!/bin/sh\n"
                             "# Stand-in zenity: logs its arguments, answers from answer-N.\n"
                             "dir='"
                          << folder_.string()
                          << "'\n"
                             "n=$(($(cat \"$dir/count\" 2>/dev/null || echo 0) + 1))\n"
                             "echo \"$n\" > \"$dir/count\"\n"
                             "echo $$ > \"$dir/pid-$n\"\n"
                             "for arg in \"$@\"; do printf '%s\\0' \"$arg\"; done > "
                             "\"$dir/call-$n.args\"\n"
                             "while [ -e \"$dir/hold-$n\" ]; do sleep 0.05; done\n"
                             "[ -f \"$dir/answer-$n\" ] || exit 1\n"
                             "tail -n +2 \"$dir/answer-$n\"\n"
                             "exit \"$(head -n 1 \"$dir/answer-$n\")\"\n";
    ::chmod(script.c_str(), 0755);
  }

  std::filesystem::path bin() const { return folder_ / "bin"; }

  // Answers call `n` with `status` and `output` on standard output.
  void answer(int n, int status, std::string_view output = {}) const {
    std::ofstream(folder_ / ("answer-" + std::to_string(n))) << status << "\n" << output;
  }

  // Makes call `n` wait until release(n).
  void hold(int n) const { std::ofstream(folder_ / ("hold-" + std::to_string(n))) << ""; }
  void release(int n) const { std::filesystem::remove(folder_ / ("hold-" + std::to_string(n))); }

  // The process id of call `n`, 0 when there was none.
  long pid(int n) const {
    std::ifstream in(folder_ / ("pid-" + std::to_string(n)));
    long pid = 0;
    in >> pid;
    return pid;
  }

  // How many times zenity was run.
  int calls() const {
    std::ifstream in(folder_ / "count");
    int count = 0;
    in >> count;
    return count;
  }

  // The arguments of call `n`, empty when there was none.
  std::vector<std::string> args(int n) const {
    std::ifstream in(folder_ / ("call-" + std::to_string(n) + ".args"), std::ios::binary);
    std::vector<std::string> found;
    for (std::string arg; std::getline(in, arg, '\0');) found.push_back(arg);
    return found;
  }

 private:
  std::filesystem::path folder_;
};

}  // namespace qorm::testing
