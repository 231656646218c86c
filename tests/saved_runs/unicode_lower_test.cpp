// Lower-casing of the run list's query: full Unicode mappings, the same in every locale.
#include "live/unicode_lower.hpp"

#include <gtest/gtest.h>

#include <clocale>

namespace qorm {
namespace {

TEST(UnicodeLower, FullMappingsWithTheFinalSigma) {
  const struct {
    const char* text;
    const char* lower;
  } cases[] = {
      {"Measuring_GUI_Quick_2031", "measuring_gui_quick_2031"},
      // Both ends of the capitals and their neighbours, on the ASCII path and on the other one.
      {"ZZ", "zz"},
      {"@AZ[`az{", "@az[`az{"},
      {"\u00c4@AZ[", "\u00e4@az["},
      {"ÄÖÜ ÉÈ Ñ", "äöü éè ñ"},
      {"ẞ", "ß"},
      {"İstanbul", "i\u0307stanbul"},  // the one lower-case form longer than one character
      {"I", "i"},                      // no Turkish dotless i in any locale
      // A capital sigma ending a word becomes the final sigma U+03C2, else U+03C3.
      {"ΟΔΟΣ", "οδο\u03c2"},
      {"Σ", "\u03c3"},
      {"ΑΣ.", "α\u03c2."},
      {"ΑΣΑ", "α\u03c3α"},
      {"Α\u0301Σ", "α\u0301\u03c2"},  // a combining mark is skipped looking back
      {"ΑΣ\u0301", "α\u03c2\u0301"},  // and looking ahead
      {"ΑΣ\u0301Β", "α\u03c3\u0301β"},
      {"ΣΣ", "\u03c3\u03c2"},
      {"ДОМ Ǆ Ⅻ Ⓐ 𐐀", "дом ǆ ⅻ ⓐ 𐐨"},
      {"ab\xff"
       "C",
       "ab\xff"
       "c"},  // an invalid byte is kept
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(unicode_lower(c.text), c.lower) << c.text;
}

TEST(UnicodeLower, DoesNotDependOnTheLocale) {
  const std::string before = unicode_lower("İI ÄΣ");
  for (const char* locale : {"C", "tr_TR.UTF-8", "en_US.UTF-8"}) {
    std::setlocale(LC_ALL, locale);  // a locale the machine lacks leaves the current one
    EXPECT_EQ(unicode_lower("İI ÄΣ"), before) << locale;
  }
  std::setlocale(LC_ALL, "C");
  EXPECT_EQ(before, "i\u0307i ä\u03c2");
}

}  // namespace
}  // namespace qorm
