// The application's configuration folder, where settings.json and the instance lock live.
#include "paths/config_dir.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <vector>

#include "common/app_identity.hpp"

namespace qorm {

namespace {

std::optional<std::filesystem::path> home_folder() {
  // A non-empty HOME wins; otherwise the password entry of the effective user is looked up.
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf may give -1 when no limit is known; a 16384-byte buffer is used then.
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
      found == nullptr || found->pw_dir == nullptr || *found->pw_dir == '\0') {
    return std::nullopt;
  }
  return std::filesystem::path(found->pw_dir);
}

}  // namespace

Result<std::filesystem::path> app_config_dir() {
  std::filesystem::path base;
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  // A relative or unset XDG_CONFIG_HOME is ignored, and the home folder is used instead.
  if (xdg != nullptr && std::filesystem::path(xdg).is_absolute()) {
    base = xdg;
  } else if (auto home = home_folder()) {
    base = *home / ".config";
  } else {
    return fail("unknown path");
  }
  // For example, with HOME=/home/u and no XDG value, the result is /home/u/.config joined with the
  // identifier.
  return base / std::filesystem::path(std::string(app_identifier));
}

}  // namespace qorm
