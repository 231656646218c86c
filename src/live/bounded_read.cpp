// Reads a measurement or settings file whole, refusing anything that is not a bounded regular file.
#include "live/bounded_read.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace qorm {

namespace {

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

std::optional<std::string> read_regular_file(const std::filesystem::path& path, size_t cap,
                                             bool follow_last_link) {
  int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  if (!follow_last_link) flags |= O_NOFOLLOW;
  int raw_fd;
  do {
    raw_fd = ::open(path.c_str(), flags);
  } while (raw_fd < 0 && errno == EINTR);
  if (raw_fd < 0) return std::nullopt;
  const FileDescriptor fd(raw_fd);

  struct stat info;
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  if (info.st_size < 0 || static_cast<unsigned long long>(info.st_size) > cap) return std::nullopt;

  // Read the size fstat gave, then probe with a small stack buffer: the benchmark may still be
  // writing, and doubling a large buffer just to see the end of the file costs more than the read.
  std::string bytes(static_cast<size_t>(info.st_size), '\0');
  size_t filled = 0;
  const auto read_some = [&](char* into, size_t room) {
    for (;;) {
      const ssize_t got = ::read(fd.get(), into, room);
      if (got >= 0 || errno != EINTR) return got;
    }
  };
  while (filled < bytes.size()) {
    const ssize_t got = read_some(bytes.data() + filled, bytes.size() - filled);
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    filled += static_cast<size_t>(got);
  }
  bytes.resize(filled);
  char probe[4096];
  for (;;) {
    const ssize_t got = read_some(probe, sizeof probe);
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    bytes.append(probe, static_cast<size_t>(got));
    if (bytes.size() > cap) return std::nullopt;
  }
  return bytes;
}

}  // namespace qorm
