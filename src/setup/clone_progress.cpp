// Reading git's progress lines during a clone.
#include "setup/clone_progress.hpp"

#include <algorithm>
#include <cmath>
#include <string>

namespace qorm {
namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

std::string ascii_lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

}  // namespace

std::optional<CloneStep> read_clone_line(std::string_view line) {
  const std::size_t percent = line.find('%');
  if (percent == std::string_view::npos) return std::nullopt;
  std::size_t first = percent;
  while (first > 0 && is_digit(line[first - 1])) --first;
  if (first == percent) return std::nullopt;
  // Read as a floating-point number: a long run of digits cannot overflow.
  double whole = 0.0;
  for (std::size_t i = first; i < percent; ++i) whole = whole * 10.0 + (line[i] - '0');
  const double p = whole / 100.0;

  const std::string lower = ascii_lower(line);
  const auto has = [&lower](std::string_view word) {
    return lower.find(word) != std::string::npos;
  };
  CloneStep step;
  if (has("enumerating") || has("counting")) {
    step.value = 0.05 + 0.10 * p;
  } else if (has("compressing")) {
    step.value = 0.15 + 0.15 * p;
  } else if (has("receiving") || has("fetching")) {
    step.value = 0.30 + 0.55 * p;
  } else if (has("resolving") || has("checkout")) {
    step.value = 0.85 + 0.05 * p;
  } else {
    step.value = 0.05 + 0.05 * p;
  }
  if (has("receiving") || has("fetching")) {
    step.label = "Downloading Qorm";
  } else if (has("resolving") || has("checkout")) {
    step.label = "Preparing the checkout";
  } else {
    step.label = "Preparing the download";
  }
  return step;
}

std::optional<CloneStep> CloneProgress::advance(std::string_view line) {
  auto step = read_clone_line(line);
  if (!step) return std::nullopt;
  if (!std::isnan(step->value)) fraction_ = std::max(fraction_, step->value);
  step->value = std::min(fraction_, 0.9);
  return step;
}

}  // namespace qorm
