// The settings file: the one remembered benchmark checkout, read leniently, written in one form.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace qorm {

inline constexpr std::string_view settings_file_name = "settings.json";

struct Settings {
  // `qormRoot`: the remembered checkout, or none.
  std::optional<std::filesystem::path> qorm_root;
};

// Reads settings from JSON text as parse_json reads it, in time proportional to its length.
// Anything but an object whose `qormRoot` is a text, null or absent (once) counts as absent;
// other keys are ignored.
Settings parse_settings(std::string_view text);

// Reads settings.json; a file that cannot be read or parsed, that is not a regular file or that
// holds more than 1 MiB counts as absent.
Settings read_settings(const std::filesystem::path& file);

// The bytes of settings.json remembering `root`:
// "{\n  \"qormRoot\": <root as a JSON string>\n}", no newline at the end.
// Fails with "path contains invalid UTF-8 characters" for a root that is not valid UTF-8.
Result<std::string> settings_file_text(const std::filesystem::path& root);

}  // namespace qorm
