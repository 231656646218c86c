// Full Unicode lower-casing, the same in every locale: the run list's query and the diagnosis.
#include "live/unicode_lower.hpp"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <vector>

#include "common/utf8.hpp"

namespace qorm {

namespace {

struct LowerCasePair {
  char32_t from;
  char32_t to;
};

#include "live/unicode_lower_table.inc"

// The cases that the pair table cannot express: U+0130 maps to two code points, and a capital
// sigma's lower case depends on its neighbours.
constexpr char32_t capital_sigma = 0x03A3;
constexpr char32_t small_sigma = 0x03C3;
constexpr char32_t final_sigma = 0x03C2;
constexpr char32_t capital_i_with_dot = 0x0130;

// ASCII is mapped directly; other code points are found by binary search on `from`, so
// `lower_case_pairs` must be sorted by `from` in ascending order. A code point with no pair comes
// back unchanged. For example, 'Q' (0x51) gives 0x71 'q'.
char32_t simple_lower(char32_t c) {
  if (c < 0x80) return c >= 'A' && c <= 'Z' ? c + 0x20 : c;
  const auto found =
      std::lower_bound(std::begin(lower_case_pairs), std::end(lower_case_pairs), c,
                       [](const LowerCasePair& pair, char32_t v) { return pair.from < v; });
  return found != std::end(lower_case_pairs) && found->from == c ? found->to : c;
}

bool is_case_ignorable(char32_t c) {
  return in_ranges(case_ignorable_ranges, c);
}

bool is_cased(char32_t c) {
  return in_ranges(cased_ranges, c);
}

// One decoded character: its code point (none for an ill-formed byte) and its bytes.
struct Character {
  char32_t code_point = 0;
  bool valid = false;
  size_t at = 0;
  size_t length = 1;
};

// Each ill-formed byte becomes its own invalid Character of length 1, so `at` always advances and
// the loop ends. Positions in the result are character indices, and the sigma check steps through
// them one character at a time.
std::vector<Character> decode_all(std::string_view text) {
  std::vector<Character> characters;
  for (size_t at = 0; at < text.size();) {
    Character c;
    c.at = at;
    const int length = utf8_sequence_length(text, at);
    if (length > 0) {
      c.valid = true;
      c.length = static_cast<size_t>(length);
      c.code_point = utf8_code_point(text, at, length);
    }
    characters.push_back(c);
    at += c.length;
  }
  return characters;
}

// Skipping case-ignorable characters from `from` in direction `step`, the next one is cased.
bool cased_beyond_ignorable(const std::vector<Character>& characters, std::ptrdiff_t from,
                            std::ptrdiff_t step) {
  // `from` may be -1 or the vector's size when the sigma is the first or last character; the
  // bounds in the condition make that case return false. An invalid character ends the search as
  // not cased.
  for (std::ptrdiff_t i = from; i >= 0 && i < std::ptrdiff_t(characters.size()); i += step) {
    const Character& c = characters[static_cast<size_t>(i)];
    if (!c.valid) return false;
    if (!is_case_ignorable(c.code_point)) return is_cased(c.code_point);
  }
  return false;
}

// Encodes by code point range, from 1 to 4 bytes. For example, U+03C2 (below 0x800) gives
// 0xC0|(0x3C2>>6) = 0xCF and 0x80|(0x3C2&0x3F) = 0x82.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

}  // namespace

std::string unicode_lower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Folder names are nearly always ASCII: no decoding for them.
  if (std::all_of(text.begin(), text.end(),
                  [](char c) { return static_cast<uint8_t>(c) < 0x80; })) {
    // Applies the same ASCII rule as simple_lower; this path leaves out only the decoding.
    for (const char c : text) out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c + 0x20) : c);
    return out;
  }
  const auto characters = decode_all(text);
  for (size_t i = 0; i < characters.size(); ++i) {
    const Character& c = characters[i];
    if (!c.valid) {
      // Ill-formed bytes are copied as they are, so the output is not always valid UTF-8.
      out.append(text.substr(c.at, c.length));
    } else if (c.code_point == capital_i_with_dot) {
      // This turns two bytes into three, so the output can be longer than the input; the reserve
      // above is only a starting size.
      out += "i\xCC\x87";  // "i" and U+0307 COMBINING DOT ABOVE
    } else if (c.code_point == capital_sigma) {
      const auto index = static_cast<std::ptrdiff_t>(i);
      // The final form needs a cased character before the sigma and none after it, skipping
      // case-ignorable characters both ways. For "ΟΔΟΣ" the sigma has Ο before it and nothing
      // after, so it becomes U+03C2. A lone "Σ" has nothing cased before it, so it becomes U+03C3.
      const bool word_final = cased_beyond_ignorable(characters, index - 1, -1) &&
                              !cased_beyond_ignorable(characters, index + 1, 1);
      append_utf8(out, word_final ? final_sigma : small_sigma);
    } else {
      append_utf8(out, simple_lower(c.code_point));
    }
  }
  return out;
}

}  // namespace qorm
