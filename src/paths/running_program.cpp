// Where the running program itself is installed, as the operating system reports it.
#include "paths/running_program.hpp"

#include <mutex>

namespace qorm {

namespace {

std::mutex override_mutex;
// Kept apart from override_location so that an override can make the answer none, which differs
// from having no override at all.
bool overridden = false;
std::optional<std::filesystem::path> override_location;

}  // namespace

std::optional<std::filesystem::path> running_program_path() {
  {
    std::lock_guard lock(override_mutex);
    // The lock covers only the override; the link is read after the lock is released.
    if (overridden) return override_location;
  }
  std::error_code error;
  std::filesystem::path location = std::filesystem::read_symlink("/proc/self/exe", error);
  // Any error reading the link, or an empty result, reports that the location cannot be told.
  if (error || location.empty()) return std::nullopt;
  return location;
}

void override_running_program_path(std::optional<std::filesystem::path> location) {
  std::lock_guard lock(override_mutex);
  overridden = true;
  override_location = std::move(location);
}

void clear_running_program_override() {
  std::lock_guard lock(override_mutex);
  overridden = false;
  override_location.reset();
}

}  // namespace qorm
