// Outside bytes (child output, file names, paths) turned into valid UTF-8 for texts and the page.
#include "common/display_text.hpp"

#include "common/utf8.hpp"

namespace qorm {

namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";

#include "common/escaped_characters_table.inc"

// Characters shown by their code point: the controls beyond ASCII, the line and paragraph
// separators, and every character that shows nothing yet can hide text or reorder how it is
// shown (format characters such as direction marks, overrides, isolates, zero-width spaces and
// tags, variation selectors and the other default-ignorable code points).
bool shown_as_code(char32_t c) {
  return in_ranges(escaped_ranges, c);
}

}  // namespace

std::string display_text(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  size_t i = 0;
  while (i < bytes.size()) {
    const int length = utf8_sequence_length(bytes, i);
    if (length > 0) {
      text.append(bytes.substr(i, length));
      i += length;
    } else {
      text.append(replacement);
      i += -length;
    }
  }
  return text;
}

std::string quoted_value(std::string_view bytes, std::size_t limit) {
  // Only the prefix that can hold `limit` characters is converted; a character is at most four
  // bytes, and each ill-formed byte becomes one character.
  const std::string text = display_text(bytes.substr(0, 4 * limit + 4));
  size_t at = 0;
  for (std::size_t characters = 0; at < text.size() && characters < limit; ++characters) {
    at += static_cast<size_t>(utf8_sequence_length(text, at));
  }
  if (at >= text.size() && bytes.size() <= 4 * limit + 4) return text;
  return text.substr(0, at) + "\u2026";
}

std::string display_path(const std::filesystem::path& path) {
  return display_text(path.native());
}

std::string escaped_controls(std::string_view bytes) {
  static constexpr char hex[] = "0123456789abcdef";
  const std::string text = display_text(bytes);
  std::string escaped;
  escaped.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    const int length = utf8_sequence_length(text, at);
    const char32_t c = utf8_code_point(text, at, length);
    if (c == '\\') {
      escaped += "\\\\";
    } else if (c < 0x20 || c == 0x7F) {
      escaped += '\\';
      switch (c) {
        case '\n':
          escaped += 'n';
          break;
        case '\r':
          escaped += 'r';
          break;
        case '\t':
          escaped += 't';
          break;
        default:
          escaped += 'x';
          escaped += hex[c >> 4];
          escaped += hex[c & 0xF];
      }
    } else if (shown_as_code(c)) {
      // Four digits, or eight after "\U" beyond the first plane, so no digit that follows the
      // character can be read as part of its escape.
      escaped += c > 0xFFFF ? "\\U" : "\\u";
      for (int shift = c > 0xFFFF ? 28 : 12; shift >= 0; shift -= 4) {
        escaped += hex[(c >> shift) & 0xF];
      }
    } else {
      escaped.append(text, at, static_cast<size_t>(length));
    }
    at += static_cast<size_t>(length);
  }
  return escaped;
}

}  // namespace qorm
