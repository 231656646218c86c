// Commands whose bodies come with later work; each answers that it is not available yet.
#include "main/command_bodies.hpp"
#include "main/pending_command.hpp"

namespace qorm {

Result<Json> save_results_command(App&, CommandArgs&) {
  return not_available_yet("Saving the results screen");
}

Result<Json> saved_results_command(App&, CommandArgs&) {
  return not_available_yet("Finding the saved results");
}

Result<Json> export_encrypted_run_command(App&, CommandArgs& args) {
  args.wipe("password");
  return not_available_yet("Exporting an encrypted run");
}

Result<Json> import_encrypted_run_command(App&, CommandArgs& args) {
  args.wipe("password");
  return not_available_yet("Restoring an encrypted run");
}

}  // namespace qorm
