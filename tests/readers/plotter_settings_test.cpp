// plotter.txt parsing and numeric settings.
#include "live/plotter_settings.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "support/temp_folder.hpp"

namespace qorm {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Iterating PlotterSettings yields keys in byte order, so each expected list is written sorted.
Pairs pairs_of(const PlotterSettings& settings) {
  return Pairs(settings.begin(), settings.end());
}

struct SettingsCase {
  std::string name;
  std::string text;
  Pairs expected;  // in key order
};

// Each line is trimmed of Unicode white space and split at its first "=". The key and value are
// kept as they are, including inner blanks and further "=" signs. A repeated key takes its last
// value, and lines without "=" are dropped. Only LF ends a line, so a lone CR stays inside the
// value. Any invalid UTF-8 byte empties the whole result.
TEST(PlotterSettings, ParsesLinesAsTheFileWritesThem) {
  const SettingsCase cases[] = {
      {"last occurrence wins", "A=1\nB=x\nA=2\n", {{"A", "2"}, {"B", "x"}}},
      {"line trimmed, key and value kept", "  MEM_FREQ=3200\t \n", {{"MEM_FREQ", "3200"}}},
      {"blank around = stays", "MEM_FREQ = 3200", {{"MEM_FREQ ", " 3200"}}},
      {"empty key, empty value, further =", "=x\nX=\nY=a=b", {{"", "x"}, {"X", ""}, {"Y", "a=b"}}},
      {"no comment syntax, lines without = skipped", "# heading\n\n#KEY=1\nplain", {{"#KEY", "1"}}},
      {"CRLF reads as LF", "A=1\r\nB=2\r\n", {{"A", "1"}, {"B", "2"}}},
      {"lone CR inside a line is trimmed at the end only", "A=1\r\rB=2", {{"A", "1\r\rB=2"}}},
      {"Unicode blanks trimmed",
       "\xC2\xA0\x0B\x0C"
       "A=1\xE2\x80\x83\xE3\x80\x80\xC2\x85",
       {{"A", "1"}}},
      {"other characters are not blanks",
       "\xE2\x80\x8B"
       "A=1",
       {{"\xE2\x80\x8B"
         "A",
         "1"}}},
      {"keys sorted by bytes",
       "b=1\nB=2\n\xC3\xA9=3\na=4",
       {{"B", "2"}, {"a", "4"}, {"b", "1"}, {"\xC3\xA9", "3"}}},
      {"one invalid byte empties the map", "A=1\nB=\xFF\n", {}},
      {"NUL bytes are valid text", std::string("A=\0x", 4), {{"A", std::string("\0x", 2)}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(pairs_of(parse_plotter_settings(c.text)), c.expected);
  }
}

// A missing file gives an empty map instead of an error.
TEST(PlotterSettings, ReadsTheFolderFileOrGivesEmpty) {
  testing::TempFolder folder;
  EXPECT_TRUE(read_plotter_settings(folder.path()).empty());  // missing file
  folder.write("plotter.txt", "CPU_FREQ=2.5\nN_CHANNELS=8 x 64\n");
  EXPECT_EQ(pairs_of(read_plotter_settings(folder.path())),
            (Pairs{{"CPU_FREQ", "2.5"}, {"N_CHANNELS", "8 x 64"}}));

  // A link to a regular file counts.
  const auto other = folder.write("elsewhere/settings", "A=1\n");
  const auto linked = folder.make_folder("linked");
  // The settings name may be a symlink, as long as it leads to a regular file.
  std::filesystem::create_symlink(other, linked / "plotter.txt");
  EXPECT_EQ(pairs_of(read_plotter_settings(linked)), (Pairs{{"A", "1"}}));
}

struct NumberCase {
  std::string value;
  std::optional<double> expected;
};

// The whole trimmed value must parse. Trailing units and thousands commas give nothing, even
// though commas are accepted in counter values. Infinity and NaN are accepted as numbers.
TEST(PlotterSettings, SettingNumberTrimsThenParses) {
  const NumberCase cases[] = {
      {"3200", 3200.0},
      {" 2.5 ", 2.5},
      {"\xC2\xA0"
       "7\t",
       7.0},
      {"1e3", 1000.0},
      {"", std::nullopt},
      {"3200 MT/s", std::nullopt},
      {"1,000", std::nullopt},
      {"-inf", -INFINITY},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("value: \"" + c.value + "\"");
    const PlotterSettings settings{{"KEY", c.value}};
    EXPECT_EQ(setting_number(settings, "KEY"), c.expected);
  }
  const PlotterSettings settings{{"KEY ", "5"}, {"key", "6"}};
  // Keys are looked up exactly, with no trimming and no case folding.
  EXPECT_EQ(setting_number(settings, "KEY"), std::nullopt);  // exact, case-sensitive keys
  EXPECT_TRUE(std::isnan(*setting_number(PlotterSettings{{"K", "NaN"}}, "K")));
}

}  // namespace
}  // namespace qorm
