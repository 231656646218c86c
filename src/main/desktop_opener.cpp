// Opening a folder or a web address in the desktop's own file manager or browser, through its
// opener program; as the invoking user when the program runs as root through sudo.
#include "main/desktop_opener.hpp"

#include <unistd.h>

#include <cerrno>
#include <utility>

#include "common/os_error.hpp"
#include "main/opener_child.hpp"
#include "main/sudo_identity.hpp"
#include "paths/program_search.hpp"

extern char** environ;

namespace qorm {

namespace {

using Variables = std::vector<std::pair<std::string, std::string>>;

std::string_view variable_name(std::string_view entry) {
  return entry.substr(0, entry.find('='));
}

// The program's own environment with `replaced` set, each in its given order at the end.
std::vector<std::string> child_environment(const Variables& replaced) {
  std::vector<std::string> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    bool dropped = false;
    for (const auto& [name, value] : replaced) dropped = dropped || variable_name(text) == name;
    if (!dropped) entries.emplace_back(text);
  }
  for (const auto& [name, value] : replaced) entries.push_back(name + "=" + value);
  return entries;
}

// The session variables of the invoking user, so the opener reaches that user's desktop.
Variables sudo_session_variables(const SudoUser& user) {
  const std::string runtime = "/run/user/" + std::to_string(user.uid);
  Variables variables = {
      {"USER", user.name},
      {"LOGNAME", user.name},
      {"XDG_RUNTIME_DIR", runtime},
      {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + runtime + "/bus"},
  };
  if (auto home = home_folder_of(user.uid)) variables.emplace_back("HOME", std::move(*home));
  return variables;
}

}  // namespace

Status open_with_desktop(std::string_view target, const DesktopOpener& opener) {
  OpenerLaunch launch;
  Variables variables;
  if (::geteuid() == 0) {
    // A browser or file manager must never run as root: without a user to drop to (or when
    // sudo was run by root itself), nothing is started.
    const auto user = sudo_invoking_user();
    if (!user || user->uid == 0) return fail(root_without_user_text);
    variables = sudo_session_variables(*user);
    launch.identity = std::make_pair(user->uid, user->gid);
  }
  launch.environment = child_environment(variables);

  const std::optional<std::string_view> search_path =
      opener.search_path ? std::optional<std::string_view>(*opener.search_path)
                         : environment_search_path();
  std::string last_error = os_error_text(ENOENT);
  for (const OpenerProgram& program : opener.programs) {
    // The exact file found is the one started.
    const auto found = find_program_on_path(program.name, search_path);
    if (!found) {
      last_error = os_error_text(ENOENT);
      continue;
    }
    launch.program = *found;
    launch.argv = {program.name};
    launch.argv.insert(launch.argv.end(), program.fixed_args.begin(), program.fixed_args.end());
    launch.argv.emplace_back(target);
    const auto started = start_opener_child(launch);
    if (started) return {};
    last_error = started.error();
  }
  return fail(last_error);
}

}  // namespace qorm
