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
  // Only white space may surround the object: the parser would also skip a byte-order mark and
  // stop reading at a NUL byte.
  if (text.starts_with("\xEF\xBB\xBF") || text.find('\0') != std::string_view::npos) return {};
  // Only a repeated `qormRoot` of the top-level object spoils the file; repeats elsewhere are
  // part of keys that are ignored anyway.
  int root_keys = 0;
  const Json value = Json::parse(
      text.begin(), text.end(),
      [&root_keys](int depth, Json::parse_event_t event, Json& parsed) {
        if (event == Json::parse_event_t::key && depth == 1 && parsed.is_string() &&
            parsed.get_ref<const std::string&>() == root_key) {
          ++root_keys;
        }
        return true;
      },
      false);
  if (value.is_discarded() || !value.is_object() || root_keys > 1) return {};
  const auto found = value.find(root_key);
  if (found == value.end() || found->is_null()) return {};
  if (!found->is_string()) return {};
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
