// Restoring an encrypted archive as a new run folder in the workspace.
#pragma once

#include <filesystem>
#include <string_view>

#include "common/result.hpp"
#include "secure_export/archive_cipher.hpp"

namespace qorm {

inline constexpr std::uintmax_t archive_max_file_size = 17314086912ull;  // 16 GiB + 128 MiB

// Decrypts `archive` into a temporary folder of `root`, checking every entry before it is
// written, and moves it into place under a fresh run-folder name, which it returns. On failure
// nothing is left in `root`.
Result<std::filesystem::path> restore_encrypted_archive(const std::filesystem::path& archive,
                                                        std::string_view password,
                                                        const std::filesystem::path& root);

Result<std::filesystem::path> restore_encrypted_archive(const std::filesystem::path& archive,
                                                        const ArchiveCipherFor& cipher_for,
                                                        const std::filesystem::path& root);

// A tar path the restore accepts: 1 to 9 components joined by single "/", none of them empty,
// "." or "..", no ":" or backslash anywhere.
bool is_safe_entry_path(std::string_view path);

}  // namespace qorm
