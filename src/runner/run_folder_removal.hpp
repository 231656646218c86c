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

// True when `path` resolves to another place than the entry its written form names: its last
// name is a symbolic link, or a step of it goes into a link and back out with "..". So "root/link",
// "root/link/." and "root/link/sub/.." all lead through the link. Links above that entry, such as
// a workspace reached through a link, do not count. A path that does not resolve does not count
// either, so that the caller reports why it cannot be found.
bool leads_through_a_link(const std::filesystem::path& path);

}  // namespace qorm
