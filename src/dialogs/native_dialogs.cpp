// The native dialogs the commands ask for: file choosers through the desktop's portal, else
// zenity; the OK/Cancel question through zenity.
#include "dialogs/native_dialogs.hpp"

#include <string>
#include <vector>

#include "dialogs/portal_file_chooser.hpp"
#include "dialogs/zenity_dialogs.hpp"

namespace qorm {
namespace {

// This sentence is appended to the error whenever neither the portal nor zenity could show a file
// chooser.
constexpr const char* install_advice = "Install zenity or a desktop portal and try again.";

// The portal is tried first, and zenity only when the portal gave no answer. A portal answer,
// including a cancel, is returned as it stands. When both fail, the error joins both reasons:
// "...file dialog: <portal reason>, and <zenity error>. Install...".
Result<DialogChoice> choose_with_fallback(const PortalChooserRequest& request,
                                          const std::vector<std::string>& zenity_args) {
  PortalAnswer portal = ask_portal_file_chooser(request);
  if (portal.answered) return portal.choice;
  auto zenity = run_zenity(zenity_args);
  if (!zenity) {
    return fail("Qorm could not show a file dialog: " + portal.unavailable_reason + ", and " +
                zenity.error() + ". " + install_advice);
  }
  // A dismissal or empty output both count as nothing chosen. Any other output is passed on
  // unchanged as the choice.
  if (zenity->end == ZenityEnd::dismissed || zenity->output.empty()) return DialogChoice();
  return DialogChoice(std::move(zenity->output));
}

}  // namespace

Result<DialogChoice> show_folder_chooser(std::string_view title) {
  PortalChooserRequest request;
  request.kind = PortalChooserKind::folder;
  request.title = title;
  return choose_with_fallback(request, zenity_folder_args(title));
}

Result<DialogChoice> show_save_file_chooser(std::string_view title, const FileFilter& filter,
                                            std::string_view default_name) {
  PortalChooserRequest request;
  request.kind = PortalChooserKind::save_file;
  request.title = title;
  request.filter = filter;
  request.default_name = default_name;
  return choose_with_fallback(request, zenity_save_file_args(title, filter, default_name));
}

Result<DialogChoice> show_open_file_chooser(std::string_view title, const FileFilter& filter) {
  PortalChooserRequest request;
  request.kind = PortalChooserKind::open_file;
  request.title = title;
  request.filter = filter;
  return choose_with_fallback(request, zenity_open_file_args(title, filter));
}

// The question has no portal path; zenity alone asks it. Only an accepted end gives true, so
// Cancel or closing the dialog gives false rather than an error.
Result<bool> ask_question(std::string_view title, std::string_view description) {
  auto zenity = run_zenity(zenity_question_args(title, description));
  if (!zenity) {
    return fail("Qorm could not ask for confirmation: " + zenity.error() +
                ". Install zenity and try again.");
  }
  return zenity->end == ZenityEnd::accepted;
}

}  // namespace qorm
