// Names of the run kinds, lengths and end states.
#include "runner/run_kinds.hpp"

#include <array>
#include <cstdlib>
#include <utility>

namespace qorm {

namespace {

// Each table lists the names in the order of its enum's enumerators, so an enumerator's underlying
// value is its index; adding or reordering an enumerator needs the same change here or names
// shift.
constexpr std::array<std::string_view, 2> mode_names{"quick", "full"};
constexpr std::array<std::string_view, 3> tier_names{"lite", "standard", "detailed"};
constexpr std::array<std::string_view, 6> status_names{"running", "completed",   "cancelled",
                                                       "failed",  "interrupted", "legacy"};

// Any value cast from outside the enum's range stops the process here rather than reading past the
// table.
template <typename Enum, size_t count>
std::string_view name_of(const std::array<std::string_view, count>& names, Enum value) {
  const auto index = static_cast<size_t>(value);
  if (index >= count) std::abort();  // an enumerator outside its table is a programming error
  return names[index];
}

// A linear scan with exact byte comparison, so "Quick" or " quick" is none; the matching index is
// cast back to the enum.
template <typename Enum, size_t count>
std::optional<Enum> value_of(const std::array<std::string_view, count>& names,
                             std::string_view name) {
  for (size_t index = 0; index < count; ++index) {
    if (names[index] == name) return static_cast<Enum>(index);
  }
  return std::nullopt;
}

}  // namespace

std::string_view run_mode_name(RunMode mode) {
  return name_of(mode_names, mode);
}
std::string_view run_tier_name(RunTier tier) {
  return name_of(tier_names, tier);
}
std::string_view run_status_name(RunStatus status) {
  return name_of(status_names, status);
}

std::optional<RunMode> run_mode_from_name(std::string_view name) {
  return value_of<RunMode>(mode_names, name);
}
std::optional<RunTier> run_tier_from_name(std::string_view name) {
  return value_of<RunTier>(tier_names, name);
}
std::optional<RunStatus> run_status_from_name(std::string_view name) {
  return value_of<RunStatus>(status_names, name);
}

}  // namespace qorm
