// What the start-up probes report: times since the driver started them, and the process's
// resident memory.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>

namespace qorm::bench {

inline long long monotonic_ns() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

inline long resident_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

// Milliseconds since the driver started this process (just before its exec).
inline double elapsed_ms() {
  const char* start = std::getenv("QORM_BENCH_START_NS");
  return start ? (monotonic_ns() - std::atoll(start)) / 1e6 : -1;
}

// Prints one report line, "<what> <ms> <kib>", for the driver.
inline void report(const char* what, double ms) {
  std::printf("%s %.3f %ld\n", what, ms, resident_kib());
  std::fflush(stdout);
}

// Ends the process at once, after its reports.
[[noreturn]] inline void finish() {
  std::fflush(stdout);
  std::_Exit(0);
}

// Prints "first-script <ms> <kib>" and ends the process at once.
[[noreturn]] inline void report_first_script() {
  report("first-script", elapsed_ms());
  finish();
}

}  // namespace qorm::bench
