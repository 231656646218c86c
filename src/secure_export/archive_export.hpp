// Writing a run folder as an encrypted archive: the tar walk and the temporary file beside the
// destination that is renamed into place once complete.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "secure_export/archive_writer.hpp"

namespace qorm {

inline constexpr std::uint64_t archive_max_files = 100000;
inline constexpr std::uint64_t archive_max_bytes = 17179869184ull;  // 16 GiB
inline constexpr int archive_max_depth = 8;

// Counts shared by the whole walk.
struct ArchiveTotals {
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
};

// Adds every regular file below the folder open at `folder_fd` (not owned) to the tar stream,
// under `prefix` ("" at the top). `shown` names the folder in texts.
Status append_folder_to_archive(EncryptedArchiveWriter& writer, int folder_fd,
                                const std::string& prefix, int depth, ArchiveTotals& totals,
                                const std::filesystem::path& shown);

// Writes `run_folder` encrypted with `password` to `destination`; on failure nothing is left
// beside the destination and the destination is unchanged.
Status write_encrypted_archive(const std::filesystem::path& run_folder,
                               const std::filesystem::path& destination, std::string_view password);

// The same with the cipher for the new archive's header from `cipher_for`.
Status write_encrypted_archive(const std::filesystem::path& run_folder,
                               const std::filesystem::path& destination,
                               const ArchiveCipherFor& cipher_for);

}  // namespace qorm
