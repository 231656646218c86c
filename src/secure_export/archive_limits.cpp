// The rules both sides of an archive keep: entry paths, counts and the archive file's size.
#include "secure_export/archive_limits.hpp"

#include "secure_export/tar_header.hpp"

namespace qorm {

namespace {

constexpr std::uint64_t tar_end_bytes = 2 * tar_block_size;

std::uint64_t padded(std::uint64_t size) {
  return size + tar_padding(size);
}

}  // namespace

std::vector<std::string_view> split_entry_path(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = path.find('/', start);
    parts.push_back(path.substr(start, slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return parts;
}

std::optional<std::string> safe_entry_path(std::string_view path) {
  if (path.size() > tar_long_name_limit) return {};
  if (path.find_first_of(std::string_view(":\\\0", 3)) != std::string_view::npos) return {};
  const auto parts = split_entry_path(path);
  // The first component names the top; a last one that is empty, "." or ".." names a folder.
  const std::string_view first = parts.front(), last = parts.back();
  if (first.empty() || first == "." || last.empty() || last == "." || last == "..") return {};
  std::string joined;
  std::size_t components = 0;
  for (const std::string_view part : parts) {
    if (part == "..") return {};
    // "a//b" and "a/./b", as other tar writers may store them, both name a/b.
    if (part.empty() || part == ".") continue;
    if (++components > archive_max_components) return {};
    if (!joined.empty()) joined += '/';
    joined += part;
  }
  return joined;
}

std::uint64_t tar_entry_bytes(std::size_t path_size, std::uint64_t size) {
  std::uint64_t bytes = tar_block_size + padded(size);
  if (path_size >= tar_name_size) bytes += tar_block_size + padded(path_size + 1);
  return bytes;
}

std::uint64_t archive_file_size(std::uint64_t tar_bytes) {
  constexpr std::uint64_t frame_overhead = 4 + archive_tag_size;
  const std::uint64_t data_frames = (tar_bytes + archive_frame_size - 1) / archive_frame_size;
  return archive_header_size + tar_bytes + (data_frames + 1) * frame_overhead;
}

Status ArchiveTally::add_file(std::uint64_t size) {
  if (files_ >= archive_max_files) return fail(beyond_text_);
  if (bytes_ > UINT64_MAX - size) return fail(archive_too_large_text);
  if (bytes_ + size > archive_max_bytes) return fail(beyond_text_);
  files_ += 1;
  bytes_ += size;
  return {};
}

Status ArchiveTally::add_folder() {
  if (folders_ >= archive_max_folders) return fail(beyond_text_);
  folders_ += 1;
  return {};
}

Status ArchiveTally::add_tar_entry(std::size_t path_size, std::uint64_t size) {
  // Within the limits add_file keeps, this sum is far from overflowing.
  const std::uint64_t grown = tar_bytes_ + tar_entry_bytes(path_size, size);
  if (archive_file_size(grown + tar_end_bytes) > archive_max_file_size) return fail(beyond_text_);
  tar_bytes_ = grown;
  return {};
}

}  // namespace qorm
