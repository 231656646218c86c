// The settings file: the one remembered benchmark checkout, read leniently, written in one form.
#include "paths/settings.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "common/display_text.hpp"
#include "common/json.hpp"

namespace qorm {

namespace {

constexpr std::string_view root_key = "qormRoot";

std::optional<std::string> read_whole_file(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buffer[8192];
  for (;;) {
    const ssize_t count = ::read(fd, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (count == 0) break;
    text.append(buffer, static_cast<size_t>(count));
  }
  ::close(fd);
  return text;
}

}  // namespace

Settings parse_settings(std::string_view text) {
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
  const auto text = read_whole_file(file);
  if (!text) return {};
  return parse_settings(*text);
}

Result<std::string> settings_file_text(const std::filesystem::path& root) {
  const std::string& bytes = root.native();
  if (display_text(bytes) != bytes) return fail("path contains invalid UTF-8 characters");
  return "{\n  \"" + std::string(root_key) + "\": " + json_string(bytes) + "\n}";
}

}  // namespace qorm
