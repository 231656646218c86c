// Restoring an encrypted archive as a new run folder in the workspace.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "secure_export/archive_cipher.hpp"
#include "secure_export/archive_limits.hpp"

namespace qorm {

// Decrypts `archive` into a temporary folder of `root`, checking every entry before it is
// written, and moves it into place under a fresh run-folder name, which it returns. On failure
// nothing is left in `root`.
Result<std::filesystem::path> restore_encrypted_archive(const std::filesystem::path& archive,
                                                        std::string_view password,
                                                        const std::filesystem::path& root);

Result<std::filesystem::path> restore_encrypted_archive(const std::filesystem::path& archive,
                                                        const ArchiveCipherFor& cipher_for,
                                                        const std::filesystem::path& root);

inline constexpr const char* not_regular_archive_text =
    "The chosen item is not a regular file. Choose an encrypted Qorm archive file.";

// The restore's final move: renames the complete folder `from` of the root open at `root_fd`
// to `to`, never onto anything that already has that name.
Status move_run_into_place(int root_fd, const std::string& from, const std::string& to);

// Makes the final move of every restore act as if the file system could not rename without
// replacing and had answered `error` (0: rename as usual). Lets tests take the fallback.
void force_noreplace_rename_error(int error);

}  // namespace qorm
