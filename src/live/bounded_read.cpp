// Reads a measurement or settings file whole, refusing anything that is not a bounded regular file.
#include "live/bounded_read.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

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

ssize_t read_some(int fd, char* into, size_t room) {
  for (;;) {
    const ssize_t got = ::read(fd, into, room);
    if (got >= 0 || errno != EINTR) return got;
  }
}

// A std::string seen through the two operations the reader needs.
struct StringStorage {
  std::string& bytes;
  size_t size() const { return bytes.size(); }
  char* extend(size_t count) {
    const size_t old = bytes.size();
    bytes.resize(old + count);
    return bytes.data() + old;
  }
  void truncate(size_t count) { bytes.resize(count); }
};

struct FileBytesStorage {
  FileBytes& bytes;
  size_t size() const { return bytes.size(); }
  char* extend(size_t count) { return bytes.extend(count); }
  void truncate(size_t count) { bytes.truncate(count); }
};

// Opens `path` and reads it into `storage` under the rules of read_regular_file.
template <class Storage>
bool read_into(const std::filesystem::path& path, size_t cap, bool follow_last_link,
               Storage storage) {
  int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  if (!follow_last_link) flags |= O_NOFOLLOW;
  int raw_fd;
  do {
    raw_fd = ::open(path.c_str(), flags);
  } while (raw_fd < 0 && errno == EINTR);
  if (raw_fd < 0) return false;
  const FileDescriptor fd(raw_fd);

  struct stat info;
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  if (info.st_size < 0 || static_cast<unsigned long long>(info.st_size) > cap) return false;

  // Read the size fstat gave, then probe with a small stack buffer: the benchmark may still be
  // writing, and doubling a large buffer just to see the end of the file costs more than the read.
  const auto expected = static_cast<size_t>(info.st_size);
  char* into = storage.extend(expected);
  size_t filled = 0;
  while (filled < expected) {
    const ssize_t got = read_some(fd.get(), into + filled, expected - filled);
    if (got < 0) return false;
    if (got == 0) break;
    filled += static_cast<size_t>(got);
  }
  storage.truncate(filled);
  char probe[4096];
  for (;;) {
    const ssize_t got = read_some(fd.get(), probe, sizeof probe);
    if (got < 0) return false;
    if (got == 0) break;
    std::memcpy(storage.extend(static_cast<size_t>(got)), probe, static_cast<size_t>(got));
    if (storage.size() > cap) return false;
  }
  return true;
}

}  // namespace

char* FileBytes::extend(size_t count) {
  const size_t needed = size_ + count;
  if (needed > capacity_) {
    // The first extension is the size fstat gave and is taken exactly; later ones are the tail
    // of a growing file and double the room.
    const size_t room =
        capacity_ == 0 ? std::max<size_t>(needed, 1) : std::max(needed, 2 * capacity_);
    char* grown = static_cast<char*>(std::realloc(data_.get(), room));
    if (grown == nullptr) std::abort();  // out of memory, as a std::string would end
    static_cast<void>(data_.release());
    data_.reset(grown);
    capacity_ = room;
  }
  char* end = data_.get() + size_;
  size_ = needed;
  return end;
}

void FileBytes::truncate(size_t count) {
  if (count < size_) size_ = count;
}

std::optional<std::string> read_regular_file(const std::filesystem::path& path, size_t cap,
                                             bool follow_last_link) {
  std::string bytes;
  if (!read_into(path, cap, follow_last_link, StringStorage{bytes})) return std::nullopt;
  return bytes;
}

std::optional<FileBytes> read_regular_file_bytes(const std::filesystem::path& path, size_t cap,
                                                 bool follow_last_link) {
  FileBytes bytes;
  if (!read_into(path, cap, follow_last_link, FileBytesStorage{bytes})) return std::nullopt;
  return bytes;
}

}  // namespace qorm
