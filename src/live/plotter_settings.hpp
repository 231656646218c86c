// The settings file plotter.txt of a measurement folder, read into a key-value map.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace qorm {

// Keys and values exactly as found in the file, ordered by the key's bytes. Empty when the folder
// has no readable plotter.txt. Keys are matched exactly and case-sensitively.
using PlotterSettings = std::map<std::string, std::string>;

// The settings in the text of a plotter.txt: each line trimmed of Unicode white space, split at
// its first "=" into key and value (neither trimmed again); lines without "=" are skipped and the
// last line with a key wins. Text that is not valid UTF-8 gives the empty map.
PlotterSettings parse_plotter_settings(std::string_view text);

// The settings of `folder`/plotter.txt (a symbolic link to a regular file counts); the empty map
// when the file is missing, not a regular file, larger than 1 MiB or not valid UTF-8. Never fails.
PlotterSettings read_plotter_settings(const std::filesystem::path& folder);

// The value of `key`, trimmed of white space at both ends and parsed in the decimal number syntax;
// none when the key is missing or its value does not parse.
std::optional<double> setting_number(const PlotterSettings& settings, std::string_view key);

}  // namespace qorm
