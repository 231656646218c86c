// UTF-8 well-formedness as the Unicode standard defines it, shared by every reader of outside text.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string_view>

namespace qorm {

// The length of the well-formed UTF-8 sequence at `at`; for an ill-formed one, minus the length
// of its maximal subpart (at least 1): the bytes that one U+FFFD stands for.
inline int utf8_sequence_length(std::string_view s, size_t at) {
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(s[at + i]); };
  const uint8_t lead = byte(0);
  if (lead < 0x80) return 1;
  int needed = 0;
  uint8_t low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    needed = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    needed = 2;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    needed = 3;
    if (lead == 0xF0) low = 0x90;   // no overlong forms
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return -1;
  }
  for (int i = 1; i <= needed; ++i) {
    if (at + static_cast<size_t>(i) >= s.size()) return -i;
    const uint8_t b = byte(static_cast<size_t>(i));
    if (b < (i == 1 ? low : 0x80) || b > (i == 1 ? high : 0xBF)) return -i;
  }
  return needed + 1;
}

// The code point of the well-formed sequence of `length` bytes at `at`.
inline char32_t utf8_code_point(std::string_view s, size_t at, int length) {
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(s[at + i]); };
  char32_t value = length == 1 ? byte(0) : byte(0) & (0x7F >> length);
  for (size_t i = 1; i < static_cast<size_t>(length); ++i) value = (value << 6) | (byte(i) & 0x3F);
  return value;
}

// A run of code points, both ends included, as the generated Unicode tables list them.
struct CodePointRange {
  char32_t first;
  char32_t last;
};

// Whether `c` lies in one of `ranges`, which are ascending and apart.
template <size_t N>
bool in_ranges(const CodePointRange (&ranges)[N], char32_t c) {
  const auto after =
      std::upper_bound(std::begin(ranges), std::end(ranges), c,
                       [](char32_t v, const CodePointRange& r) { return v < r.first; });
  return after != std::begin(ranges) && c <= std::prev(after)->last;
}

}  // namespace qorm
