// The application's configuration folder, where settings.json and the instance lock live.
#pragma once

#include <filesystem>

#include "common/result.hpp"

namespace qorm {

// The user's configuration folder ($XDG_CONFIG_HOME when it is an absolute path, else
// ".config" in the home folder) joined with the application identifier. Fails with
// "unknown path" when no home folder can be named.
Result<std::filesystem::path> app_config_dir();

}  // namespace qorm
