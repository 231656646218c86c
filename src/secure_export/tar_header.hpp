// The 512-byte headers of the archive's GNU tar stream: building them and reading them back.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace qorm {

inline constexpr std::size_t tar_block_size = 512;
inline constexpr std::size_t tar_name_size = 100;
inline constexpr char tar_regular_type = '0';
inline constexpr char tar_long_name_type = 'L';
inline constexpr std::string_view tar_long_name_marker = "././@LongLink";

using TarBlock = std::array<unsigned char, tar_block_size>;

struct TarHeaderFields {
  std::string_view name;  // at most 100 bytes are stored; longer paths go in a long-name entry
  char type = tar_regular_type;
  std::uint32_t mode = 0;
  std::uint64_t uid = 0;
  std::uint64_t gid = 0;
  std::uint64_t size = 0;
  std::uint64_t mtime = 0;
};

// A GNU header ("ustar  " magic) with its checksum.
TarBlock make_tar_header(const TarHeaderFields& fields);

// What the restore reads of a header: its type, its name and prefix fields and its size.
struct TarHeaderView {
  char type = 0;
  std::string_view name;    // up to the first NUL of the 100-byte field
  std::string_view prefix;  // a POSIX header's path prefix, without the "/" that joins it
  std::uint64_t size = 0;
};

// Reads a header whose checksum matches and whose magic is GNU's or POSIX ustar's; none for
// anything else.
std::optional<TarHeaderView> read_tar_header(const TarBlock& block);

bool is_zero_block(const TarBlock& block);

// The number of padding bytes after `size` bytes of data.
inline std::uint64_t tar_padding(std::uint64_t size) {
  return (tar_block_size - size % tar_block_size) % tar_block_size;
}

}  // namespace qorm
