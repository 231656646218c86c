// Argument rules of the command table: required and optional keys, types, enumerations.
#include <gtest/gtest.h>

#include <string>

#include "common/json.hpp"
#include "main/arguments.hpp"
#include "main/command_table.hpp"

namespace qorm {
namespace {

// One row: a command looked up by name, its args as JSON text, and either the compact JSON of the
// values read or the exact error.
struct ArgsCase {
  const char* name;
  const char* command;
  const char* args;      // JSON text
  const char* expected;  // the read values as compact JSON, or the error text
  bool ok;
};

class CommandArguments : public ::testing::TestWithParam<ArgsCase> {};

TEST_P(CommandArguments, ReadAsTheTableSays) {
  const ArgsCase& c = GetParam();
  const CommandEntry* entry = find_command(c.command);
  ASSERT_NE(entry, nullptr);
  auto parsed = parse_json(c.args);
  ASSERT_TRUE(parsed) << c.args;
  // The entry's own name and argument rules drive the read, so the error texts quote the table's
  // command name.
  auto read = read_arguments(entry->name, entry->args, *parsed);
  if (c.ok) {
    ASSERT_TRUE(read) << read.error();
    // Null optionals and unknown keys are dropped from the values read.
    EXPECT_EQ(json_compact(read->values()), c.expected);
  } else {
    ASSERT_FALSE(read) << json_compact(read->values());
    EXPECT_EQ(read.error(), c.expected);
  }
}

// Several rules show through these rows. A null optional counts as absent, while a null required
// key is a type error. The first failing key in table order gives the error. Non-object args act
// as an empty object. Key names are case-sensitive. An integer satisfies "a number" and comes back
// as 2.0, and -0 reads as 0. A mistyped password is not quoted. An enumeration accepts its exact
// name or a one-key object whose value is null.
const ArgsCase cases[] = {
    // Required and optional keys.
    {"start_run_without_livePlot", "start_run", R"({"mode":"quick"})",
     "command start_run missing required key livePlot", false},
    {"start_run_without_tier_or_stamp", "start_run", R"({"mode":"quick","livePlot":true})",
     R"({"mode":"quick","livePlot":true})", true},
    {"start_run_with_null_optionals", "start_run",
     R"({"mode":"full","tier":null,"livePlot":false,"stamp":null})",
     R"({"mode":"full","livePlot":false})", true},
    {"start_run_with_everything", "start_run",
     R"({"mode":"full","tier":"detailed","livePlot":true,"stamp":"2026-01-02T03-04-05"})",
     R"({"mode":"full","tier":"detailed","livePlot":true,"stamp":"2026-01-02T03-04-05"})", true},
    {"required_key_given_null", "start_run", R"({"mode":"quick","livePlot":null})",
     "invalid args `livePlot` for command `start_run`: invalid type: null, expected a boolean",
     false},
    {"first_failing_key_wins", "start_run", R"({"mode":"Quick"})",
     "invalid args `mode` for command `start_run`: unknown variant `Quick`, expected one of "
     "`quick`, `full`",
     false},
    {"args_not_an_object", "load_metrics", "null",
     "command load_metrics missing required key folder", false},
    {"unknown_keys_ignored", "load_metrics", R"({"folder":"/r/m","extra":[1,2],"Folder":1})",
     R"({"folder":"/r/m"})", true},
    {"key_case_matters", "cancel_run", R"({"discardoutput":"yes"})", "{}", true},
    // Types.
    {"discardOutput_as_text", "cancel_run", R"({"discardOutput":"yes"})",
     "invalid args `discardOutput` for command `cancel_run`: invalid type: string \"yes\", "
     "expected a boolean",
     false},
    {"discardOutput_absent", "cancel_run", "{}", "{}", true},
    {"discardOutput_null", "cancel_run", R"({"discardOutput":null})", "{}", true},
    {"discardOutput_true", "cancel_run", R"({"discardOutput":true})", R"({"discardOutput":true})",
     true},
    {"folder_as_number", "delete_run", R"({"folder":5})",
     "invalid args `folder` for command `delete_run`: invalid type: integer `5`, expected a string",
     false},
    {"folder_as_object", "saved_results", R"({"folder":{"a":1}})",
     "invalid args `folder` for command `saved_results`: invalid type: map, expected a string",
     false},
    {"path_as_array", "open_folder", R"({"path":["/tmp"]})",
     "invalid args `path` for command `open_folder`: invalid type: sequence, expected a string",
     false},
    {"offset_negative", "list_runs", R"({"offset":-1})",
     "invalid args `offset` for command `list_runs`: invalid value: integer `-1`, expected a "
     "non-negative integer",
     false},
    {"offset_fraction", "list_runs", R"({"offset":1.5})",
     "invalid args `offset` for command `list_runs`: invalid type: floating point `1.5`, "
     "expected a non-negative integer",
     false},
    {"offset_zero", "list_runs", R"({"offset":0})", R"({"offset":0})", true},
    {"offset_minus_zero", "list_runs", R"({"offset":-0})", R"({"offset":0})", true},
    {"list_runs_filters", "list_runs", R"({"offset":40,"query":"x","mode":null,"status":"failed"})",
     R"({"offset":40,"query":"x","status":"failed"})", true},
    {"list_runs_filter_as_bool", "list_runs", R"({"mode":true})",
     "invalid args `mode` for command `list_runs`: invalid type: boolean `true`, expected a "
     "string",
     false},
    {"scale_as_integer", "save_results", R"({"folder":"f","png":"AAAA","scale":2})",
     R"({"folder":"f","png":"AAAA","scale":2.0})", true},
    {"scale_as_text", "save_results", R"({"folder":"f","png":"AAAA","scale":"2"})",
     "invalid args `scale` for command `save_results`: invalid type: string \"2\", expected a "
     "number",
     false},
    // A password of the wrong type is not repeated in the error.
    {"password_as_number", "import_encrypted_run", R"({"password":123456})",
     "invalid args `password` for command `import_encrypted_run`: invalid type: integer, "
     "expected a string",
     false},
    {"export_without_password", "export_encrypted_run", R"({"folder":"f"})",
     "command export_encrypted_run missing required key password", false},
    // Enumerations: the exact name as a string or as {"name": null}.
    {"site_wrong_case", "open_website", R"({"site":"Qorm"})",
     "invalid args `site` for command `open_website`: unknown variant `Qorm`, expected one of "
     "`qorm`, `memory`, `talvikPellard`",
     false},
    {"site_as_string", "open_website", R"({"site":"talvikPellard"})", R"({"site":"talvikPellard"})",
     true},
    {"site_as_object", "open_website", R"({"site":{"qorm":null}})", R"({"site":"qorm"})", true},
    {"site_as_object_with_value", "open_website", R"({"site":{"qorm":1}})",
     "invalid args `site` for command `open_website`: invalid type: integer `1`, expected null",
     false},
    {"site_as_object_with_two_keys", "open_website", R"({"site":{"qorm":null,"memory":null}})",
     "invalid args `site` for command `open_website`: invalid length 2, expected an object with a "
     "single key",
     false},
    {"site_as_object_with_unknown_name", "open_website", R"({"site":{"web":null}})",
     "invalid args `site` for command `open_website`: unknown variant `web`, expected one of "
     "`qorm`, `memory`, `talvikPellard`",
     false},
    {"site_as_number", "open_website", R"({"site":3})",
     "invalid args `site` for command `open_website`: invalid type: integer `3`, expected one of "
     "`qorm`, `memory`, `talvikPellard`",
     false},
    {"site_missing", "open_website", "{}", "command open_website missing required key site", false},
    {"tier_unknown", "start_run", R"({"mode":"full","tier":"long","livePlot":true})",
     "invalid args `tier` for command `start_run`: unknown variant `long`, expected one of "
     "`lite`, `standard`, `detailed`",
     false},
    {"tier_as_object", "start_run",
     R"({"mode":{"full":null},"tier":{"lite":null},"livePlot":true})",
     R"({"mode":"full","tier":"lite","livePlot":true})", true},
    // Commands without arguments take any object.
    {"no_arguments", "installation_check", R"({"anything":1})", "{}", true},
};

// Row names become test names, which is why they use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, CommandArguments, ::testing::ValuesIn(cases),
                         [](const auto& info) { return std::string(info.param.name); });

// A huge value is quoted by its first 200 characters only, so its error stays small.
TEST(CommandArguments, ErrorsQuoteAtMostTwoHundredCharacters) {
  // 10 << 20 is 10,485,760 characters.
  const std::string huge(10 << 20, 'x');
  // Errors quote only the first 200 characters, then an ellipsis.
  const std::string quoted = std::string(200, 'x') + "\u2026";
  const struct {
    const char* command;
    Json args;
    std::string expected;
  } cases[] = {
      {"save_results", Json{{"folder", "f"}, {"png", "AAAA"}, {"scale", huge}},
       "invalid args `scale` for command `save_results`: invalid type: string \"" + quoted +
           "\", expected a number"},
      {"open_website", Json{{"site", huge}},
       "invalid args `site` for command `open_website`: unknown variant `" + quoted +
           "`, expected one of `qorm`, `memory`, `talvikPellard`"},
      {"open_website", Json{{"site", Json{{huge, nullptr}}}},
       "invalid args `site` for command `open_website`: unknown variant `" + quoted +
           "`, expected one of `qorm`, `memory`, `talvikPellard`"},
  };
  for (auto c : cases) {
    const CommandEntry* entry = find_command(c.command);
    ASSERT_NE(entry, nullptr);
    auto read = read_arguments(entry->name, entry->args, c.args);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), c.expected);
  }
}

// After a successful read, the caller's password becomes 13 NUL characters, the length of "correct
// horse". The read values keep their own copy until wipe zeroes that copy too.
TEST(CommandArguments, SecretIsOverwrittenInTheCallersObject) {
  const CommandEntry* entry = find_command("export_encrypted_run");
  ASSERT_NE(entry, nullptr);
  Json args = {{"folder", "/r/measuring_gui_quick_x"}, {"password", "correct horse"}};
  auto read = read_arguments(entry->name, entry->args, args);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->text("password"), "correct horse");
  EXPECT_EQ(args["password"].get<std::string>(), std::string(13, '\0'));
  read->wipe("password");
  EXPECT_EQ(read->text("password"), std::string(13, '\0'));
}

// The caller frees its object once the call is refused: a password in it must be zeros by then,
// whichever argument failed.
TEST(CommandArguments, SecretIsOverwrittenWhenAnotherArgumentFails) {
  const struct {
    const char* what;
    Json args;
    std::string expected;
  } cases[] = {
      {"folder of the wrong type", Json{{"folder", 7}, {"password", "correct horse"}},
       "invalid args `folder` for command `export_encrypted_run`: invalid type: integer `7`, "
       "expected a string"},
      {"folder missing", Json{{"password", "correct horse"}},
       "command export_encrypted_run missing required key folder"},
      {"folder null", Json{{"folder", nullptr}, {"password", "correct horse"}},
       "invalid args `folder` for command `export_encrypted_run`: invalid type: null, expected a "
       "string"},
  };
  const CommandEntry* entry = find_command("export_encrypted_run");
  ASSERT_NE(entry, nullptr);
  // Each case is copied, so the password checked below is in the very object passed to
  // read_arguments. It is zeroed even when the folder key fails first or is missing.
  for (auto c : cases) {
    SCOPED_TRACE(c.what);
    auto read = read_arguments(entry->name, entry->args, c.args);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), c.expected);
    EXPECT_EQ(c.args["password"].get<std::string>(), std::string(13, '\0'));
  }
}

TEST(CommandTable, HoldsTheTwentyCommandsWithTheirRunModes) {
  struct Expected {
    const char* name;
    CommandMode mode;
  };
  using enum CommandMode;
  const Expected expected[] = {
      {"close_application", task},
      {"open_folder", inline_on_main},
      {"open_website", task},
      {"installation_check", task},
      {"environment", blocking_task},
      {"locate_qorm", task},
      {"install_qorm", task},
      {"build_qorm", task},
      {"system_report", blocking_task},
      {"grant_counter_access", task},
      {"start_run", task},
      {"cancel_run", blocking_task},
      {"load_metrics", task},
      {"list_runs", task},
      {"delete_run", task},
      {"save_results", task},
      {"saved_results", task},
      {"export_encrypted_run", task},
      {"import_encrypted_run", task},
      {"frontend_ready", inline_on_main},
  };
  // The size check ensures the table holds no commands beyond these twenty.
  ASSERT_EQ(command_table().size(), std::size(expected));
  for (const Expected& e : expected) {
    const CommandEntry* entry = find_command(e.name);
    ASSERT_NE(entry, nullptr) << e.name;
    EXPECT_EQ(entry->mode, e.mode) << e.name;
  }
  // Lookup is exact: an empty name, a different case, a trailing space or newline, a prefix, or an
  // extra suffix all miss.
  for (const char* other : {"", "Start_run", "start_run ", "start", "list_runs\n",
                            "installation_checks", "grant_counter_access_"}) {
    EXPECT_EQ(find_command(other), nullptr) << other;
  }
}

}  // namespace
}  // namespace qorm
