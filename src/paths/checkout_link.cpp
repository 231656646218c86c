// The link gui/bin/qorm-gui in the checkout, through which the benchmark's "--gui" option
// starts this program.
#include "paths/checkout_link.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "common/display_text.hpp"
#include "common/os_error.hpp"
#include "paths/folders.hpp"
#include "paths/running_program.hpp"

namespace qorm {

bool is_app_bundle_name(std::string_view file_name) {
  if (file_name == "..") return false;
  const auto dot = file_name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  return file_name.substr(dot + 1) == "app";
}

bool has_app_bundle(std::filesystem::directory_iterator listing) {
  std::error_code error;
  for (auto entry = std::filesystem::begin(listing); entry != std::filesystem::end(listing);
       entry.increment(error)) {
    if (error) break;
    if (is_app_bundle_name(entry->path().filename().native())) return true;
  }
  return false;
}

Status link_gui_into_checkout(const std::filesystem::path& root) {
  const std::filesystem::path folder = root / "gui" / "bin";
  const std::filesystem::path link = folder / "qorm-gui";
  struct stat info {};
  // A working link or a real file of that name is the user's or an earlier start's: keep it.
  if (::stat(link.c_str(), &info) == 0) return {};

  std::error_code error;
  std::filesystem::directory_iterator listing(folder, error);
  if (!error && has_app_bundle(std::move(listing))) return {};

  if (Status made = create_folder_with_parents(folder); !made) {
    return fail("The app could not prepare " + display_path(folder) +
                " for \u2018qorm --gui\u2019: " + made.error());
  }
  const auto program = running_program_path();
  if (!program) return fail("The app could not determine its installed location.");
  // A dangling link is left as it is.
  if (::lstat(link.c_str(), &info) == 0) return {};
  if (::symlink(program->c_str(), link.c_str()) != 0) {
    return fail("The app could not link itself into " + display_path(folder) +
                " for \u2018qorm --gui\u2019: " + last_os_error());
  }
  return {};
}

}  // namespace qorm
