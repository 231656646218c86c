// The user who started the program through sudo, read from SUDO_UID, SUDO_GID and SUDO_USER.
#include "main/sudo_identity.hpp"

#include <pwd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "live/text_rules.hpp"

namespace qorm {

// A leading '+' is dropped only once, so "+" alone becomes empty and is refused, while '-', a
// second '+' or any other non-digit byte refuses the whole value.
std::optional<std::uint32_t> parse_sudo_id(const char* value) {
  if (value == nullptr) return std::nullopt;
  std::string_view text(value);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t number = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    number = number * 10 + static_cast<std::uint64_t>(c - '0');
    // This is checked after every digit, so the number never exceeds UINT32_MAX before the next
    // multiply and the 64-bit value cannot wrap; for example, "4294967296" is refused on its last
    // digit.
    if (number > UINT32_MAX) return std::nullopt;
  }
  return static_cast<std::uint32_t>(number);
}

std::optional<SudoUser> sudo_invoking_user() {
  const auto uid = parse_sudo_id(std::getenv("SUDO_UID"));
  const auto gid = parse_sudo_id(std::getenv("SUDO_GID"));
  const char* name = std::getenv("SUDO_USER");
  // All three variables must pass. A missing or empty name, or one that is not valid UTF-8, drops
  // the whole identity, even when both ids parsed.
  if (!uid || !gid || name == nullptr || *name == '\0' || !is_valid_utf8(name)) {
    return std::nullopt;
  }
  return SudoUser{static_cast<uid_t>(*uid), static_cast<gid_t>(*gid), name};
}

std::optional<std::string> home_folder_of(uid_t uid) {
  std::vector<char> buffer(1024);
  while (true) {
    struct passwd entry {};
    struct passwd* found = nullptr;
    const int error = ::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found);
    // The buffer doubles from 1024 bytes while getpwuid_r reports ERANGE, up to 65536 bytes; an
    // ERANGE at that size falls through and gives none.
    if (error == ERANGE && buffer.size() <= 65535) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (error != 0 || found == nullptr || found->pw_dir == nullptr) return std::nullopt;
    std::string home(found->pw_dir);
    if (!is_valid_utf8(home)) return std::nullopt;
    return home;
  }
}

}  // namespace qorm
