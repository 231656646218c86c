// Character rules for the benchmark's report text: terminal escape sequences and the characters
// that frame its lines.
#pragma once

#include <string>
#include <string_view>

namespace qorm {

// `text` (valid UTF-8) without terminal escape sequences: ESC "[" up to and including the first
// character from "@" to "~" (or the end), ESC with the one character after it, a lone final ESC.
std::string strip_ansi_sequences(std::string_view text);

// Unicode white space, and the box-drawing characters that frame the report's lines
// (U+2500, U+2502, the corners and tees, and the double bar and double corners).
bool is_frame_char(char32_t c);

// `text` (valid UTF-8) without frame characters at either end.
std::string_view trim_frame_chars(std::string_view text);

// `text` (valid UTF-8) without Unicode white space at its start.
std::string_view trim_leading_white_space(std::string_view text);

// The code point of the well-formed UTF-8 sequence at `at`, and its length in bytes; an
// ill-formed byte reads as U+FFFD of length 1.
struct Utf8Char {
  char32_t code_point = 0;
  size_t length = 1;
};
Utf8Char utf8_char_at(std::string_view text, size_t at);

// The start of the character that ends just before byte `end` (which must be above 0).
size_t utf8_char_start_before(std::string_view text, size_t end);

}  // namespace qorm
