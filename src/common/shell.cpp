// Dialogs of a shell that has none: every request fails with a sentence the page can show.
#include "common/shell.hpp"

namespace qorm {

namespace {

constexpr const char* no_dialogs = "Qorm cannot show a dialog here.";

}  // namespace

Result<DialogChoice> Shell::choose_folder(std::string_view) {
  return fail(no_dialogs);
}

Result<DialogChoice> Shell::choose_save_file(std::string_view, const FileFilter&,
                                             std::string_view) {
  return fail(no_dialogs);
}

Result<DialogChoice> Shell::choose_open_file(std::string_view, const FileFilter&) {
  return fail(no_dialogs);
}

Result<bool> Shell::confirm(std::string_view, std::string_view) {
  return fail(no_dialogs);
}

}  // namespace qorm
