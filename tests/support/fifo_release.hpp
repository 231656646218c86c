// A writer that comes to a named pipe only if a reader still waits in open() seconds later, so
// that code which should never block on a pipe fails its test instead of hanging it.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

namespace qorm::testing {

class FifoRelease {
 public:
  explicit FifoRelease(std::filesystem::path fifo)
      : thread_([this, fifo = std::move(fifo)] {
          const auto start = std::chrono::steady_clock::now();
          while (!stop_) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (std::chrono::steady_clock::now() - start < std::chrono::seconds(3)) continue;
            // Succeeds only while a reader has the pipe open or waits to.
            const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) {
              released_ = true;
              ::close(fd);
            }
          }
        }) {}
  ~FifoRelease() { stop(); }
  FifoRelease(const FifoRelease&) = delete;
  FifoRelease& operator=(const FifoRelease&) = delete;

  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }

  // Whether a reader was found waiting and had to be let go.
  bool released() const { return released_; }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<bool> released_{false};
  std::thread thread_;
};

}  // namespace qorm::testing
