// The rules every archive keeps, applied alike by the export that writes one and by the restore
// that reads it back, so that whatever the export writes restores: the counts and sizes, the
// entry paths, and the size of the archive file itself. A rule the restore adds belongs here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "secure_export/archive_cipher.hpp"

namespace qorm {

inline constexpr std::uint64_t archive_max_files = 100000;
inline constexpr std::uint64_t archive_max_folders = 100000;
inline constexpr std::uint64_t archive_max_bytes = 17179869184ull;      // 16 GiB
inline constexpr std::uint64_t archive_max_file_size = 17314086912ull;  // 16 GiB + 128 MiB
// Names in an entry path: the file and the folders from the run folder down to it.
inline constexpr std::size_t archive_max_components = 9;
inline constexpr int archive_max_depth = static_cast<int>(archive_max_components) - 1;
// The longest path a long-name entry may carry (9 components of at most 255 bytes, and the
// separators, fit well inside).
inline constexpr std::size_t tar_long_name_limit = 4096;

// The names of an entry path, split at every "/" (empty ones included).
std::vector<std::string_view> split_entry_path(std::string_view path);

// The path a tar entry's path is restored at: its components joined by single "/". A path is
// refused (none) unless it is relative, holds no ".." and no ":", backslash or NUL, starts and
// ends with a name, has 1 to 9 names and fits a long-name entry; empty and "." components inside
// it are dropped.
std::optional<std::string> safe_entry_path(std::string_view path);

// The tar bytes of one file at a path of `path_size` bytes holding `size` bytes: its long-name
// entry when the path does not fit the header, its header, its data and the padding.
std::uint64_t tar_entry_bytes(std::size_t path_size, std::uint64_t size);

// The size of the archive file whose plaintext is a tar stream of `tar_bytes`: the header, each
// frame's length word and tag around the data, and the final frame.
std::uint64_t archive_file_size(std::uint64_t tar_bytes);

// What an archive holds, counted against the limits as it grows: its files with their sizes and,
// apart from them, the folders that hold them (empty folders are not carried).
class ArchiveTally {
 public:
  // `beyond_text` is the answer for a file or folder beyond the limits.
  explicit ArchiveTally(const char* beyond_text) : beyond_text_(beyond_text) {}

  Status add_file(std::uint64_t size);
  Status add_folder();

  // The writing side of a file added with add_file: its entry in the tar stream, refused when the
  // finished archive file would be larger than a restore reads.
  Status add_tar_entry(std::size_t path_size, std::uint64_t size);

 private:
  const char* beyond_text_;
  std::uint64_t files_ = 0;
  std::uint64_t folders_ = 0;
  std::uint64_t bytes_ = 0;
  std::uint64_t tar_bytes_ = 0;  // without the end of the stream
};

}  // namespace qorm
