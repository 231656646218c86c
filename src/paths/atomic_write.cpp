// Writes a file through a synced temporary sibling that is renamed over the target.
#include "paths/atomic_write.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <string>

#include "common/display_text.hpp"
#include "common/os_error.hpp"

namespace qorm {

namespace {

std::atomic<std::uint64_t> write_counter{0};

std::filesystem::path temporary_path(const std::filesystem::path& folder, std::uint64_t number) {
  return folder / (".qorm-write-" + std::to_string(::getpid()) + "-" + std::to_string(number));
}

Error save_failure(const std::filesystem::path& target, const std::string& reason) {
  return fail("Could not save " + display_path(target) + ": " + reason);
}

// Creates a fresh temporary file beside the target. A name that is already taken (a leftover of
// an earlier process that had our process id) is skipped, never reused or removed.
Result<int> create_temporary(const std::filesystem::path& folder, std::filesystem::path& path) {
  int error = EEXIST;
  for (int attempt = 0; attempt < atomic_write_name_attempts; ++attempt) {
    path = temporary_path(folder, write_counter.fetch_add(1));
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    error = errno;
    if (error != EEXIST) break;
  }
  path.clear();
  return fail(os_error_text(error));
}

Status write_all(int fd, std::string_view content) {
  while (!content.empty()) {
    const ssize_t written = ::write(fd, content.data(), content.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return fail(last_os_error());
    }
    if (written == 0) return fail("failed to write whole buffer");
    content.remove_prefix(static_cast<size_t>(written));
  }
  return {};
}

Status sync_file(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return fail(last_os_error());
  }
  return {};
}

// Moves the temporary file to the target without replacing an existing entry: false when one
// is there. Falls back to a hard link where the file system cannot rename that way.
Result<bool> move_without_replacing(const std::filesystem::path& temporary,
                                    const std::filesystem::path& target) {
  if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
    return true;
  }
  if (errno == EEXIST) return false;
  if (errno != EINVAL && errno != ENOSYS) return fail(last_os_error());
  if (::link(temporary.c_str(), target.c_str()) != 0) {
    if (errno == EEXIST) return false;
    return fail(last_os_error());
  }
  ::unlink(temporary.c_str());
  return true;
}

// Writes through a synced temporary sibling; true when the file is in place, false when `replace`
// is off and the target existed.
Result<bool> write_through_temporary(const std::filesystem::path& target, std::string_view content,
                                     bool replace) {
  if (target.relative_path().empty()) return fail("No destination folder.");
  const std::filesystem::path folder = target.parent_path();

  std::filesystem::path temporary;
  Result<int> opened = create_temporary(folder, temporary);
  if (!opened) return save_failure(target, opened.error());
  const int fd = *opened;

  Status status;
  // The creation mode is reduced by the umask; the file must end up exactly 0600.
  if (::fchmod(fd, 0600) != 0) status = fail(last_os_error());
  if (status) status = write_all(fd, content);
  if (status) status = sync_file(fd);
  ::close(fd);  // a failing close after a successful fsync loses nothing
  bool placed = false;
  if (status && replace) {
    if (::rename(temporary.c_str(), target.c_str()) != 0) status = fail(last_os_error());
    placed = status.ok();
  } else if (status) {
    auto moved = move_without_replacing(temporary, target);
    if (moved) placed = *moved;
    if (!moved) status = moved.take_error();
  }
  if (!placed) ::unlink(temporary.c_str());
  if (!status) return save_failure(target, status.error());
  return placed;
}

}  // namespace

Status write_file_atomically(const std::filesystem::path& target, std::string_view content) {
  auto written = write_through_temporary(target, content, true);
  if (!written) return written.take_error();
  return {};
}

Result<bool> write_new_file_atomically(const std::filesystem::path& target,
                                       std::string_view content) {
  return write_through_temporary(target, content, false);
}

std::uint64_t next_atomic_write_number() {
  return write_counter.load();
}

}  // namespace qorm
