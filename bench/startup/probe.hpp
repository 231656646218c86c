// What both start-up probes report when their page's first script reaches the shell: the time
// since the driver started them, and the process's resident memory.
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

// Prints "first-script <ms> <kib>" and ends the process at once.
[[noreturn]] inline void report_first_script() {
  const char* start = std::getenv("QORM_BENCH_START_NS");
  double ms = start ? (monotonic_ns() - std::atoll(start)) / 1e6 : -1;
  std::printf("first-script %.3f %ld\n", ms, resident_kib());
  std::fflush(stdout);
  std::_Exit(0);
}

}  // namespace qorm::bench
