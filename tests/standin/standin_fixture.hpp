// Test fixture for the stand-in benchmark: a built copy of its checkout in a temporary folder.
//
// A test target that includes this header needs the template's path:
//   target_compile_definitions(test_<name> PRIVATE
//                              QORM_STANDIN_TEMPLATE="${CMAKE_SOURCE_DIR}/tests/standin")
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"

#ifndef QORM_STANDIN_TEMPLATE
#error "QORM_STANDIN_TEMPLATE must name the tests/standin folder (see the comment above)"
#endif

extern char** environ;

namespace qorm::standin {

namespace fs = std::filesystem;

// One "start" line of the invocation log: what the program was asked and how it was started.
struct Invocation {
  std::vector<std::string> args;
  std::string cwd;
  std::string stdin_kind;  // "null", "pipe", "tty", "file", "socket", "closed" or "other"
  long pid = 0;
  long ppid = 0;
  long sid = 0;
  long pgid = 0;
};

// The folder that holds the traffic generators' process-id files: TMPDIR, else /tmp.
inline fs::path pid_file_folder() {
  const char* folder = std::getenv("TMPDIR");
  return folder != nullptr && *folder != '\0' ? fs::path(folder) : fs::path("/tmp");
}

// The process-id files that the benchmark process `pid` left.
inline std::vector<fs::path> pid_files_of(long pid) {
  std::vector<fs::path> found;
  std::string prefix = "traffic_gen_pid_" + std::to_string(pid) + "_";
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(pid_file_folder(), error)) {
    std::string name = entry.path().filename().string();
    if (name.rfind(prefix, 0) == 0 && name.size() > 4 && name.substr(name.size() - 4) == ".tmp") {
      found.push_back(entry.path());
    }
  }
  return found;
}

// True while the process exists and has not ended (a zombie counts as ended).
inline bool process_running(long pid) {
  if (pid <= 0) return false;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  size_t paren = text.rfind(')');
  if (paren == std::string::npos || paren + 2 >= text.size()) return false;
  char state = text[paren + 2];
  return state != 'Z' && state != 'X';
}

// Runs `make` with the arguments in `root`; the error carries make's output.
inline Status run_make(const fs::path& root, const std::vector<std::string>& args) {
  std::vector<std::string> words = {"make", "--no-print-directory", "-C", root.string()};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  int channel[2];
  if (::pipe2(channel, O_CLOEXEC) != 0) return fail("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, channel[1], 1);
  posix_spawn_file_actions_adddup2(&actions, channel[1], 2);
  pid_t pid = 0;
  int spawned = posix_spawnp(&pid, "make", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(channel[1]);
  std::string output;
  char buffer[4096];
  for (ssize_t n; spawned == 0 && (n = ::read(channel[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    output.append(buffer, static_cast<size_t>(n));
  }
  ::close(channel[0]);
  if (spawned != 0) return fail("make could not be started");
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return fail("make failed:\n" + output);
  return {};
}

// How a new checkout gets its programs.
enum class Build {
  none,    // sources only: for tests that run make themselves
  make,    // `make` and `make install` in the copy
  cached,  // the build folder of a copy built once per template content, for speed
};

// Entries of the template that a copy takes.
inline bool is_template_entry(const fs::path& path) {
  std::string name = path.filename().string();
  return name != "build" && name != "standin.log" && name[0] != '.';
}

// A fingerprint of the template's files, so a cached build never outlives a change to them.
inline std::string template_fingerprint() {
  uint64_t hash = 1469598103934665603ULL;
  auto mix = [&hash](const std::string& bytes) {
    for (unsigned char c : bytes) hash = (hash ^ c) * 1099511628211ULL;
  };
  std::vector<fs::path> files;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(QORM_STANDIN_TEMPLATE, error)) {
    if (!is_template_entry(entry.path())) continue;
    if (entry.is_regular_file()) files.push_back(entry.path());
    for (auto it = fs::recursive_directory_iterator(entry.path(), error);
         !error && it != fs::recursive_directory_iterator(); ++it) {
      if (it->is_regular_file()) files.push_back(it->path());
    }
  }
  std::sort(files.begin(), files.end());
  for (const fs::path& file : files) {
    std::ifstream in(file, std::ios::binary);
    mix(file.lexically_relative(QORM_STANDIN_TEMPLATE).string());
    mix(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
  }
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return text;
}

// Copies a build folder after the sources were copied, and gives every built file one fresh
// modification time, so make finds the copy up to date.
inline Status copy_build_folder(const fs::path& from, const fs::path& to) {
  std::error_code error;
  fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::overwrite_existing, error);
  if (error) return fail("could not copy " + from.string() + ": " + error.message());
  auto now = fs::file_time_type::clock::now();
  for (auto it = fs::recursive_directory_iterator(to, error);
       !error && it != fs::recursive_directory_iterator(); ++it) {
    fs::last_write_time(it->path(), now, error);
  }
  if (error) return fail("could not touch the copy of " + from.string() + ": " + error.message());
  return {};
}

// A copy of the stand-in checkout. Move-only; on destruction it kills the processes its
// program started that still run (found through the invocation log) and, when it made the
// temporary folder itself, removes it.
class Checkout {
 public:
  // Copies the template into a new temporary folder's "qorm" sub-folder and builds it.
  static Result<Checkout> create(Build build = Build::make) {
    std::string pattern = (pid_file_folder() / "qorm-standin-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return fail("mkdtemp failed");
    std::error_code error;
    fs::path folder = fs::canonical(pattern, error);
    if (error) return fail("could not resolve " + pattern);
    Result<Checkout> made = create_in(folder / "qorm", build);
    if (!made.ok()) {
      std::error_code ignored;
      fs::remove_all(pattern, ignored);
      return made;
    }
    made->owned_folder_ = pattern;
    return made;
  }

  // The same into `root`, which must not exist yet; `root` is left in place at the end.
  static Result<Checkout> create_in(const fs::path& root, Build build = Build::make) {
    std::error_code error;
    if (!fs::create_directories(root, error)) return fail("could not create " + root.string());
    for (const auto& entry : fs::directory_iterator(QORM_STANDIN_TEMPLATE, error)) {
      if (!is_template_entry(entry.path())) continue;
      fs::copy(entry.path(), root / entry.path().filename(), fs::copy_options::recursive, error);
      if (error) return fail("could not copy " + entry.path().string() + ": " + error.message());
    }
    if (error) return fail("could not list " + std::string(QORM_STANDIN_TEMPLATE));
    Checkout checkout(root);
    Status built;
    if (build == Build::make) {
      built = run_make(root, {});
      if (built.ok()) built = run_make(root, {"install"});
    } else if (build == Build::cached) {
      built = fill_from_cache(root);
    }
    if (!built.ok()) return built.take_error();
    return checkout;
  }

  Checkout(Checkout&& other) noexcept
      : root_(std::exchange(other.root_, {})),
        owned_folder_(std::exchange(other.owned_folder_, {})) {}
  Checkout& operator=(Checkout&&) = delete;
  ~Checkout() {
    if (root_.empty()) return;
    kill_leftovers();
    std::error_code ignored;
    if (!owned_folder_.empty()) fs::remove_all(owned_folder_, ignored);
  }

  const fs::path& root() const { return root_; }
  fs::path program() const { return root_ / "build" / "bin" / "qorm"; }
  fs::path log_path() const { return root_ / "standin.log"; }

  // Replaces the control file standin.conf with `text` (knob lines, see README.md).
  void set_knobs(std::string_view text) const { std::ofstream(root_ / "standin.conf") << text; }

  // Every line of the invocation log, in order; lines that do not parse are skipped.
  std::vector<Json> log_events() const {
    std::vector<Json> events;
    std::ifstream log(log_path());
    for (std::string line; std::getline(log, line);) {
      if (auto event = parse_json(line)) events.push_back(std::move(*event));
    }
    return events;
  }

  // The "start" lines of the invocation log, in order.
  std::vector<Invocation> invocations() const {
    std::vector<Invocation> found;
    for (const Json& event : log_events()) {
      if (event.value("event", "") != "start") continue;
      Invocation invocation;
      for (const Json& arg : event["args"]) invocation.args.push_back(arg.get<std::string>());
      invocation.cwd = event.value("cwd", "");
      invocation.stdin_kind = event.value("stdin", "");
      invocation.pid = event.value("pid", 0L);
      invocation.ppid = event.value("ppid", 0L);
      invocation.sid = event.value("sid", 0L);
      invocation.pgid = event.value("pgid", 0L);
      found.push_back(std::move(invocation));
    }
    return found;
  }

  // Process ids the log names for one kind of event: "start", "traffic-gen" or "holder".
  std::vector<long> logged_pids(std::string_view kind) const {
    std::vector<long> pids;
    for (const Json& event : log_events()) {
      if (event.value("event", "") == kind) pids.push_back(event.value("pid", 0L));
    }
    return pids;
  }

  // Kills the logged processes that still run one of this checkout's programs, and removes
  // the process-id files they left.
  void kill_leftovers() const {
    std::string prefix = (root_ / "build" / "bin").string() + "/";
    for (const char* kind : {"start", "traffic-gen", "holder"}) {
      for (long pid : logged_pids(kind)) {
        std::error_code error;
        fs::path exe = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
        if (!error && exe.string().rfind(prefix, 0) == 0) ::kill(static_cast<pid_t>(pid), SIGKILL);
        if (std::string_view(kind) == "start") {
          for (const fs::path& file : pid_files_of(pid)) fs::remove(file, error);
        }
      }
    }
  }

 private:
  explicit Checkout(fs::path root) : root_(std::move(root)) {}

  // The cache is one built copy per user and template fingerprint next to the pid files;
  // a lock file makes concurrent tests build it once and never read it half-made.
  static Status fill_from_cache(const fs::path& root) {
    std::string name =
        "qorm-standin-cache-" + std::to_string(::getuid()) + "-" + template_fingerprint();
    fs::path cache = pid_file_folder() / name;
    fs::path lock_path = pid_file_folder() / (name + ".lock");
    int lock = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock < 0 || ::flock(lock, LOCK_EX) != 0) {
      if (lock >= 0) ::close(lock);
      return fail("could not lock " + lock_path.string());
    }
    Status ready;
    std::error_code error;
    if (!fs::exists(cache / "build" / ".complete", error)) {
      fs::remove_all(cache, error);
      Result<Checkout> built = create_in(cache, Build::make);
      if (built.ok()) {
        built->root_.clear();  // the cache outlives this test: no clean-up
        std::ofstream(cache / "build" / ".complete") << "built\n";
      } else {
        ready = built.take_error();
      }
    }
    if (ready.ok()) ready = copy_build_folder(cache / "build", root / "build");
    ::close(lock);
    return ready;
  }
  fs::path root_;
  fs::path owned_folder_;
};

}  // namespace qorm::standin
