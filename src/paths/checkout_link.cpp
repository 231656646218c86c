// The link gui/bin/qorm-gui in the checkout, through which the benchmark's "--gui" option
// starts this program.
#include "paths/checkout_link.hpp"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "common/display_text.hpp"
#include "common/os_error.hpp"
#include "paths/folders.hpp"
#include "paths/running_program.hpp"

namespace qorm {

// Takes the text after the last dot: "Qorm.app" gives "app" and true, while ".app" (dot at 0) and
// "Qorm" (no dot) give false.
bool is_app_bundle_name(std::string_view file_name) {
  if (file_name == "..") return false;
  const auto dot = file_name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  return file_name.substr(dot + 1) == "app";
}

std::optional<std::vector<ListingEntry>> list_folder(const std::filesystem::path& folder) {
  DIR* listing = ::opendir(folder.c_str());
  if (listing == nullptr) return std::nullopt;
  std::vector<ListingEntry> entries;
  for (;;) {
    // readdir returns null both at the end and on error, so errno is cleared first to tell them
    // apart; a set errno adds one unreadable entry before the listing stops.
    errno = 0;
    const dirent* entry = ::readdir(listing);
    if (entry == nullptr) {
      if (errno != 0) entries.push_back(std::nullopt);
      break;
    }
    const std::string_view name(entry->d_name);
    if (name != "." && name != "..") entries.emplace_back(std::string(name));
  }
  ::closedir(listing);
  return entries;
}

bool has_app_bundle(const std::vector<ListingEntry>& listing) {
  for (const ListingEntry& entry : listing) {
    if (entry && is_app_bundle_name(*entry)) return true;
  }
  return false;
}

Status link_gui_into_checkout(const std::filesystem::path& root) {
  const std::filesystem::path folder = root / "gui" / "bin";
  const std::filesystem::path link = folder / "qorm-gui";
  struct stat info {};
  // A working link or a real file of that name is the user's or an earlier start's: keep it.
  if (::stat(link.c_str(), &info) == 0) return {};

  // A folder that cannot be listed, such as one not created yet, counts as holding no bundle.
  const auto listing = list_folder(folder);
  if (listing && has_app_bundle(*listing)) return {};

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
