// Deleting a saved run folder with everything in it, relative to open folder handles, so that a
// symbolic link inside it is removed itself and never followed to what it points at.
#pragma once

#include <filesystem>

#include "common/result.hpp"

namespace qorm {

// Removes `folder` (a real folder, not a link to one) and its whole tree. Fails with the
// system's error text; what was removed before a failure stays removed. A link in place of
// `folder` is refused with the text for ELOOP.
Status remove_folder_tree(const std::filesystem::path& folder);

// True when `path`, read without following its last component, is a symbolic link. Trailing
// "/" and "/." are dropped first, as they would make the system follow the link.
bool names_a_symbolic_link(const std::filesystem::path& path);

}  // namespace qorm
