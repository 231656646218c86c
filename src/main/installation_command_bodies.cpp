// The two read-only commands that say where the checkout is and whether it is built.
#include "main/command_bodies.hpp"
#include "main/installation_commands.hpp"

namespace qorm {

Result<Json> installation_check_command(App&, CommandArgs&) {
  return installation_check();
}

// Runs on the blocking pool (see the command table): it reads the file system.
Result<Json> environment_command(App&, CommandArgs&) {
  return environment_blocking();
}

}  // namespace qorm
