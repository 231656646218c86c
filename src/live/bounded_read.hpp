// Reads a measurement or settings file whole, refusing anything that is not a bounded regular file.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace qorm {

// Cap for plotter.txt, the score file and other small records.
inline constexpr size_t small_file_cap = size_t{1} << 20;
// Cap for a raw latency or bandwidth file and for a CSV file.
inline constexpr size_t raw_file_cap = size_t{256} << 20;

// The bytes of the file at `path`, or none when it cannot be opened or read, is not a regular file
// (a FIFO or device named like a measurement file must not block the reader) or holds more than
// `cap` bytes. The file is opened non-blocking and close-on-exec; when `follow_last_link` is false
// a symbolic link as the last path component is refused.
std::optional<std::string> read_regular_file(const std::filesystem::path& path, size_t cap,
                                             bool follow_last_link);

// The bytes of a file in storage that is not cleared before the read fills it: a large file's
// pages are then touched once, by the read, instead of twice.
class FileBytes {
 public:
  FileBytes() = default;
  FileBytes(FileBytes&& other) noexcept
      : data_(std::move(other.data_)),
        size_(std::exchange(other.size_, 0)),
        capacity_(std::exchange(other.capacity_, 0)) {}
  FileBytes& operator=(FileBytes&& other) noexcept {
    data_ = std::move(other.data_);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
    return *this;
  }

  std::string_view view() const { return {data_.get(), size_}; }
  size_t size() const { return size_; }

  // Room for `count` more bytes at the end, to be filled by the caller.
  char* extend(size_t count);
  // Drops the bytes from `count` on.
  void truncate(size_t count);

 private:
  struct Free {
    void operator()(char* bytes) const { std::free(bytes); }
  };
  std::unique_ptr<char, Free> data_;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

// read_regular_file into FileBytes, for the readers that only look at the bytes.
std::optional<FileBytes> read_regular_file_bytes(const std::filesystem::path& path, size_t cap,
                                                 bool follow_last_link);

}  // namespace qorm
