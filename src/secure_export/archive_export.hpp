// Writing a run folder as an encrypted archive: the tar walk and the temporary file beside the
// destination that is renamed into place once complete.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "secure_export/archive_limits.hpp"
#include "secure_export/archive_writer.hpp"

namespace qorm {

// What the whole walk has counted: the archive's tally, and how many of the folders on the way
// to the folder being walked it holds (a folder counts once a file below it is met).
struct ArchiveWalk {
  ArchiveTally tally{"Archive exceeds the supported size."};
  int counted_depth = 0;
};

// Counts every regular file below the folder open at `folder_fd` (not owned), and the folders
// holding them, against the archive's limits and, given a writer, adds each file to its tar
// stream under `prefix` ("" at the top). `shown` names the folder in texts.
Status append_folder_to_archive(EncryptedArchiveWriter* writer, int folder_fd,
                                const std::string& prefix, int depth, ArchiveWalk& walk,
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
