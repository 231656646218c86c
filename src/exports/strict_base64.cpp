// Strict base64 decoding and the Unicode white space around the page's capture text.
#include "exports/strict_base64.hpp"

#include <array>
#include <cstdint>

namespace qorm {

namespace {

// The length of the white-space character that `text` starts with, or 0.
std::size_t space_at_start(std::string_view text) {
  if (text.empty()) return 0;
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char first = b(0);
  // ASCII space and the control bytes tab through carriage return (0x09 to 0x0d) are one-byte
  // white space.
  if (first == ' ' || (first >= 0x09 && first <= 0x0d)) return 1;
  // U+0085 and U+00A0 are the two-byte UTF-8 sequences c2 85 and c2 a0; the size test keeps b(1)
  // inside the view.
  if (text.size() >= 2 && first == 0xc2 && (b(1) == 0x85 || b(1) == 0xa0)) return 2;
  if (text.size() < 3) return 0;
  // Packs the first three bytes into one number so that each three-byte UTF-8 space can be matched
  // with one comparison; U+3000, for example, is e3 80 80.
  const std::uint32_t code = (std::uint32_t{first} << 16) | (std::uint32_t{b(1)} << 8) | b(2);
  if (code == 0xe19a80) return 3;                                          // U+1680
  if (code >= 0xe28080 && code <= 0xe2808a) return 3;                      // U+2000 to U+200A
  if (code == 0xe280a8 || code == 0xe280a9 || code == 0xe280af) return 3;  // U+2028, 2029, 202F
  if (code == 0xe2819f || code == 0xe38080) return 3;                      // U+205F, U+3000
  return 0;
}

// The length of the white-space character that `text` ends with, or 0.
std::size_t space_at_end(std::string_view text) {
  // A suffix counts only when space_at_start consumes exactly all of it, so a lone continuation
  // byte such as a0 at the end is not taken for space.
  for (std::size_t length : {1u, 2u, 3u}) {
    if (text.size() >= length && space_at_start(text.substr(text.size() - length)) == length) {
      return length;
    }
  }
  return 0;
}

// Maps each byte to its index in the standard alphabet and every other byte, '=' included, to -1.
constexpr std::array<std::int8_t, 256> symbol_values = [] {
  std::array<std::int8_t, 256> values{};
  values.fill(-1);
  constexpr std::string_view alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < alphabet.size(); ++i) {
    values[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
  }
  return values;
}();

// Printable ASCII is shown quoted; any other byte is shown as two hex digits, so a newline reads
// "byte 0x0a".
std::string symbol_text(char symbol) {
  const auto byte = static_cast<unsigned char>(symbol);
  if (byte >= 0x21 && byte < 0x7f) return std::string("'") + symbol + "'";
  constexpr char digits[] = "0123456789abcdef";
  return std::string("byte 0x") + digits[byte >> 4] + digits[byte & 15];
}

}  // namespace

// Whole characters are removed one at a time from each end, so mixed runs such as a tab followed
// by U+3000 go entirely.
std::string_view trim_unicode_space(std::string_view text) {
  while (std::size_t length = space_at_start(text)) text.remove_prefix(length);
  while (std::size_t length = space_at_end(text)) text.remove_suffix(length);
  return text;
}

Result<std::string> decode_strict_base64(std::string_view text) {
  // Padding is required, so "QQ" fails here while "QQ==" passes; empty text passes and decodes to
  // no bytes.
  if (text.size() % 4 != 0) return fail("invalid input length " + std::to_string(text.size()));
  std::size_t padding = 0;
  // Only trailing '=' are treated as padding; the size is at least 4 here. An '=' earlier in the
  // text reaches the loop and fails there as invalid padding.
  if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
  const std::size_t symbols = text.size() - padding;
  std::string bytes;
  bytes.reserve((text.size() + 3) / 4 * 3);
  std::uint32_t bits = 0;
  int bit_count = 0;
  for (std::size_t i = 0; i < symbols; ++i) {
    const std::int8_t value = symbol_values[static_cast<unsigned char>(text[i])];
    if (value < 0) {
      if (text[i] == '=') return fail("invalid padding at offset " + std::to_string(i));
      return fail("invalid symbol " + symbol_text(text[i]) + " at offset " + std::to_string(i));
    }
    // Each symbol adds 6 bits; older bits shift out of the 32-bit word, and the & 0xff below drops
    // any that remain above the byte.
    bits = (bits << 6) | static_cast<std::uint32_t>(value);
    bit_count += 6;
    // Worked example "QQ==": Q is 16, so after two symbols bits = 1040 and bit_count = 12; one
    // byte 1040 >> 4 = 65 ('A') is emitted and 4 bits stay.
    if (bit_count >= 8) {
      bit_count -= 8;
      bytes += static_cast<char>((bits >> bit_count) & 0xff);
    }
  }
  // The bits of the last symbol that carry no data must be zero.
  if (bit_count > 0 && (bits & ((1u << bit_count) - 1)) != 0) {
    // The fault is reported at the last data symbol: "QR==" leaves 1041 & 15 = 1, so R fails at
    // offset 1.
    return fail("invalid last symbol " + symbol_text(text[symbols - 1]) + " at offset " +
                std::to_string(symbols - 1));
  }
  return bytes;
}

}  // namespace qorm
