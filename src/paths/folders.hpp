// Creating folders with their missing parents, with the system's error text on failure.
#pragma once

#include <filesystem>

#include "common/result.hpp"

namespace qorm {

// Creates `folder` and any missing parents with the default mode (0777 less the umask).
// An existing folder is success; anything else in the way fails with the system's text,
// as in "File exists (os error 17)".
Status create_folder_with_parents(const std::filesystem::path& folder);

}  // namespace qorm
