// The data stamp of a run folder: a 64-bit fingerprint of the names, sizes and modification
// times of every file in it, so that its figures are reused until something in it changes.
#include "runner/data_stamp.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "common/file_handle.hpp"
#include "common/os_error.hpp"
#include "runner/run_record.hpp"
#include "runner/summary_cache.hpp"

namespace qorm {

namespace {

constexpr std::string_view atomic_write_prefix = ".qorm-write-";

bool left_out_of_stamp(std::string_view name) {
  // The prefix is ASCII, so testing the raw bytes is the same as testing the display text.
  return name == run_record_file_name || name == summary_cache_file_name ||
         name.starts_with(atomic_write_prefix);
}

// The names in the folder open at `fd`, sorted by their bytes; fails as reading the folder does.
Result<std::vector<std::string>> sorted_names(int fd) {
  const int listing_fd = ::dup(fd);
  if (listing_fd < 0) return fail(last_os_error());
  DIR* listing = ::fdopendir(listing_fd);
  if (listing == nullptr) {
    const int saved = errno;
    ::close(listing_fd);
    return fail(os_error_text(saved));
  }
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(listing);
    if (entry == nullptr) break;
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    names.emplace_back(name);
  }
  const int saved = errno;
  ::closedir(listing);
  if (saved != 0) return fail(os_error_text(saved));
  // std::string compares as unsigned bytes, a prefix first.
  std::sort(names.begin(), names.end());
  return names;
}

Status hash_open_folder(int fd, SipHasher13& hasher, unsigned depth) {
  if (depth > deepest_stamp_level) return fail("Results are nested too deeply.");
  auto names = sorted_names(fd);
  if (!names) return names.take_error();
  for (const std::string& name : *names) {
    if (left_out_of_stamp(name)) continue;
    struct stat info {};
    if (::fstatat(fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return fail(last_os_error());
    if (S_ISLNK(info.st_mode)) continue;
    hasher.write_u64_le(name.size());
    hasher.write(name);
    if (S_ISDIR(info.st_mode)) {
      FileHandle child(::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (child.get() < 0) return fail(last_os_error());
      if (auto walked = hash_open_folder(child.get(), hasher, depth + 1); !walked) return walked;
      continue;
    }
    const struct timespec& modified = info.st_mtim;
    if (modified.tv_nsec < 0 || modified.tv_nsec > 999999999) {
      return fail("A file has an invalid modification time.");
    }
    hasher.write_u64_le(static_cast<std::uint64_t>(info.st_size));
    unsigned __int128 nanoseconds = 0;
    if (modified.tv_sec >= 0) {
      nanoseconds = static_cast<unsigned __int128>(modified.tv_sec) * 1000000000u +
                    static_cast<unsigned>(modified.tv_nsec);
    }
    hasher.write_u64_le(static_cast<std::uint64_t>(nanoseconds));
    hasher.write_u64_le(static_cast<std::uint64_t>(nanoseconds >> 64));
  }
  return {};
}

}  // namespace

Status hash_folder_tree(const std::filesystem::path& folder, SipHasher13& hasher, unsigned depth) {
  if (depth > deepest_stamp_level) return fail("Results are nested too deeply.");
  FileHandle open_folder(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (open_folder.get() < 0) return fail(last_os_error());
  return hash_open_folder(open_folder.get(), hasher, depth);
}

std::optional<std::uint64_t> compute_data_stamp(const std::filesystem::path& run_folder) {
  SipHasher13 hasher(0, 0);
  if (!hash_folder_tree(run_folder, hasher, 0)) return std::nullopt;
  return hasher.finish();
}

}  // namespace qorm
