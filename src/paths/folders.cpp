// Creating folders with their missing parents, with the system's error text on failure.
#include "paths/folders.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "common/os_error.hpp"

namespace qorm {

namespace {

bool is_folder(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

Status create_folder_with_parents(const std::filesystem::path& folder) {
  if (folder.empty() || is_folder(folder)) return {};
  if (::mkdir(folder.c_str(), 0777) == 0) return {};
  int error = errno;
  if (error == ENOENT) {
    const std::filesystem::path parent = folder.parent_path();
    if (parent != folder) {
      if (Status made = create_folder_with_parents(parent); !made) return made;
      if (::mkdir(folder.c_str(), 0777) == 0) return {};
      error = errno;
    }
  }
  // Another process may have created it in the meantime.
  if (is_folder(folder)) return {};
  return fail(os_error_text(error));
}

}  // namespace qorm
