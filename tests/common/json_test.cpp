// The fixed JSON form: number notation, string escapes, key order, compact and pretty layout.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "common/json.hpp"

namespace qorm {
namespace {

struct NumberCase {
  double value;
  const char* text;
};

TEST(JsonNumber, ShortestRoundTripWithFractionOrExponent) {
  const NumberCase cases[] = {
      {12.0, "12.0"},         {72.0, "72.0"},
      {0.0, "0.0"},           {-0.0, "-0.0"},
      {0.1, "0.1"},           {12.5, "12.5"},
      {1e-5, "0.00001"},      {9.9e-6, "9.9e-6"},
      {1e-7, "1e-7"},         {1.5e16, "1.5e16"},
      {1e16, "1e16"},         {9999999999999998.0, "9999999999999998.0"},
      {-2.25e-9, "-2.25e-9"}, {1.7976931348623157e308, "1.7976931348623157e308"},
      {123.456, "123.456"},
  };
  for (const auto& c : cases) EXPECT_EQ(json_number(c.value), c.text) << c.value;
  EXPECT_EQ(json_number(std::nan("")), "null");
  EXPECT_EQ(json_number(std::numeric_limits<double>::infinity()), "null");
  EXPECT_EQ(json_number(-std::numeric_limits<double>::infinity()), "null");
}

TEST(JsonNumber, EveryFormReadsBack) {
  for (double v : {0.1 + 0.2, 1.0 / 3.0, 6.02214076e23, 5e-324, 2.0 / 3.0 * 1e-5}) {
    EXPECT_EQ(std::strtod(json_number(v).c_str(), nullptr), v);
  }
}

TEST(JsonString, EscapesOnlyWhatJsonNeeds) {
  EXPECT_EQ(json_string("a\"b\\c"), R"("a\"b\\c")");
  EXPECT_EQ(json_string("\b\t\n\f\r"), R"("\b\t\n\f\r")");
  EXPECT_EQ(json_string(std::string("\x01\x1f", 2)), R"("\u0001\u001f")");
  EXPECT_EQ(json_string("</script>\u2028é"), "\"</script>\u2028é\"");
  EXPECT_EQ(json_string("bad\xff"), "\"bad\uFFFD\"");
}

TEST(JsonWriter, KeepsKeyOrderAndLayout) {
  Json value;
  value["zeta"] = 1;
  value["alpha"] = Json::array({1.0, nullptr, true});
  value["empty"] = Json::object();
  value["list"] = Json::array();
  EXPECT_EQ(json_compact(value), R"({"zeta":1,"alpha":[1.0,null,true],"empty":{},"list":[]})");
  EXPECT_EQ(json_pretty(value),
            "{\n  \"zeta\": 1,\n  \"alpha\": [\n    1.0,\n    null,\n    true\n  ],\n"
            "  \"empty\": {},\n  \"list\": []\n}");
}

// A key named twice keeps its first place and takes its last value in the lenient reader; the
// strict reader refuses it. Keys of different objects never meet.
TEST(JsonParse, KeepsKeyOrderAndReadsRepeatedKeys) {
  const struct {
    const char* text;
    const char* lenient;  // compact form, or nullptr when it does not parse
    bool unique;
  } cases[] = {
      {R"({"z":1,"a":2,"m":3})", R"({"z":1,"a":2,"m":3})", true},
      {R"({"b":1,"a":2,"b":3})", R"({"b":3,"a":2})", false},
      {R"({"a":1,"a":{"x":1},"a":[2]})", R"({"a":[2]})", false},
      {R"({"a":{"a":1,"b":2},"b":{"b":3,"a":4}})", R"({"a":{"a":1,"b":2},"b":{"b":3,"a":4}})",
       true},
      {R"([{"k":1},{"k":2},{"k":3,"j":4}])", R"([{"k":1},{"k":2},{"k":3,"j":4}])", true},
      {R"({"o":{"p":{"q":1,"q":2},"r":0},"r":1})", R"({"o":{"p":{"q":2},"r":0},"r":1})", false},
      {R"({"\u0061":1,"a":2})", R"({"a":2})", false},
      {R"({"":1,"":2})", R"({"":2})", false},
      {R"({"a":1,"b":)", nullptr, false},
  };
  for (const auto& c : cases) {
    const auto lenient = parse_json(c.text);
    EXPECT_EQ(lenient ? json_compact(*lenient) : "none", c.lenient ? c.lenient : "none") << c.text;
    const auto strict = parse_json_unique_keys(c.text);
    EXPECT_EQ(strict.has_value(), c.unique) << c.text;
    if (strict) {
      EXPECT_EQ(json_compact(*strict), c.lenient) << c.text;
    }
  }
}

// One object of many members, as a hostile record or cache holds: the readers compare about one
// pair of keys per repeated key, however many members come before it, so four times the members
// cost four times the work (a reader that searched the members for each key would make that
// sixteen times, and a 90,000-member record of under 1 MiB would take seconds).
TEST(JsonParse, ReadsALargeObjectWithWorkInProportionToItsSize) {
  // `members` keys, and every tenth of them once more at the end with a new value.
  const auto object_text = [](size_t members) {
    std::string text = "{";
    for (size_t i = 0; i < members; ++i) {
      text += "\"key" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    }
    for (size_t i = 0; i < members; i += 10) {
      text += "\"key" + std::to_string(i) + "\":-1,";
    }
    text.back() = '}';
    return text;
  };
  const size_t small = 22500;
  const size_t large = 4 * small;
  std::uint64_t cost[2] = {};
  for (const size_t members : {small, large}) {
    const std::string text = object_text(members);
    const auto before = json_key_comparisons();
    const auto value = parse_json(text);
    const auto compared = json_key_comparisons() - before;
    ASSERT_TRUE(value.has_value());
    ASSERT_EQ(value->size(), members);
    const auto& first = *value->begin();
    EXPECT_EQ(first, -1);  // key0: first place, last value
    EXPECT_EQ(value->items().begin().key(), "key0");
    EXPECT_EQ((*value)["key1"], 1);
    EXPECT_EQ((*value)["key" + std::to_string(members - 10)], -1);
    EXPECT_EQ(std::prev(value->end()).value(), static_cast<int>(members - 1));
    // Each repeated key is compared once with its first occurrence; a few more may meet by hash.
    const size_t repeated = members / 10;
    EXPECT_GE(compared, repeated) << members;
    EXPECT_LE(compared, 2 * repeated) << members;
    cost[members == large ? 1 : 0] = compared;

    // The strict reader stops at the first repeat, having compared next to nothing.
    const auto strict_before = json_key_comparisons();
    EXPECT_FALSE(parse_json_unique_keys(text).has_value());
    EXPECT_LE(json_key_comparisons() - strict_before, members / 100) << members;
  }
  EXPECT_LE(cost[1], 5 * cost[0]);
}

TEST(JsonParse, LenientAndStrictReading) {
  EXPECT_FALSE(parse_json("").has_value());
  EXPECT_FALSE(parse_json("{nope").has_value());
  ASSERT_TRUE(parse_json(R"({"a":1,"a":2})").has_value());
  EXPECT_FALSE(parse_json_unique_keys(R"({"a":1,"a":2})").has_value());
  EXPECT_FALSE(parse_json_unique_keys(R"({"x":{"a":1,"a":2}})").has_value());
  EXPECT_TRUE(parse_json_unique_keys(R"({"a":{"a":1},"b":[{"a":1},{"a":2}]})").has_value());
}

// Only white space may surround the value, in both readers.
TEST(JsonParse, RefusesAnythingButWhiteSpaceAroundTheValue) {
  using namespace std::string_literals;
  const struct {
    std::string text;
    bool parses;
  } cases[] = {
      {" \t\r\n{\"a\":1} \n", true},    {"{\"a\":1}\0"s, false},
      {"{\"a\":1}\0{\"b\":2}"s, false}, {"{\"a\":\"x\0y\"}"s, false},
      {"\xEF\xBB\xBF{\"a\":1}", false}, {"{\"a\":1}\xEF\xBB\xBF", false},
      {"{\"a\":1} x", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_json(c.text).has_value(), c.parses) << json_string(c.text);
    EXPECT_EQ(parse_json_unique_keys(c.text).has_value(), c.parses) << json_string(c.text);
  }
}

// Nesting up to the limit reads; one level more, or 100,000 levels, is refused without
// building the value (a deep value would overflow the stack when copied or freed).
TEST(JsonParse, RefusesNestingDeeperThanTheLimit) {
  const auto arrays = [](int levels) {
    return std::string(static_cast<size_t>(levels), '[') +
           std::string(static_cast<size_t>(levels), ']');
  };
  const auto objects = [](int levels) {
    std::string text = "1";
    for (int i = 0; i < levels; ++i) text = "{\"k\":" + text + "}";
    return text;
  };
  const struct {
    std::string text;
    bool parses;
  } cases[] = {
      {arrays(json_nesting_limit), true},
      {objects(json_nesting_limit), true},
      {"[" + objects(json_nesting_limit - 1) + "]", true},
      {arrays(json_nesting_limit + 1), false},
      {objects(json_nesting_limit + 1), false},
      {"[" + objects(json_nesting_limit) + "]", false},
      {R"({"cmd":"x","args":)" + arrays(100000) + "}", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_json(c.text).has_value(), c.parses) << c.text.substr(0, 80);
    EXPECT_EQ(parse_json_unique_keys(c.text).has_value(), c.parses) << c.text.substr(0, 80);
  }
}

}  // namespace
}  // namespace qorm
