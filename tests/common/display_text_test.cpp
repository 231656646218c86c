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

TEST(OsErrorText, NamesTheErrorAndItsNumber) {
  EXPECT_EQ(os_error_text(2), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace qorm
