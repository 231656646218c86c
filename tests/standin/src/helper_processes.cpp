// Processes the stand-in leaves around it: the detached traffic generator and the output holder.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "standin.hpp"

namespace standin {

namespace {

std::string temporary_folder() {
  const char* folder = std::getenv("TMPDIR");
  return folder != nullptr && *folder != '\0' ? folder : "/tmp";
}

void redirect_standard_streams_to_null() {
  int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null < 0) ::_exit(127);
  ::dup2(null, 0);
  ::dup2(null, 1);
  ::dup2(null, 2);
}

}  // namespace

void sleep_ms(long long ms) {
  if (ms <= 0) return;
  struct timespec left {
    static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L
  };
  while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

[[noreturn]] void hang_until_stopped() {
  std::fflush(stdout);
  std::fflush(stderr);
  for (;;) ::pause();
}

// Like the real generator it is detached (a grandchild re-parented away from us) and leads a
// process group of its own in our session, so only its process-id file leads a stopper to it.
TrafficGenerator start_traffic_generator(const Invocation& invocation) {
  TrafficGenerator generator;
  std::string path =
      invocation.program.substr(0, invocation.program.rfind('/') + 1) + "traffic_gen_multiseq.x";
  if (::access(path.c_str(), X_OK) != 0) {
    std::fprintf(stderr, "qorm: traffic generator %s is missing\n", path.c_str());
    return generator;
  }
  std::string starter = "--starter=" + std::to_string(::getpid());
  std::string linger = "--linger=" + std::to_string(invocation.knobs.traffic_gen_linger);
  std::string lifetime = "--lifetime=" + std::to_string(invocation.knobs.traffic_gen_lifetime);

  int channel[2];
  if (::pipe2(channel, O_CLOEXEC) != 0) return generator;
  std::fflush(stdout);
  std::fflush(stderr);
  pid_t middle = ::fork();
  if (middle == 0) {
    pid_t worker = ::fork();
    if (worker == 0) {
      ::setpgid(0, 0);
      ::signal(SIGTERM, SIG_DFL);
      redirect_standard_streams_to_null();
      char* argv[] = {path.data(), starter.data(), linger.data(), lifetime.data(), nullptr};
      ::execv(path.c_str(), argv);
      ::_exit(127);
    }
    // Both sides set the group, so it is in place before anyone learns the id.
    if (worker > 0) ::setpgid(worker, worker);
    ssize_t sent = ::write(channel[1], &worker, sizeof worker);
    ::_exit(sent == sizeof worker ? 0 : 1);
  }
  ::close(channel[1]);
  pid_t worker = 0;
  if (middle > 0) {
    ssize_t got = ::read(channel[0], &worker, sizeof worker);
    if (got != sizeof worker) worker = 0;
    ::waitpid(middle, nullptr, 0);
  }
  ::close(channel[0]);
  if (worker <= 0) return generator;

  generator.pid = worker;
  generator.pid_file = temporary_folder() + "/traffic_gen_pid_" + std::to_string(::getpid()) + "_" +
                       std::to_string(worker) + ".tmp";
  if (!write_via_temporary(generator.pid_file, std::to_string(worker) + "\n")) {
    std::fprintf(stderr, "qorm: could not record the traffic generator in %s\n",
                 generator.pid_file.c_str());
    generator.pid_file.clear();
  }
  log_line(invocation.root, "{\"event\":\"traffic-gen\",\"pid\":" + std::to_string(worker) +
                                ",\"pidFile\":" + json_string(generator.pid_file) + "}");
  return generator;
}

void stop_traffic_generator(TrafficGenerator& generator) {
  if (generator.pid > 0) {
    ::kill(-generator.pid, SIGKILL);
    ::kill(generator.pid, SIGKILL);
  }
  if (!generator.pid_file.empty()) ::unlink(generator.pid_file.c_str());
  generator = TrafficGenerator{};
}

// A child in our own process group that keeps our standard output and error open after we end.
void start_output_holder(const Invocation& invocation) {
  std::fflush(stdout);
  std::fflush(stderr);
  pid_t holder = ::fork();
  if (holder == 0) {
    sleep_ms(invocation.knobs.hold_output * 1000);
    ::_exit(0);
  }
  if (holder > 0) {
    log_line(invocation.root, "{\"event\":\"holder\",\"pid\":" + std::to_string(holder) + "}");
  }
}

}  // namespace standin
