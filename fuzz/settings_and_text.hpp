// Splits a fuzz input into plotter.txt settings and a file text, so both are explored together.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "live/plotter_settings.hpp"

struct SettingsAndText {
  qorm::PlotterSettings settings;
  std::string_view text;
};

// Up to the first NUL byte: the settings file; after it: the measurement file. No NUL: no settings.
inline SettingsAndText split_fuzz_input(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t nul = input.find('\0');
  if (nul == std::string_view::npos) return {{}, input};
  return {qorm::parse_plotter_settings(input.substr(0, nul)), input.substr(nul + 1)};
}

// How many times `part` stands in `text`, overlapping ones counted: a bound on the blocks a
// reader may find.
inline std::size_t occurrences(std::string_view text, std::string_view part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string_view::npos;
       at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}
