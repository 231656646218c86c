// Deleting a saved run folder with everything in it, relative to open folder handles, so that a
// symbolic link inside it is removed itself and never followed to what it points at.
#include "runner/run_folder_removal.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

#include "common/file_handle.hpp"
#include "common/os_error.hpp"

namespace qorm {

namespace {

struct FolderEntry {
  std::string name;
  bool folder = false;  // a real folder, not a link to one
};

// The entries of the folder open at `fd`; 0 or the system's error number.
int folder_entries(int fd, std::vector<FolderEntry>& entries) {
  const int listing_fd = ::dup(fd);
  if (listing_fd < 0) return errno;
  DIR* listing = ::fdopendir(listing_fd);
  if (listing == nullptr) {
    const int saved = errno;
    ::close(listing_fd);
    return saved;
  }
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(listing);
    if (entry == nullptr) break;
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    bool folder = entry->d_type == DT_DIR;
    if (entry->d_type == DT_UNKNOWN) {
      struct stat info {};
      folder =
          ::fstatat(fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode);
    }
    entries.push_back(FolderEntry{std::string(name), folder});
  }
  const int saved = errno;
  ::closedir(listing);
  return saved;
}

// Removes the folder `name` in the folder open at `parent`, with everything below it; 0 or the
// system's error number.
int remove_child_folder(int parent, const std::string& name) {
  FileHandle folder(
      ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (folder.get() < 0) return errno;
  std::vector<FolderEntry> entries;
  if (const int error = folder_entries(folder.get(), entries); error != 0) return error;
  for (const FolderEntry& entry : entries) {
    if (entry.folder) {
      const int error = remove_child_folder(folder.get(), entry.name);
      if (error == 0 || error == ENOENT) continue;
      // Replaced by a link or a file since it was listed: that is removed below instead.
      if (error != ELOOP && error != ENOTDIR) return error;
    }
    if (::unlinkat(folder.get(), entry.name.c_str(), 0) != 0 && errno != ENOENT) return errno;
  }
  if (::unlinkat(parent, name.c_str(), AT_REMOVEDIR) != 0) return errno;
  return 0;
}

}  // namespace

Status remove_folder_tree(const std::filesystem::path& folder) {
  const std::filesystem::path parent_path =
      folder.has_parent_path() ? folder.parent_path() : std::filesystem::path(".");
  FileHandle parent(::open(parent_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (parent.get() < 0) return fail(last_os_error());
  const std::string name = folder.filename().native();
  struct stat info {};
  if (::fstatat(parent.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISLNK(info.st_mode)) {
    return fail(os_error_text(ELOOP));
  }
  const int error = remove_child_folder(parent.get(), name);
  if (error != 0) return fail(os_error_text(error));
  return {};
}

bool leads_through_a_link(const std::filesystem::path& path) {
  std::error_code error;
  const std::filesystem::path reached = std::filesystem::canonical(path, error);
  if (error) return false;
  std::filesystem::path written = std::filesystem::absolute(path, error).lexically_normal();
  if (error) return true;
  if (!written.has_filename() && written != written.root_path()) written = written.parent_path();
  if (written == written.root_path()) return reached != written;
  const std::filesystem::path parent = std::filesystem::canonical(written.parent_path(), error);
  // The path resolves but the folder it is written in does not: it cannot name what it reaches.
  if (error) return true;
  return reached != parent / written.filename();
}

}  // namespace qorm
