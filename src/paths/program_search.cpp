// Finding a program in the folders of a PATH value, as the exact file that will be started.
#include "paths/program_search.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <string>

namespace qorm {

std::optional<std::filesystem::path> find_program_on_path(
    std::string_view name, std::optional<std::string_view> search_path) {
  if (!search_path || name.empty() || name.find('/') != std::string_view::npos) {
    return std::nullopt;
  }
  std::string_view rest = *search_path;
  while (true) {
    const size_t colon = rest.find(':');
    const std::string_view folder = rest.substr(0, colon);
    // An empty entry would stand for the working folder, and a relative one would depend on
    // it: neither may decide which program runs.
    if (!folder.empty() && folder.front() == '/') {
      std::string candidate(folder);
      if (candidate.back() != '/') candidate += '/';
      candidate += name;
      struct stat info {};
      if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
          (info.st_mode & 0111) != 0) {
        return std::filesystem::path(candidate);
      }
    }
    if (colon == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(colon + 1);
  }
}

std::optional<std::string_view> environment_search_path() {
  const char* value = std::getenv("PATH");
  if (value == nullptr) return std::nullopt;
  return std::string_view(value);
}

}  // namespace qorm
