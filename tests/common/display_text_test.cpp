// Outside bytes become valid UTF-8 with one U+FFFD per maximal ill-formed subsequence.
#include <gtest/gtest.h>

#include "common/display_text.hpp"
#include "common/os_error.hpp"

namespace qorm {
namespace {

TEST(DisplayText, ReplacesIllFormedSequences) {
  const std::string r = "\uFFFD";
  const struct {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"ä€😀", "ä€😀"},
      {"a\xffz", "a" + r + "z"},
      {"\xe2\x82", r},  // truncated three-byte sequence: one replacement
      {"\xe2\x82z", r + "z"},
      {"\xf0\x9f\x98", r},                  // truncated four-byte sequence
      {"\xc0\xaf", r + r},                  // overlong lead byte, then a lone continuation
      {"\xed\xa0\x80", r + r + r},          // surrogate: lead then two stray continuations
      {"\xf4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
  };
  for (const auto& c : cases) EXPECT_EQ(display_text(c.in), c.out) << c.in;
}

// Error texts quote at most 200 characters of an outside value, then an ellipsis.
TEST(QuotedValue, KeepsTheFirstCharactersOfALongValue) {
  const std::string e = "\u2026";
  const struct {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {std::string(200, 'a'), std::string(200, 'a')},
      {std::string(201, 'a'), std::string(200, 'a') + e},
      {std::string(10 << 20, 'b'), std::string(200, 'b') + e},
      {std::string(199, 'a') + "\u00e4\u00e4", std::string(199, 'a') + "\u00e4" + e},
      {std::string(100, '\xff') + std::string(100, 'c'),
       [] {
         std::string out;
         for (int i = 0; i < 100; ++i) out += "\uFFFD";
         return out + std::string(100, 'c');
       }()},
      {std::string(800, '\xff') + "z",
       [&] {
         std::string out;
         for (int i = 0; i < 200; ++i) out += "\uFFFD";
         return out + e;
       }()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(quoted_value(c.in), c.out) << c.in.size();
  }
  EXPECT_EQ(quoted_value("\U0001F600\U0001F600x", 2), "\U0001F600\U0001F600\u2026");
}

// An outside value set into a one-line sentence keeps every character but shows those that would
// break or bend the line, or hide or reorder what follows, as escapes; a backslash of its own is
// doubled, so that no escape can be faked.
TEST(EscapedControls, ControlAndFormatCharactersBecomeEscapes) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"/home/me/Qorm-2.0", "/home/me/Qorm-2.0"},
      {"/tmp/a\nFake line", "/tmp/a\\nFake line"},
      {"\r\t", "\\r\\t"},
      {std::string("a\0b", 3), "a\\x00b"},
      {"\x1b[31mred\x7f\x1f", "\\x1b[31mred\\x7f\\x1f"},
      {"\x7e\u0080\u0081", "\x7e\\u0080\\u0081"},
      {"next\u0085line", "next\\u0085line"},
      {"\u009f\u00a0\u00e4", "\\u009f\u00a0\u00e4"},
      {"a\u2028b\u2029c", "a\\u2028b\\u2029c"},
      {"\u20ac\U0001F600 \\n", "\u20ac\U0001F600 \\\\n"},
      {"C:\\qorm\\", "C:\\\\qorm\\\\"},
      {"bad\xff\n", "bad\uFFFD\\n"},
      // Bidirectional and invisible format characters, each range with its neighbours.
      {"qorm\u202egpj.exe", "qorm\\u202egpj.exe"},
      {"\u061b\u061c\u061d", "\u061b\\u061c\u061d"},
      {"\u200a\u200b\u200f\u2010", "\u200a\\u200b\\u200f\u2010"},
      {"\u202a\u202e\u202f", "\\u202a\\u202e\u202f"},
      {"\u205f\u2060\u2064\u2065", "\u205f\\u2060\\u2064\\u2065"},
      {"\u2066\u2069\u206a\u206f\u2070", "\\u2066\\u2069\\u206a\\u206f\u2070"},
      {"\ufefc\ufeff\uff01", "\ufefc\\ufeff\uff01"},
      {"\u200c\u200d\u200e\u202b\u202c\u202d\u2061\u2062\u2063\u2067\u2068",
       "\\u200c\\u200d\\u200e\\u202b\\u202c\\u202d\\u2061\\u2062\\u2063\\u2067\\u2068"},
      // Every other format character, from Unicode's data, and the other default-ignorable code
      // points: each range with its neighbours.
      {"/home/me/qo\u00adrm", "/home/me/qo\\u00adrm"},
      {"\u00ac\u00ad\u00ae", "\u00ac\\u00ad\u00ae"},
      {"\u034e\u034f\u0350", "\u034e\\u034f\u0350"},
      {"\u05ff\u0600\u0605\u0606", "\u05ff\\u0600\\u0605\u0606"},
      {"\u115e\u115f\u1160\u1161", "\u115e\\u115f\\u1160\u1161"},
      {"\u17b3\u17b4\u17b5\u17b6", "\u17b3\\u17b4\\u17b5\u17b6"},
      {"\u180a\u180b\u180e\u180f\u1810", "\u180a\\u180b\\u180e\\u180f\u1810"},
      {"\u3163\u3164\u3165", "\u3163\\u3164\u3165"},
      {"\ufdff\ufe00\ufe0f\ufe10", "\ufdff\\ufe00\\ufe0f\ufe10"},
      {"\uff9f\uffa0\uffa1", "\uff9f\\uffa0\uffa1"},
      {"\uffef\ufff0\ufff8\ufff9\ufffb\ufffc\ufffd",
       "\uffef\\ufff0\\ufff8\\ufff9\\ufffb\ufffc\ufffd"},
      // Beyond the first plane: eight digits after "\U", so a digit after one is no part of it.
      {"\U000110bc\U000110bd\U000110be", "\U000110bc\\U000110bd\U000110be"},
      {"\U0001d172\U0001d173\U0001d17a\U0001d17b", "\U0001d172\\U0001d173\\U0001d17a\U0001d17b"},
      {"flag\U000e0067\U000e0062\U000e007f1", "flag\\U000e0067\\U000e0062\\U000e007f1"},
      {"\U000dffff\U000e0000\U000e0100\U000e01ef\U000e0fff\U000f0000",
       "\U000dffff\\U000e0000\\U000e0100\\U000e01ef\\U000e0fff\U000f0000"},
      // Bytes that are not UTF-8 stay U+FFFD, also where they would have been such a character.
      {"\xed\xa0\x80", "\uFFFD\uFFFD\uFFFD"},
      {"\xf3\xa0\x81", "\uFFFD"},
      {"\xc2\xad", "\\u00ad"},
      {"\xc2", "\uFFFD"},
  };
  for (const auto& c : cases) EXPECT_EQ(escaped_controls(c.in), c.out) << c.in;
}

TEST(OsErrorText, NamesTheErrorAndItsNumber) {
  EXPECT_EQ(os_error_text(2), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace qorm
