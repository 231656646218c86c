// The settings file: lenient reading and the exact bytes written.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <string>

#include "common/json.hpp"
#include "paths/settings.hpp"
#include "support/temp_folder.hpp"

namespace qorm {
namespace {

// One parse case: the settings text and the expected qorm_root, where nullopt means no root.
struct ParseCase {
  const char* name;
  std::string text;
  std::optional<std::string> root;
};

// The rows keep a root only when the whole text is a single JSON object, with trailing white space
// allowed. qormRoot must appear once at the top level and hold a string. Other value types, null,
// any repeat of qormRoot (even one spelt with an escape), trailing text, comments, invalid UTF-8,
// NUL bytes or a byte-order mark all give no root. Repeats of other keys, or of qormRoot inside a
// nested object, are allowed.
TEST(Settings, ReadsOnlyAnObjectWithATextOrNullRoot) {
  const ParseCase cases[] = {
      {"a path", R"({"qormRoot": "/home/a/qorm"})", "/home/a/qorm"},
      {"unknown keys ignored", R"({"theme": {"x": 1, "x": 2}, "qormRoot": "/q", "n": [1]})", "/q"},
      {"trailing white space", "{\"qormRoot\": \"/q\"}\n \t\r\n", "/q"},
      {"escapes", R"({"qormRoot": "/a\"b\\c\u00e9\n"})", "/a\"b\\c\u00e9\n"},
      {"empty path text", R"({"qormRoot": ""})", ""},
      {"null", R"({"qormRoot": null})", std::nullopt},
      {"key absent", R"({"other": "/q"})", std::nullopt},
      {"empty object", "{}", std::nullopt},
      {"empty file", "", std::nullopt},
      {"not JSON", "qormRoot=/q", std::nullopt},
      {"JSON null", "null", std::nullopt},
      {"an array", R"(["/q"])", std::nullopt},
      {"a text", R"("/q")", std::nullopt},
      {"number root", R"({"qormRoot": 12})", std::nullopt},
      {"object root", R"({"qormRoot": {"path": "/q"}})", std::nullopt},
      {"repeated root", R"({"qormRoot": "/a", "qormRoot": "/b"})", std::nullopt},
      {"repeated null root", R"({"qormRoot": null, "qormRoot": "/b"})", std::nullopt},
      {"repeated root spelt with an escape", R"({"qormRoot": "/a", "qorm\u0052oot": "/b"})",
       std::nullopt},
      {"root repeated inside another key",
       R"({"x": {"qormRoot": 1, "qormRoot": 2}, "qormRoot": "/q"})", "/q"},
      {"other keys repeated", R"({"x": 1, "qormRoot": "/q", "x": 2})", "/q"},
      {"nested deeper than the reader allows",
       R"({"qormRoot": "/q", "x": )" + std::string(40, '[') + std::string(40, ']') + "}",
       std::nullopt},
      {"trailing text", R"({"qormRoot": "/q"} x)", std::nullopt},
      {"two objects", R"({"qormRoot": "/q"}{})", std::nullopt},
      {"truncated", R"({"qormRoot": "/q")", std::nullopt},
      {"comment", "{\"qormRoot\": \"/q\"} // note", std::nullopt},
      {"invalid UTF-8", "{\"qormRoot\": \"/q\xff\"}", std::nullopt},
      {"NUL then text", R"({"qormRoot": "/q"})" + std::string(1, '\0') + "{\"x\"", std::nullopt},
      {"NUL at the end", R"({"qormRoot": "/q"})" + std::string(1, '\0'), std::nullopt},
      {"byte-order mark", "\xEF\xBB\xBF{\"qormRoot\": \"/q\"}", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Settings settings = parse_settings(c.text);
    // Presence is compared first and with ASSERT, so the dereference below runs only when both
    // sides hold a value.
    ASSERT_EQ(settings.qorm_root.has_value(), c.root.has_value());
    if (c.root) {
      // native() is compared with the expected std::string, so the path's bytes must match
      // exactly, escapes included.
      EXPECT_EQ(settings.qorm_root->native(), *c.root);
    }
  }
}

TEST(Settings, AFileThatCannotBeReadCountsAsAbsent) {
  testing::TempFolder folder;
  // A missing file and a folder in place of the file both read as settings with no root.
  EXPECT_FALSE(read_settings(folder / "settings.json").qorm_root);
  std::filesystem::create_directory(folder / "a-folder");
  EXPECT_FALSE(read_settings(folder / "a-folder").qorm_root);
  testing::write_text(folder / "settings.json", R"({"qormRoot": "/q"})");
  EXPECT_EQ(read_settings(folder / "settings.json").qorm_root, std::filesystem::path("/q"));

  // A FIFO in its place is not waited on; a file above 1 MiB is not read.
  ASSERT_EQ(::mkfifo((folder / "fifo.json").c_str(), 0600), 0);
  EXPECT_FALSE(read_settings(folder / "fifo.json").qorm_root);
  std::string padded = R"({"qormRoot": "/q"})";
  testing::write_text(folder / "big.json", padded + std::string((1 << 20) - padded.size(), ' '));
  EXPECT_EQ(read_settings(folder / "big.json").qorm_root, std::filesystem::path("/q"));
  testing::write_text(folder / "big.json",
                      padded + std::string((1 << 20) - padded.size() + 1, ' '));
  EXPECT_FALSE(read_settings(folder / "big.json").qorm_root);
}

// A file under the 1 MiB cap can hold 84,000 keys. Reading it compares about one pair of keys per
// repeated key, so four times the keys cost four times the work (a reader that searched the keys
// before each new one would make that sixteen times, and hold start-up for seconds).
TEST(Settings, ReadsAFileOfManyKeysWithWorkInProportionToItsSize) {
  testing::TempFolder folder;
  // `keys` unknown keys, every tenth of them once more, then the root.
  const auto settings_text = [](size_t keys, std::string_view last) {
    std::string text = "{";
    for (size_t i = 0; i < keys; ++i) text += "\"k" + std::to_string(i) + "\":0,";
    for (size_t i = 0; i < keys; i += 10) text += "\"k" + std::to_string(i) + "\":1,";
    return text + std::string(last) + "}";
  };
  const size_t small = 21000;
  const size_t large = 4 * small;
  std::uint64_t cost[2] = {};
  for (const size_t keys : {small, large}) {
    SCOPED_TRACE(keys);
    const std::string text = settings_text(keys, R"("qormRoot":"/q")");
    ASSERT_LT(text.size(), size_t{1} << 20);
    testing::write_text(folder / "settings.json", text);
    // json_key_comparisons is read before and after, so the difference counts only this read.
    const auto before = json_key_comparisons();
    EXPECT_EQ(read_settings(folder / "settings.json").qorm_root, std::filesystem::path("/q"));
    const auto compared = json_key_comparisons() - before;
    // For the small file the count must lie between 2100 and 4200, that is, one to two comparisons
    // per repeated key.
    EXPECT_GE(compared, keys / 10);
    EXPECT_LE(compared, 2 * (keys / 10));
    cost[keys == large ? 1 : 0] = compared;
  }
  // A factor of 5 leaves slack above the 4 expected for linear work.
  EXPECT_LE(cost[1], 5 * cost[0]);

  // A repeated root among them still spoils the file.
  testing::write_text(folder / "settings.json",
                      settings_text(large, R"("qormRoot":"/q","qormRoot":"/r")"));
  EXPECT_FALSE(read_settings(folder / "settings.json").qorm_root);
}

struct WriteCase {
  const char* name;
  std::string root;
  std::string escaped;
};

TEST(Settings, WritesTheRootInOneExactForm) {
  const WriteCase cases[] = {
      {"plain", "/home/a/qorm", "/home/a/qorm"},
      {"quote and backslash", "/x\"y\\z", "/x\\\"y\\\\z"},
      {"short escapes", "/a\bb\tc\nd\fe\rf", "/a\\bb\\tc\\nd\\fe\\rf"},
      {"other control characters", std::string("/\x01\x1f\x0b", 4), "/\\u0001\\u001f\\u000b"},
      {"non-ASCII as UTF-8", "/home/\u00e9l\u00e8ve/\u6e2c\u5b9a/\U0001F600",
       "/home/\u00e9l\u00e8ve/\u6e2c\u5b9a/\U0001F600"},
      {"slash and delete kept", "/a/b\x7f", "/a/b\x7f"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto text = settings_file_text(c.root);
    ASSERT_TRUE(text.ok()) << text.error();
    EXPECT_EQ(*text, "{\n  \"qormRoot\": \"" + c.escaped + "\"\n}");
    // Each written text must parse back to the same bytes.
    const Settings back = parse_settings(*text);
    ASSERT_TRUE(back.qorm_root);
    EXPECT_EQ(back.qorm_root->native(), c.root) << "reads back unchanged";
  }
}

TEST(Settings, RefusesToWriteARootThatIsNotUTF8) {
  // A byte that is not valid UTF-8 makes settings_file_text fail with this message instead of
  // producing text.
  const auto text = settings_file_text("/home/bad\xff/qorm");
  ASSERT_FALSE(text.ok());
  EXPECT_EQ(text.error(), "path contains invalid UTF-8 characters");
}

}  // namespace
}  // namespace qorm
