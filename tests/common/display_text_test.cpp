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

TEST(OsErrorText, NamesTheErrorAndItsNumber) {
  EXPECT_EQ(os_error_text(2), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace qorm
