// Outside bytes (child output, file names, paths) turned into valid UTF-8 for texts and the page.
#include "common/display_text.hpp"

#include <cstdint>

#include "common/utf8.hpp"

namespace qorm {

namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";

// Characters shown as "\uXXXX": the C1 controls, the line and paragraph separators, and the
// invisible format characters that can hide text or reorder how it is shown (the Arabic letter
// mark, zero-width spaces and joiners, direction marks, embeddings, overrides and isolates, word
// joiners and invisible operators, the byte-order mark).
bool shown_as_code(char32_t c) {
  return (c >= 0x80 && c <= 0x9F) || c == 0x061C || (c >= 0x200B && c <= 0x200F) ||
         (c >= 0x2028 && c <= 0x202E) || (c >= 0x2060 && c <= 0x2064) ||
         (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF;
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
    const auto length = static_cast<size_t>(utf8_sequence_length(text, at));
    const auto lead = static_cast<uint8_t>(text[at]);
    char32_t c = lead;
    if (length == 2) c = (lead & 0x1Fu) << 6 | (static_cast<uint8_t>(text[at + 1]) & 0x3Fu);
    if (length == 3) {
      c = (lead & 0x0Fu) << 12 | (static_cast<uint8_t>(text[at + 1]) & 0x3Fu) << 6 |
          (static_cast<uint8_t>(text[at + 2]) & 0x3Fu);
    }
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
      escaped += "\\u";
      for (int shift = 12; shift >= 0; shift -= 4) escaped += hex[(c >> shift) & 0xF];
    } else {
      escaped.append(text, at, length);
    }
    at += length;
  }
  return escaped;
}

}  // namespace qorm
