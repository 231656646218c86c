// The commands about windows and the desktop: the page's ready notice, closing, the opener.
#include "main/close_protection.hpp"
#include "main/command_bodies.hpp"
#include "main/open_targets.hpp"
#include "paths/workspace.hpp"

namespace qorm {

Result<Json> frontend_ready_command(App& app, CommandArgs&) {
  // Only posts window requests; answers null even when the windows are already gone.
  app.shell.reveal_main_window();
  return Json(nullptr);
}

Result<Json> close_application_command(App& app, CommandArgs&) {
  return close_application(app);
}

// Inline on the main thread: it only checks paths and starts the opener, never waits for it.
Result<Json> open_folder_command(App&, CommandArgs& args) {
  const Status opened = open_workspace_folder(args.text("path"), workspace_root());
  if (!opened) return opened.take_error();
  return Json(nullptr);
}

Result<Json> open_website_command(App&, CommandArgs& args) {
  const Status opened = open_website(args.text("site"));
  if (!opened) return opened.take_error();
  return Json(nullptr);
}

}  // namespace qorm
