// Reads a measurement or settings file whole, refusing anything that is not a bounded regular file.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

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

}  // namespace qorm
