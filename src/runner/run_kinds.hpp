// The kinds of run, their lengths and their end states, stored by name in records and folder names.
#pragma once

#include <optional>
#include <string_view>

namespace qorm {

enum class RunMode { quick, full };
enum class RunTier { lite, standard, detailed };
enum class RunStatus { running, completed, cancelled, failed, interrupted, legacy };

std::string_view run_mode_name(RunMode mode);
std::string_view run_tier_name(RunTier tier);
std::string_view run_status_name(RunStatus status);

// Exact, case-sensitive names; anything else is none.
std::optional<RunMode> run_mode_from_name(std::string_view name);
std::optional<RunTier> run_tier_from_name(std::string_view name);
std::optional<RunStatus> run_status_from_name(std::string_view name);

}  // namespace qorm
