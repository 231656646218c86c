// Commands whose bodies come with later work; each answers that it is not available yet.
#include "main/command_bodies.hpp"
#include "main/pending_command.hpp"

namespace qorm {

Result<Json> system_report_command(App&, CommandArgs&) {
  return not_available_yet("The system check");
}

Result<Json> grant_counter_access_command(App&, CommandArgs&) {
  return not_available_yet("Granting access to the performance counters");
}

}  // namespace qorm
