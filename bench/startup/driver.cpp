// Start-up benchmark: milliseconds from exec to the splash page's first paint, to the main
// window's first script, and to the main window shown with its first screen after the page's
// ready notice, with the shell's resident memory then; each against the least GTK + WebKitGTK
// program that shows one page from a custom scheme (its first script and its first paint);
// prints the figures and their ratios. A probe that reports nothing stops it with an error.
//
//   bench_startup [rounds]      (default 10; runs on its own Xvfb display)
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "probe.hpp"
#include "window/x_display.hpp"

extern char** environ;

namespace {

// One report line of a probe: milliseconds since exec and resident KiB then.
struct Figure {
  double ms = -1;
  long kib = -1;
};

// The reports of one run, by name ("first-script", "first-paint", "splash-paint", "main-shown").
using Sample = std::map<std::string, Figure>;

Sample run_once(const std::string& program, const std::string& display) {
  char pattern[] = "/tmp/qorm-bench-startup-XXXXXX";
  std::filesystem::path home = mkdtemp(pattern);
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    if (entry.starts_with("DISPLAY=") || entry.starts_with("WAYLAND_DISPLAY=") ||
        entry.starts_with("HOME=") || entry.starts_with("XDG_CONFIG_HOME=") ||
        entry.starts_with("QORM_ROOT=") || entry.starts_with("QORM_BINARY="))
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
  // No checkout anywhere it looks: the real page's first screen is the setup choice.
  posix_spawn_file_actions_addchdir_np(&actions, home.c_str());
  char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
  pid_t pid = -1;
  int failed = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  Sample sample;
  if (failed == 0) {
    // A probe gets a minute; one that has not finished by then reports what it has.
    std::string text;
    char buffer[256];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd ready{out[0], POLLIN, 0};
      if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) <= 0) break;
      const ssize_t n = read(out[0], buffer, sizeof buffer);
      if (n <= 0) break;
      text.append(buffer, static_cast<size_t>(n));
    }
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
      char name[32];
      Figure figure;
      if (std::sscanf(line.c_str(), "%31s %lf %ld", name, &figure.ms, &figure.kib) == 3 &&
          figure.ms >= 0) {
        sample[name] = figure;
      }
    }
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
  const struct {
    std::string program;
    std::vector<std::string> reports;
  } probes[] = {
      {(here / "bench_startup_qorm").string(), {"first-script"}},
      {(here / "bench_startup_qorm_shown").string(), {"splash-paint", "main-shown"}},
      {(here / "bench_startup_minimal").string(), {"first-script", "first-paint"}},
  };

  // A private X server for the whole benchmark, stopped when main returns.
  const qorm::test::PrivateDisplay private_display;
  const std::string& display = private_display.name();
  if (!private_display.ok()) {
    std::fprintf(stderr, "bench_startup: Xvfb could not start\n");
    return 1;
  }
  // One unmeasured run of each warms the file cache for all alike.
  for (const auto& probe : probes) run_once(probe.program, display);

  // Per probe and report: the times and the resident sizes of every round.
  std::map<std::string, std::vector<double>> ms, kib;
  for (int i = 0; i < rounds; ++i) {
    for (const auto& probe : probes) {
      Sample sample = run_once(probe.program, display);
      for (const std::string& report : probe.reports) {
        const auto found = sample.find(report);
        if (found == sample.end()) {
          std::fprintf(stderr, "bench_startup: %s reported no %s\n", probe.program.c_str(),
                       report.c_str());
          return 1;
        }
        const std::string key = probe.program + " " + report;
        ms[key].push_back(found->second.ms);
        kib[key].push_back(static_cast<double>(found->second.kib));
      }
    }
  }
  const auto time_of = [&](int probe, const char* report) {
    return median(ms[probes[probe].program + " " + report]);
  };
  const auto memory_of = [&](int probe, const char* report) {
    return median(kib[probes[probe].program + " " + report]);
  };

  const double script = time_of(0, "first-script"), least_script = time_of(2, "first-script");
  const double splash = time_of(1, "splash-paint"), shown = time_of(1, "main-shown");
  const double least_paint = time_of(2, "first-paint");
  std::printf("Start-up, median of %d runs each, against the least GTK + WebKitGTK page\n", rounds);
  std::printf(
      "  %-44s %9.1f ms   least page's first paint  %9.1f ms   ratio %5.2fx (aim <= 1.20x)\n",
      "splash page's first paint", splash, least_paint, splash / least_paint);
  std::printf(
      "  %-44s %9.1f ms   least page's first script %9.1f ms   ratio %5.2fx (aim <= 1.20x)\n",
      "main window's first script", script, least_script, script / least_script);
  std::printf(
      "  %-44s %9.1f ms   least page's first paint  %9.1f ms   ratio %5.2fx (aim <= 2.00x)\n",
      "main window shown with its first screen", shown, least_paint, shown / least_paint);
  std::printf(
      "  %-44s %9.0f KiB  least page                %9.0f KiB  ratio %5.2fx (aim <= 1.20x)\n",
      "resident at the main window's first script", memory_of(0, "first-script"),
      memory_of(2, "first-script"), memory_of(0, "first-script") / memory_of(2, "first-script"));
  return 0;
}
