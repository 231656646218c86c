// The two read-only commands that say where the checkout is and whether it is built.
#include "main/command_bodies.hpp"
#include "main/pending_command.hpp"

namespace qorm {

Result<Json> installation_check_command(App&, CommandArgs&) {
  return not_available_yet("The installation check");
}

Result<Json> environment_command(App&, CommandArgs&) {
  return not_available_yet("The environment report");
}

}  // namespace qorm
