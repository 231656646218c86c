// The commands about windows and the desktop: the page's ready notice, closing, the opener.
#include "main/close_protection.hpp"
#include "main/command_bodies.hpp"
#include "main/pending_command.hpp"

namespace qorm {

Result<Json> frontend_ready_command(App& app, CommandArgs&) {
  // Only posts window requests; answers null even when the windows are already gone.
  app.shell.reveal_main_window();
  return Json(nullptr);
}

Result<Json> close_application_command(App& app, CommandArgs&) {
  return close_application(app);
}

Result<Json> open_folder_command(App&, CommandArgs&) {
  return not_available_yet("Opening folders");
}

Result<Json> open_website_command(App&, CommandArgs&) {
  return not_available_yet("Opening web pages");
}

}  // namespace qorm
