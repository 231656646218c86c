// Text rules shared by the readers of the benchmark's files: UTF-8, white space, lines, case.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qorm {

// True when `bytes` is well-formed UTF-8 (NUL bytes included).
bool is_valid_utf8(std::string_view bytes);

// True for the code points of the Unicode White_Space property: tab, line feed, vertical tab,
// form feed, carriage return, space, U+0085, no-break space and the other Unicode blanks and
// separators.
bool is_unicode_white_space(char32_t code_point);

// `text` (valid UTF-8) without Unicode white space at either end.
std::string_view trim_white_space(std::string_view text);

// The pieces of `text` (valid UTF-8) between runs of Unicode white space, empty pieces left out.
std::vector<std::string_view> split_white_space(std::string_view text);

// The same pieces one at a time, so that a huge line costs no list.
class WhiteSpaceTokens {
 public:
  explicit WhiteSpaceTokens(std::string_view text) : text_(text) {}
  // The next piece, or false when there is none left.
  bool next(std::string_view& token);

 private:
  std::string_view text_;
  size_t at_ = 0;
};

// Lines split at each line feed; a carriage return directly before the line feed goes with it.
// The text after the last line feed is the last line, even when empty ("a\n" gives "a" and "").
std::vector<std::string_view> split_lines(std::string_view text);

// The same lines one at a time, so that a file of many short lines costs no list.
class Lines {
 public:
  explicit Lines(std::string_view text) : text_(text) {}
  // The next line, or false after the last one.
  bool next(std::string_view& line);

 private:
  std::string_view text_;
  size_t at_ = 0;
  bool done_ = false;
};

// True when `part` occurs in `text`, byte for byte (an empty part occurs everywhere).
inline bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// `text` with its ASCII letters lower-cased; every other byte unchanged.
std::string ascii_lower(std::string_view text);

// The same into `lower`, whose storage is reused: a loop over many lines allocates once.
void ascii_lower_into(std::string_view text, std::string& lower);

}  // namespace qorm
