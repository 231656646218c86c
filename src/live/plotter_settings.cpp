// The settings file plotter.txt of a measurement folder, read into a key-value map.
#include "live/plotter_settings.hpp"

#include "live/bounded_read.hpp"
#include "live/decimal_number.hpp"
#include "live/text_rules.hpp"

namespace qorm {

PlotterSettings parse_plotter_settings(std::string_view text) {
  PlotterSettings settings;
  // One invalid byte anywhere empties the whole map, not just its line.
  if (!is_valid_utf8(text)) return settings;
  Lines lines(text);
  std::string_view raw_line;
  while (lines.next(raw_line)) {
    const std::string_view line = trim_white_space(raw_line);
    const size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    // The split is at the first "=", so "a=b=c" gives key "a" and value "b=c". The key is not
    // trimmed again: "CPU_FREQ = 3.2" stores the key "CPU_FREQ " with a trailing space, so looking
    // up "CPU_FREQ" misses it.
    settings.insert_or_assign(std::string(line.substr(0, equals)),
                              std::string(line.substr(equals + 1)));
  }
  return settings;
}

PlotterSettings read_plotter_settings(const std::filesystem::path& folder) {
  const std::optional<std::string> text =
      read_regular_file(folder / "plotter.txt", small_file_cap, /*follow_last_link=*/true);
  if (!text) return {};
  return parse_plotter_settings(*text);
}

std::optional<double> setting_number(const PlotterSettings& settings, std::string_view key) {
  const auto entry = settings.find(std::string(key));
  if (entry == settings.end()) return std::nullopt;
  // Values keep the spaces after "=", so trimming here lets " 3.2" parse as 3.2.
  return parse_decimal(trim_white_space(entry->second));
}

}  // namespace qorm
