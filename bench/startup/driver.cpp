// Start-up benchmark: milliseconds from exec to the main window's first script, and the
// shell's resident memory then, for the program's desktop and for the least GTK + WebKitGTK
// program that shows one page from a custom scheme; prints both and their ratios.
//
//   bench_startup [rounds]      (default 10; runs on its own Xvfb display)
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "probe.hpp"
#include "window/x_display.hpp"

extern char** environ;

namespace {

struct Sample {
  double ms = -1;
  long kib = -1;
};

Sample run_once(const std::string& program, const std::string& display) {
  char pattern[] = "/tmp/qorm-bench-startup-XXXXXX";
  std::filesystem::path home = mkdtemp(pattern);
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    if (entry.starts_with("DISPLAY=") || entry.starts_with("WAYLAND_DISPLAY=") ||
        entry.starts_with("HOME=") || entry.starts_with("XDG_CONFIG_HOME="))
      continue;
    env.push_back(entry);
  }
  env.push_back("DISPLAY=" + display);
  env.push_back("HOME=" + home.string());
  env.push_back("XDG_CONFIG_HOME=" + (home / ".config").string());
  env.push_back("QORM_BENCH_CONFIG_DIR=" + (home / ".config" / "org.qorm.Gui").string());
  env.push_back("WEBKIT_DISABLE_DMABUF_RENDERER=1");
  env.push_back("QORM_BENCH_START_NS=" + std::to_string(qorm::bench::monotonic_ns()));
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  int out[2];
  if (pipe(out) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
  pid_t pid = -1;
  int failed = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  Sample sample;
  if (failed == 0) {
    std::string text;
    char buffer[256];
    ssize_t n;
    while ((n = read(out[0], buffer, sizeof buffer)) > 0) text.append(buffer, n);
    std::sscanf(text.c_str(), "first-script %lf %ld", &sample.ms, &sample.kib);
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  close(out[0]);
  std::filesystem::remove_all(home);
  return sample;
}

double median(std::vector<double> values) {
  if (values.empty()) return -1;
  std::sort(values.begin(), values.end());
  size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  std::filesystem::path here = std::filesystem::canonical("/proc/self/exe").parent_path();
  std::string qorm = (here / "bench_startup_qorm").string();
  std::string minimal = (here / "bench_startup_minimal").string();

  // A private X server for the whole benchmark, stopped when main returns.
  const qorm::test::PrivateDisplay private_display;
  const std::string& display = private_display.name();
  if (!private_display.ok()) {
    std::fprintf(stderr, "bench_startup: Xvfb could not start\n");
    return 1;
  }
  // One unmeasured run of each warms the file cache for both alike.
  run_once(qorm, display);
  run_once(minimal, display);

  std::vector<double> qorm_ms, qorm_kib, minimal_ms, minimal_kib;
  for (int i = 0; i < rounds; ++i) {
    for (bool is_qorm : {true, false}) {
      Sample s = run_once(is_qorm ? qorm : minimal, display);
      if (s.ms < 0) {
        std::fprintf(stderr, "bench_startup: a run reported nothing\n");
        continue;
      }
      (is_qorm ? qorm_ms : minimal_ms).push_back(s.ms);
      (is_qorm ? qorm_kib : minimal_kib).push_back(static_cast<double>(s.kib));
    }
  }

  double qt = median(qorm_ms), mt = median(minimal_ms);
  double qm = median(qorm_kib), mm = median(minimal_kib);
  std::printf("Start-up to the main window's first script, median of %d runs each\n", rounds);
  std::printf("  %-34s %9.1f ms  %9.0f KiB resident\n", "Qorm desktop (splash, then main)", qt, qm);
  std::printf("  %-34s %9.1f ms  %9.0f KiB resident\n", "least GTK + WebKitGTK page", mt, mm);
  std::printf("  %-34s %9.2fx     %9.2fx\n", "ratio (aim: under 1.20x)", qt / mt, qm / mm);
  return 0;
}
