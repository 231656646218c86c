// Character rules for the benchmark's report text: terminal escape sequences and the characters
// that frame its lines.
#include "setup/report_text.hpp"

#include "common/utf8.hpp"
#include "live/text_rules.hpp"

namespace qorm {

Utf8Char utf8_char_at(std::string_view text, size_t at) {
  const int length = utf8_sequence_length(text, at);
  if (length <= 0) return {0xFFFD, 1};
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[at + i]); };
  if (length == 1) return {byte(0), 1};
  char32_t value = byte(0) & (0x7F >> length);
  for (int i = 1; i < length; ++i) value = (value << 6) | (byte(static_cast<size_t>(i)) & 0x3F);
  return {value, static_cast<size_t>(length)};
}

size_t utf8_char_start_before(std::string_view text, size_t end) {
  size_t start = end - 1;
  // Continuation bytes belong to the character that started before them.
  while (start > 0 && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
    --start;
  }
  return start;
}

std::string strip_ansi_sequences(std::string_view text) {
  std::string kept;
  kept.reserve(text.size());
  size_t at = 0;
  while (at < text.size()) {
    if (text[at] != '\x1b') {
      const size_t length = utf8_char_at(text, at).length;
      kept.append(text.substr(at, length));
      at += length;
      continue;
    }
    ++at;
    if (at >= text.size()) break;
    if (text[at] != '[') {
      at += utf8_char_at(text, at).length;
      continue;
    }
    ++at;
    // The control sequence ends with its first character from "@" to "~"; a multi-byte
    // character is never one, so the search can go byte by byte.
    while (at < text.size() && !(text[at] >= '@' && text[at] <= '~')) ++at;
    if (at < text.size()) ++at;
  }
  return kept;
}

bool is_frame_char(char32_t c) {
  switch (c) {
    case 0x2500:  // light horizontal
    case 0x2502:  // light vertical
    case 0x250C:
    case 0x2510:
    case 0x2514:
    case 0x2518:
    case 0x251C:
    case 0x2524:
    case 0x2551:  // double vertical
    case 0x2554:
    case 0x2557:
    case 0x255A:
    case 0x255D:
      return true;
    default:
      return is_unicode_white_space(c);
  }
}

std::string_view trim_frame_chars(std::string_view text) {
  size_t start = 0;
  while (start < text.size()) {
    const Utf8Char next = utf8_char_at(text, start);
    if (!is_frame_char(next.code_point)) break;
    start += next.length;
  }
  size_t end = text.size();
  while (end > start) {
    const size_t before = utf8_char_start_before(text, end);
    if (!is_frame_char(utf8_char_at(text, before).code_point)) break;
    end = before;
  }
  return text.substr(start, end - start);
}

std::string_view trim_leading_white_space(std::string_view text) {
  size_t start = 0;
  while (start < text.size()) {
    const Utf8Char next = utf8_char_at(text, start);
    if (!is_unicode_white_space(next.code_point)) break;
    start += next.length;
  }
  return text.substr(start);
}

}  // namespace qorm
