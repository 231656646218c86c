// An owned file descriptor, closed when it goes.
#pragma once

#include <unistd.h>

#include <utility>

namespace qorm {

// Sole owner of one descriptor, -1 when empty; it can be moved but not copied, so only one owner
// ever closes it.
class FileHandle {
 public:
  explicit FileHandle(int fd = -1) : fd_(fd) {}
  FileHandle(FileHandle&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FileHandle& operator=(FileHandle&& other) noexcept {
    // Without this check, self-assignment would close the descriptor and then keep it.
    if (this != &other) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~FileHandle() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;

  int get() const { return fd_; }
  // Hands the descriptor to the caller, who must close it; this handle becomes empty.
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

}  // namespace qorm
