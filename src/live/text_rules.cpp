// Text rules shared by the readers of the benchmark's files: UTF-8, white space, lines, case.
#include "live/text_rules.hpp"

#include <cstdint>
#include <cstring>

#include "common/utf8.hpp"

namespace qorm {

namespace {

// Length of the well-formed UTF-8 sequence at `at`, or 0 when the bytes there are ill-formed.
inline size_t sequence_length(std::string_view s, size_t at) {
  if (static_cast<uint8_t>(s[at]) < 0x80) return 1;
  const int length = utf8_sequence_length(s, at);
  return length > 0 ? static_cast<size_t>(length) : 0;
}

// The code point of the well-formed sequence of `length` bytes at `at`.
char32_t decode(std::string_view s, size_t at, size_t length) {
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(s[at + i]); };
  if (length == 1) return byte(0);
  char32_t value = byte(0) & (0x7F >> length);
  for (size_t i = 1; i < length; ++i) value = (value << 6) | (byte(i) & 0x3F);
  return value;
}

// True for the ASCII bytes of the white-space set: tab, line feed, vertical tab, form feed,
// carriage return and space.
inline bool is_ascii_white_space(uint8_t c) {
  return c == ' ' || static_cast<uint8_t>(c - 0x09) <= 0x0D - 0x09;
}

// Length of the white-space character at `at`, or 0 when there is none there. Measurement files
// are almost all ASCII, so the one-byte case is decided without decoding.
inline size_t white_space_length(std::string_view s, size_t at) {
  const auto lead = static_cast<uint8_t>(s[at]);
  if (lead < 0x80) return is_ascii_white_space(lead) ? 1 : 0;
  const size_t length = sequence_length(s, at);
  if (length == 0) return 0;
  return is_unicode_white_space(decode(s, at, length)) ? length : 0;
}

// Length of the character at `at`, an ill-formed byte counting as one character.
inline size_t character_length(std::string_view s, size_t at) {
  const size_t length = sequence_length(s, at);
  return length == 0 ? 1 : length;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  constexpr uint64_t high_bits = 0x8080808080808080u;
  size_t i = 0;
  while (i < bytes.size()) {
    // Skip ASCII eight bytes at a time; only a word with a high bit set needs decoding.
    while (bytes.size() - i >= 8) {
      uint64_t word;
      std::memcpy(&word, bytes.data() + i, sizeof word);
      if ((word & high_bits) != 0) break;
      i += 8;
    }
    if (i >= bytes.size()) break;
    const size_t length = sequence_length(bytes, i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

bool is_unicode_white_space(char32_t c) {
  // Written out because GLib's g_unichar_isspace leaves out vertical tab and U+0085.
  switch (c) {
    case 0x0009:
    case 0x000A:
    case 0x000B:
    case 0x000C:
    case 0x000D:
    case 0x0020:
    case 0x0085:
    case 0x00A0:
    case 0x1680:
    case 0x2000:
    case 0x2001:
    case 0x2002:
    case 0x2003:
    case 0x2004:
    case 0x2005:
    case 0x2006:
    case 0x2007:
    case 0x2008:
    case 0x2009:
    case 0x200A:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return false;
  }
}

std::string_view trim_white_space(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    const size_t length = white_space_length(text, begin);
    if (length == 0) break;
    begin += length;
  }
  // Walk forward to find where the trailing white space starts: UTF-8 is read front to back.
  size_t end = begin;
  size_t i = begin;
  while (i < text.size()) {
    const size_t space = white_space_length(text, i);
    if (space > 0) {
      i += space;
    } else {
      i += character_length(text, i);
      end = i;
    }
  }
  return text.substr(begin, end - begin);
}

bool WhiteSpaceTokens::next(std::string_view& token) {
  const size_t size = text_.size();
  while (at_ < size) {
    const auto byte = static_cast<uint8_t>(text_[at_]);
    if (byte < 0x80) {  // ASCII, decided without decoding
      if (!is_ascii_white_space(byte)) break;
      ++at_;
      continue;
    }
    const size_t space = white_space_length(text_, at_);
    if (space == 0) break;
    at_ += space;
  }
  if (at_ >= size) return false;
  const size_t start = at_;
  while (at_ < size) {
    const auto byte = static_cast<uint8_t>(text_[at_]);
    if (byte < 0x80) {
      if (is_ascii_white_space(byte)) break;
      ++at_;
      continue;
    }
    if (white_space_length(text_, at_) != 0) break;
    at_ += character_length(text_, at_);
  }
  token = text_.substr(start, at_ - start);
  return true;
}

std::vector<std::string_view> split_white_space(std::string_view text) {
  std::vector<std::string_view> pieces;
  WhiteSpaceTokens tokens(text);
  std::string_view token;
  while (tokens.next(token)) pieces.push_back(token);
  return pieces;
}

bool Lines::next(std::string_view& line) {
  if (done_) return false;
  const size_t feed = text_.find('\n', at_);
  if (feed == std::string_view::npos) {
    line = text_.substr(at_);
    done_ = true;
    return true;
  }
  size_t end = feed;
  if (end > at_ && text_[end - 1] == '\r') --end;
  line = text_.substr(at_, end - at_);
  at_ = feed + 1;
  return true;
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> result;
  Lines lines(text);
  std::string_view line;
  while (lines.next(line)) result.push_back(line);
  return result;
}

std::string ascii_lower(std::string_view text) {
  std::string lower;
  ascii_lower_into(text, lower);
  return lower;
}

void ascii_lower_into(std::string_view text, std::string& lower) {
  lower.resize(text.size());
  char* out = lower.data();
  // Branch-free so that the compiler can work on many bytes at once.
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    out[i] = static_cast<char>(c + (static_cast<unsigned char>(c - 'A') < 26 ? 32 : 0));
  }
}

}  // namespace qorm
