// The native dialogs the commands ask for: file choosers through the desktop's portal, else
// zenity; the OK/Cancel question through zenity. Shared by the desktop and the test driver.
#pragma once

#include <string_view>

#include "common/result.hpp"
#include "common/shell.hpp"

namespace qorm {

// Each blocks the calling thread until the user answers. Nothing chosen is a dismissal; an error
// means no dialog could be shown at all and says why in a sentence the page can show.
Result<DialogChoice> show_folder_chooser(std::string_view title);
Result<DialogChoice> show_save_file_chooser(std::string_view title, const FileFilter& filter,
                                            std::string_view default_name);
Result<DialogChoice> show_open_file_chooser(std::string_view title, const FileFilter& filter);
// True only for OK.
Result<bool> ask_question(std::string_view title, std::string_view description);

}  // namespace qorm
