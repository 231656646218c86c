// Tar headers, GNU's written and GNU's or POSIX ustar's read: octal fields, base-256 for numbers
// too large for them, the checksum.
#include "secure_export/tar_header.hpp"

#include <algorithm>
#include <numeric>

namespace qorm {

namespace {

constexpr std::size_t mode_at = 100, uid_at = 108, gid_at = 116, size_at = 124, mtime_at = 136;
constexpr std::size_t checksum_at = 148, type_at = 156, magic_at = 257, prefix_at = 345;
constexpr std::size_t prefix_size = 155;
constexpr std::string_view gnu_magic("ustar  \0", 8);
constexpr std::string_view ustar_magic("ustar\00000", 8);  // "ustar", NUL, version "00"

std::string_view text_field(const TarBlock& block, std::size_t at, std::size_t width) {
  const auto* field = reinterpret_cast<const char*>(block.data()) + at;
  return std::string_view(field, std::find(field, field + width, '\0') - field);
}

// An octal number with a NUL at the end of the field, or GNU's base-256 form (top bit set,
// big-endian) when the octal digits do not suffice.
void put_number(unsigned char* field, std::size_t width, std::uint64_t value) {
  const std::size_t digits = width - 1;
  if (digits >= 22 || value < (std::uint64_t{1} << (3 * digits))) {
    for (std::size_t i = digits; i-- > 0;) {
      field[i] = static_cast<unsigned char>('0' + (value & 7));
      value >>= 3;
    }
    field[digits] = 0;
    return;
  }
  std::fill_n(field, width, 0);
  for (std::size_t i = width; i-- > 1 && value != 0;) {
    field[i] = static_cast<unsigned char>(value & 0xff);
    value >>= 8;
  }
  field[0] = 0x80;
}

std::optional<std::uint64_t> get_number(const unsigned char* field, std::size_t width) {
  if (field[0] & 0x80) {
    if (field[0] != 0x80) return std::nullopt;  // negative or beyond 64 bits
    std::uint64_t value = 0;
    for (std::size_t i = 1; i < width; ++i) {
      if (value >> 56) return std::nullopt;
      value = (value << 8) | field[i];
    }
    return value;
  }
  std::size_t i = 0;
  while (i < width && field[i] == ' ') ++i;
  std::uint64_t value = 0;
  bool any = false;
  for (; i < width && field[i] >= '0' && field[i] <= '7'; ++i) {
    if (value >> 61) return std::nullopt;
    value = value * 8 + static_cast<std::uint64_t>(field[i] - '0');
    any = true;
  }
  for (; i < width; ++i) {
    if (field[i] != ' ' && field[i] != 0) return std::nullopt;
  }
  if (!any) return std::nullopt;
  return value;
}

std::uint64_t header_sum(const TarBlock& block) {
  std::uint64_t sum = std::accumulate(block.begin(), block.end(), std::uint64_t{0});
  for (std::size_t i = 0; i < 8; ++i) sum = sum - block[checksum_at + i] + ' ';
  return sum;
}

}  // namespace

TarBlock make_tar_header(const TarHeaderFields& fields) {
  TarBlock block{};
  std::copy_n(fields.name.begin(), std::min(fields.name.size(), tar_name_size), block.begin());
  put_number(block.data() + mode_at, 8, fields.mode);
  put_number(block.data() + uid_at, 8, fields.uid);
  put_number(block.data() + gid_at, 8, fields.gid);
  put_number(block.data() + size_at, 12, fields.size);
  put_number(block.data() + mtime_at, 12, fields.mtime);
  block[type_at] = static_cast<unsigned char>(fields.type);
  std::copy(gnu_magic.begin(), gnu_magic.end(), block.begin() + magic_at);
  const std::uint64_t sum = header_sum(block);
  put_number(block.data() + checksum_at, 7, sum);  // six digits and a NUL
  block[checksum_at + 7] = ' ';
  return block;
}

std::optional<TarHeaderView> read_tar_header(const TarBlock& block) {
  const auto stored = get_number(block.data() + checksum_at, 8);
  if (!stored || *stored != header_sum(block)) return std::nullopt;
  const bool gnu = std::equal(gnu_magic.begin(), gnu_magic.end(), block.begin() + magic_at);
  // Other tar writers use the POSIX layout, where a path too long for the name field continues
  // in front of it in the prefix field; in GNU headers those bytes hold other fields.
  const bool ustar = std::equal(ustar_magic.begin(), ustar_magic.end(), block.begin() + magic_at);
  if (!gnu && !ustar) return std::nullopt;
  const auto size = get_number(block.data() + size_at, 12);
  if (!size) return std::nullopt;
  TarHeaderView view;
  view.type = static_cast<char>(block[type_at]);
  view.name = text_field(block, 0, tar_name_size);
  if (ustar) view.prefix = text_field(block, prefix_at, prefix_size);
  view.size = *size;
  return view;
}

bool is_zero_block(const TarBlock& block) {
  return std::all_of(block.begin(), block.end(), [](unsigned char b) { return b == 0; });
}

}  // namespace qorm
