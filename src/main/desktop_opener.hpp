// Opening a folder or a web address in the desktop's own file manager or browser, through its
// opener program; as the invoking user when the program runs as root through sudo.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace qorm {

struct OpenerProgram {
  std::string name;
  // The arguments before the target.
  std::vector<std::string> fixed_args;
};

// Which opener programs are tried, in order, and where they are looked for. Tests give their
// own, so that no real browser or file manager is ever started.
struct DesktopOpener {
  std::vector<OpenerProgram> programs = {{"xdg-open", {}}, {"gio", {"open"}}};
  // The folders searched, as a PATH value; none means the program's own PATH.
  std::optional<std::string> search_path;
};

inline constexpr const char* root_without_user_text =
    "Qorm runs as root without a known invoking user (SUDO_UID, SUDO_GID and SUDO_USER), and it "
    "does not start a browser or file manager as root. Start Qorm as your own user to open it.";

// Starts the first opener program that can be started with the target as its last argument and
// returns as soon as it runs; the opener's own outcome is not observed. Fails with the start
// error of the last program tried, or with root_without_user_text.
Status open_with_desktop(std::string_view target, const DesktopOpener& opener = {});

}  // namespace qorm
