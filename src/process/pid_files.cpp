// The process-id files in which the benchmark records the traffic generators of a process.
#include "process/pid_files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "process/decimal_id.hpp"

namespace qorm {
namespace {

// A process-id file holds one number; anything longer is not one.
constexpr std::size_t kLargestIdFile = 4096;

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

// The file's text when it is a regular file of this user that fits kLargestIdFile; nullopt for a
// link, a file of another user or anything else that no process of ours recorded.
std::optional<std::string> read_own_file(int folder_fd, const char* name, struct stat* info) {
  int fd = ::openat(folder_fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  if (::fstat(fd, info) != 0 || !S_ISREG(info->st_mode) || info->st_uid != ::geteuid()) {
    ::close(fd);
    return std::nullopt;
  }
  std::string text;
  char buffer[512];
  while (text.size() <= kLargestIdFile) {
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  if (text.size() > kLargestIdFile) text.clear();
  return text;
}

// Deletes the entry only while it is still the file that was read.
void delete_if_same(int folder_fd, const char* name, const struct stat& read_info) {
  struct stat now;
  if (::fstatat(folder_fd, name, &now, AT_SYMLINK_NOFOLLOW) != 0) return;
  if (now.st_dev != read_info.st_dev || now.st_ino != read_info.st_ino) return;
  ::unlinkat(folder_fd, name, 0);
}

}  // namespace

std::filesystem::path process_id_file_folder() {
  const char* folder = std::getenv("TMPDIR");
  if (folder != nullptr && *folder != '\0') return folder;
  return "/tmp";
}

std::vector<int32_t> take_recorded_process_ids(const std::filesystem::path& folder, pid_t pid) {
  std::vector<int32_t> ids;
  int folder_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder_fd < 0) return ids;
  DIR* listing = ::fdopendir(folder_fd);
  if (listing == nullptr) {
    ::close(folder_fd);
    return ids;
  }
  const std::string prefix = "traffic_gen_pid_" + std::to_string(pid) + "_";
  const std::string_view suffix = ".tmp";
  const pid_t self = ::getpid();
  while (const dirent* entry = ::readdir(listing)) {
    std::string_view name(entry->d_name);
    if (name.size() < prefix.size() + suffix.size() || !name.starts_with(prefix) ||
        !name.ends_with(suffix)) {
      continue;
    }
    struct stat info;
    std::optional<std::string> text = read_own_file(folder_fd, entry->d_name, &info);
    if (!text) continue;
    delete_if_same(folder_fd, entry->d_name, info);
    std::optional<int32_t> id = parse_decimal_id(trimmed(*text));
    // 1 is init and a planted file must not name this program itself.
    if (id && *id > 1 && *id != self) ids.push_back(*id);
  }
  ::closedir(listing);
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

}  // namespace qorm
