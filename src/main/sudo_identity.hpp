// The user who started the program through sudo, read from SUDO_UID, SUDO_GID and SUDO_USER.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

namespace qorm {

struct SudoUser {
  uid_t uid = 0;
  gid_t gid = 0;
  std::string name;
};

// Decimal digits, optionally after "+", that fit an unsigned 32-bit integer; none for anything
// else (absent, empty, a sign alone, "-", not UTF-8, too large).
std::optional<std::uint32_t> parse_sudo_id(const char* value);

// The invoking user when all three variables are present in their accepted forms.
std::optional<SudoUser> sudo_invoking_user();

// The home folder of `uid` in the password database, when it is found and is valid UTF-8.
std::optional<std::string> home_folder_of(uid_t uid);

}  // namespace qorm
