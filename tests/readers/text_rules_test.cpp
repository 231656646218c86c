// UTF-8 validity, Unicode white space, line splitting and ASCII lower-casing.
#include "live/text_rules.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qorm {
namespace {

using Pieces = std::vector<std::string_view>;

// Overlong encodings, surrogates, code points above U+10FFFF, truncated sequences and lone
// continuation bytes are rejected. Embedded NUL bytes are accepted.
TEST(TextRules, Utf8Validity) {
  const std::pair<std::string, bool> cases[] = {
      {"", true},
      {"plain ASCII", true},
      {std::string("nul\0inside", 10), true},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", true},  // é € 😀
      {"\xFF", false},
      {"\xC0\xAF", false},          // overlong "/"
      {"\xE0\x80\xAF", false},      // overlong
      {"\xED\xA0\x80", false},      // surrogate
      {"\xF4\x90\x80\x80", false},  // above U+10FFFF
      {"\xE2\x82", false},          // cut short
      {"\x80", false},              // lone continuation byte
  };
  for (const auto& [text, valid] : cases) {
    SCOPED_TRACE(::testing::PrintToString(text));
    EXPECT_EQ(is_valid_utf8(text), valid);
  }
}

TEST(TextRules, WhiteSpaceIsTheUnicodeSet) {
  // Vertical tab and U+0085 are white space here, unlike GLib's g_unichar_isspace.
  for (const char32_t c : {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2000, 0x200A,
                           0x2028, 0x2029, 0x202F, 0x205F, 0x3000}) {
    // Each listed code point must count as white space. The list covers ASCII controls, NEL,
    // no-break space, the U+2000 range, the line and paragraph separators and the ideographic
    // space.
    EXPECT_TRUE(is_unicode_white_space(c)) << std::hex << static_cast<uint32_t>(c);
  }
  // Zero-width characters, the byte-order mark and the Mongolian vowel separator are excluded.
  for (const char32_t c : {0x00, 0x08, 0x0E, 0x1C, 0x1F, 0x180E, 0x200B, 0x2060, 0xFEFF, 0x41}) {
    EXPECT_FALSE(is_unicode_white_space(c)) << std::hex << static_cast<uint32_t>(c);
  }
}

TEST(TextRules, TrimAndSplitWhiteSpace) {
  const std::string nbsp = "\xC2\xA0", nel = "\xC2\x85", ideographic = "\xE3\x80\x80";
  const std::string zero_width = "\xE2\x80\x8B";
  // Trimming removes white space only at the two ends. Zero-width spaces are kept, and an invalid
  // byte stops the trim.
  EXPECT_EQ(trim_white_space(" \t\v\f\r\n" + nbsp + "a b" + nel + ideographic), "a b");
  EXPECT_EQ(trim_white_space(zero_width + "a" + zero_width), zero_width + "a" + zero_width);
  EXPECT_EQ(trim_white_space("   "), "");
  EXPECT_EQ(trim_white_space("a\xFF "), "a\xFF");  // a stray byte is not white space

  const std::string line = "  1,234" + nbsp + "r2d:u\v" + ideographic + "x" + zero_width + "y ";
  // Any run of Unicode white space separates pieces, and no empty piece is ever produced. The
  // zero-width space stays inside "x…y".
  EXPECT_EQ(split_white_space(line), (Pieces{"1,234", "r2d:u", "x" + zero_width + "y"}));
  EXPECT_EQ(split_white_space(""), Pieces{});
  EXPECT_EQ(split_white_space(" \t "), Pieces{});
}

TEST(TextRules, LinesSplitAtLineFeeds) {
  // N line feeds give N + 1 pieces, and empty input gives one empty line. One CR just before an LF
  // is dropped. A CR anywhere else, including at the very end, is kept.
  const std::pair<std::string, Pieces> cases[] = {
      {"", {""}},
      {"a", {"a"}},
      {"a\n", {"a", ""}},
      {"a\r\nb\r\n", {"a", "b", ""}},
      {"a\rb\n\r\n", {"a\rb", "", ""}},
      {"a\r", {"a\r"}},
      {"\n\n", {"", "", ""}},
  };
  for (const auto& [text, lines] : cases) {
    SCOPED_TRACE(::testing::PrintToString(text));
    EXPECT_EQ(split_lines(text), lines);
  }
}

// Only A to Z change. The characters next to them in ASCII and all non-ASCII bytes, such as É,
// stay as they are.
TEST(TextRules, AsciiLowerTouchesOnlyTheCapitals) {
  const std::pair<std::string, std::string> cases[] = {
      {"CAS_Count_READ \xC3\x89", "cas_count_read \xC3\x89"},
      // Both ends of the capitals and their neighbours.
      {"@AZ[`az{", "@az[`az{"},
      {"ZZYA", "zzya"},
      {"", ""},
  };
  std::string reused = "longer text left from before";
  for (const auto& [text, lower] : cases) {
    EXPECT_EQ(ascii_lower(text), lower) << text;
    // The reused buffer starts out longer than every result, so this checks that ascii_lower_into
    // replaces its old contents.
    ascii_lower_into(text, reused);
    EXPECT_EQ(reused, lower) << text;
  }
}

}  // namespace
}  // namespace qorm
