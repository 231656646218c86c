// The settings file: the one remembered benchmark checkout, read leniently, written in one form.
#include "paths/settings.hpp"

#include "common/display_text.hpp"
#include "common/json.hpp"
#include "live/bounded_read.hpp"

namespace qorm {

namespace {

constexpr std::string_view root_key = "qormRoot";

}  // namespace

Settings parse_settings(std::string_view text) {
  // Only a repeated `qormRoot` of the top-level object spoils the file; repeats elsewhere are
  // part of keys that are ignored anyway.
  const auto value = parse_json_unique_top_key(text, root_key);
  if (!value || !value->is_object()) return {};
  const auto found = value->find(root_key);
  if (found == value->end() || !found->is_string()) return {};
  return Settings{std::filesystem::path(found->get<std::string>())};
}

Settings read_settings(const std::filesystem::path& file) {
  // Bounded and non-blocking: a huge file or a FIFO in its place must not hold up start-up.
  const auto text = read_regular_file(file, small_file_cap, true);
  if (!text) return {};
  return parse_settings(*text);
}

Result<std::string> settings_file_text(const std::filesystem::path& root) {
  const std::string& bytes = root.native();
  if (display_text(bytes) != bytes) return fail("path contains invalid UTF-8 characters");
  return "{\n  \"" + std::string(root_key) + "\": " + json_string(bytes) + "\n}";
}

}  // namespace qorm
