// The restore's tar reader: strict headers, long names as one bounded entry before their file.
#include "secure_export/tar_reader.hpp"

#include <algorithm>
#include <vector>

#include "secure_export/secret_wipe.hpp"
#include "secure_export/tar_header.hpp"

namespace qorm {

namespace {

constexpr const char* cut_text = "The encrypted archive is truncated.";

}  // namespace

Status TarReader::read_block(std::span<unsigned char> out) {
  while (!out.empty()) {
    auto got = source_.read_archive_frames(out);
    if (!got) return got.take_error();
    if (*got == 0) return fail(cut_text);
    out = out.subspan(*got);
  }
  return {};
}

// Reads one header block; false when the stream ends before its first byte.
Result<bool> TarReader::read_header_block(TarBlock& block) {
  auto got = source_.read_archive_frames(block);
  if (!got) return got.take_error();
  if (*got == 0) return false;
  if (Status read = read_block(std::span(block).subspan(*got)); !read) return read.take_error();
  return true;
}

Result<std::optional<TarEntry>> TarReader::next_entry() {
  std::optional<std::string> long_name;
  for (;;) {
    TarBlock block{};
    auto read = read_header_block(block);
    if (!read) return read.take_error();
    // Other tar writers may end the stream without the two zero blocks, or write no entry at
    // all; every frame up to the final one has authenticated, so nothing is missing.
    if (!*read || is_zero_block(block)) {
      if (long_name) return fail(unsafe_entry_text);  // a long name for no entry
      return std::optional<TarEntry>();
    }
    const auto header = read_tar_header(block);
    if (!header) return fail(unsafe_entry_text);
    if (header->type == tar_long_name_type) {
      if (long_name || header->size == 0 || header->size > tar_long_name_limit + 1) {
        return fail(unsafe_entry_text);
      }
      std::vector<unsigned char> data(header->size + tar_padding(header->size));
      if (Status read = read_block(data); !read) return read.take_error();
      std::string name(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(header->size));
      // The name ends with its NUL terminators; a NUL before them is refused.
      while (!name.empty() && name.back() == '\0') name.pop_back();
      if (name.find('\0') != std::string::npos) return fail(unsafe_entry_text);
      long_name = std::move(name);
      continue;
    }
    TarEntry entry;
    entry.type = header->type;
    if (long_name) {
      entry.path = std::move(*long_name);
    } else if (!header->prefix.empty()) {
      entry.path = std::string(header->prefix) + "/" + std::string(header->name);
    } else {
      entry.path = std::string(header->name);
    }
    entry.size = header->size;
    data_left_ = header->size;
    padding_left_ = tar_padding(header->size);
    return std::optional<TarEntry>(std::move(entry));
  }
}

Result<std::span<const unsigned char>> TarReader::read_data_view() {
  if (data_left_ == 0) {
    std::array<unsigned char, tar_block_size> padding{};
    if (Status read = read_block({padding.data(), padding_left_}); !read) {
      return read.take_error();
    }
    padding_left_ = 0;
    return std::span<const unsigned char>();
  }
  auto got = source_.read_archive_view(
      static_cast<std::size_t>(std::min<std::uint64_t>(archive_frame_size, data_left_)));
  if (!got) return got.take_error();
  if (got->empty()) return fail(cut_text);
  data_left_ -= got->size();
  return *got;
}

Status TarReader::drain_zeros() {
  std::vector<unsigned char> block(65536);
  for (;;) {
    auto got = source_.read_archive_frames(block);
    if (!got) return got.take_error();
    if (*got == 0) return {};
    if (!std::all_of(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(*got),
                     [](unsigned char b) { return b == 0; })) {
      wipe_bytes(block.data(), block.size());
      return fail("Unexpected archive data.");
    }
  }
}

}  // namespace qorm
