// The data stamp of a run folder: a 64-bit fingerprint of the names, sizes and modification
// times of every file in it, so that its figures are reused until something in it changes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "common/result.hpp"
#include "common/siphash.hpp"

namespace qorm {

// Folders down to this many levels below the run folder are walked; one more fails the stamp.
inline constexpr unsigned deepest_stamp_level = 8;

// SipHash-1-3 with zero keys over the run folder's tree (hash_folder_tree from depth 0); none
// when the folder cannot be walked or is nested too deeply. The run record, the summary cache
// and the atomic writer's temporary files are left out, so writing them never changes it.
std::optional<std::uint64_t> compute_data_stamp(const std::filesystem::path& run_folder);

// Feeds the tree below `folder` into `hasher`: entries by name bytes, each name as its 64-bit
// little-endian length and its bytes; a folder is walked, anything else adds its size (64 bits)
// and its modification time in nanoseconds since 1970 (128 bits), both little-endian. Symbolic
// links are skipped. Fails when a folder or an entry cannot be read or `depth` exceeds the limit.
Status hash_folder_tree(const std::filesystem::path& folder, SipHasher13& hasher, unsigned depth);

}  // namespace qorm
