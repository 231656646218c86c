// Writes a file so that readers see either the old complete file or the new complete one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "common/result.hpp"

namespace qorm {

// Writes `content` to a new temporary sibling ".qorm-write-{pid}-{n}" (mode 0600), syncs it and
// renames it over `target`. The target's folder must exist. On failure the target is unchanged
// and the temporary file is gone. Safe to call from any thread.
Status write_file_atomically(const std::filesystem::path& target, std::string_view content);

// The same for a file that must never replace another: false, with nothing written, when any
// entry of that name (a symbolic link included) is there when the file is moved into place.
Result<bool> write_new_file_atomically(const std::filesystem::path& target,
                                       std::string_view content);

// The number the next temporary file will carry (process-wide, starts at 0).
std::uint64_t next_atomic_write_number();

// How many taken temporary names one call skips before it gives up; a name is taken only when
// a process that died with our process id left its temporary file behind.
inline constexpr int atomic_write_name_attempts = 100;

}  // namespace qorm
