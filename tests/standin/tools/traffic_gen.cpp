// Stand-in traffic generator: does no traffic, only lives until it is killed or left alone.
//
// It ends by itself when the benchmark that started it has been gone for --linger seconds, or
// after --lifetime seconds in all, so that a test that forgets it leaves nothing for long.
#include <signal.h>
#include <time.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

long option(int argc, char** argv, const char* name, long fallback) {
  size_t length = std::strlen(name);
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], name, length) == 0) return std::atol(argv[i] + length);
  }
  return fallback;
}

bool alive(long pid) {
  return pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
}

}  // namespace

int main(int argc, char** argv) {
  long starter = option(argc, argv, "--starter=", 0);
  long linger_ms = option(argc, argv, "--linger=", 30) * 1000;
  long lifetime_ms = option(argc, argv, "--lifetime=", 600) * 1000;
  long gone_ms = 0;
  const long step_ms = 100;
  for (long lived_ms = 0; lived_ms < lifetime_ms; lived_ms += step_ms) {
    struct timespec step {
      0, step_ms * 1000000L
    };
    ::nanosleep(&step, nullptr);
    gone_ms = alive(starter) ? 0 : gone_ms + step_ms;
    if (gone_ms >= linger_ms) return 0;
  }
  return 0;
}
