// Where the running program itself is installed, as the operating system reports it.
#pragma once

#include <filesystem>
#include <optional>

namespace qorm {

// The running program's path with links resolved (/proc/self/exe), or none when the system
// cannot tell.
std::optional<std::filesystem::path> running_program_path();

// Makes running_program_path answer `location` (none: "cannot tell") until the override is
// cleared with clear_running_program_override(). Lets tests place the program anywhere.
void override_running_program_path(std::optional<std::filesystem::path> location);
void clear_running_program_override();

}  // namespace qorm
