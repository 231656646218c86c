// Finding a program in the folders of a PATH value, as the exact file that will be started.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace qorm {

// The first `folder/name` for the folders of `search_path` (split at ":") that is a regular
// file (links followed) with an execute bit. Empty and relative entries are skipped, so the
// answer is always absolute and never depends on the working folder. None when no folder holds
// one, or when `search_path` is none.
std::optional<std::filesystem::path> find_program_on_path(
    std::string_view name, std::optional<std::string_view> search_path);

// The value of the environment variable PATH, or none when it is not set.
std::optional<std::string_view> environment_search_path();

}  // namespace qorm
