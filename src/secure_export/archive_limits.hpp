// The size rule every archive keeps, applied alike by the export that writes one and by the
// restore that reads it back, so that whatever the export writes restores.
#pragma once

#include <cstdint>

#include "common/result.hpp"
#include "secure_export/archive_cipher.hpp"

namespace qorm {

inline constexpr std::uint64_t archive_max_files = 100000;
inline constexpr std::uint64_t archive_max_folders = 100000;
inline constexpr std::uint64_t archive_max_bytes = 17179869184ull;  // 16 GiB

// What an archive holds, counted against the limits as it grows: its files with their sizes and,
// apart from them, the folders that hold them (empty folders are not carried).
class ArchiveTally {
 public:
  // `beyond_text` is the answer for a file or folder beyond the limits.
  explicit ArchiveTally(const char* beyond_text) : beyond_text_(beyond_text) {}

  Status add_file(std::uint64_t size) {
    if (files_ >= archive_max_files) return fail(beyond_text_);
    if (bytes_ > UINT64_MAX - size) return fail(archive_too_large_text);
    if (bytes_ + size > archive_max_bytes) return fail(beyond_text_);
    files_ += 1;
    bytes_ += size;
    return {};
  }

  Status add_folder() {
    if (folders_ >= archive_max_folders) return fail(beyond_text_);
    folders_ += 1;
    return {};
  }

 private:
  const char* beyond_text_;
  std::uint64_t files_ = 0;
  std::uint64_t folders_ = 0;
  std::uint64_t bytes_ = 0;
};

}  // namespace qorm
