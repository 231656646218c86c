// Reading a child's output stream while keeping only its newest part.
#pragma once

#include <cstddef>
#include <string>

namespace qorm {

inline constexpr std::size_t kOutputTailLimit = 1048576;

// Reads fd to its end (or first read error) and returns the newest kOutputTailLimit bytes as they
// are; closes fd.
std::string read_output_tail(int fd);

// read_output_tail as text, invalid UTF-8 replaced by U+FFFD; closes fd.
std::string capture_output_tail(int fd);

}  // namespace qorm
