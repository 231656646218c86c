// Outside bytes (child output, file names, paths) turned into valid UTF-8 for texts and the page.
#include "common/display_text.hpp"

#include <cstdint>

namespace qorm {

namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";

// Length of the well-formed sequence at the start of `s`, or, when it is ill-formed, minus the
// length of its maximal subpart (at least 1), following the Unicode recommended practice.
int sequence_length(std::string_view s) {
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(s[i]); };
  const uint8_t lead = byte(0);
  if (lead < 0x80) return 1;
  int needed = 0;
  uint8_t low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    needed = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    needed = 2;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    needed = 3;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return -1;
  }
  for (int i = 1; i <= needed; ++i) {
    if (static_cast<size_t>(i) >= s.size()) return -i;
    const uint8_t b = byte(i);
    const uint8_t lo = i == 1 ? low : 0x80;
    const uint8_t hi = i == 1 ? high : 0xBF;
    if (b < lo || b > hi) return -i;
  }
  return needed + 1;
}

}  // namespace

std::string display_text(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  size_t i = 0;
  while (i < bytes.size()) {
    const int length = sequence_length(bytes.substr(i));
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

std::string display_path(const std::filesystem::path& path) {
  return display_text(path.native());
}

}  // namespace qorm
