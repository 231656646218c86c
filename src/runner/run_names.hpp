// Run folder names: the stamp text, reading a name back into its parts, and which folders count.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "runner/run_kinds.hpp"

namespace qorm {

// Every run folder's name starts with this.
inline constexpr std::string_view run_folder_prefix = "measuring_gui_";

// What a run folder's name says; at most one of `stamp` and `seconds` is set.
struct RunNameParts {
  std::optional<RunMode> mode;
  std::optional<std::string> stamp;
  std::optional<std::int64_t> seconds;
};

// The current time in whole Unix seconds; 0 when the clock reads before 1970.
std::int64_t unix_now();

// "YYYY-MM-DDTHH-MM-SS" of the UTC instant `seconds` (proleptic Gregorian calendar).
std::string format_unix_stamp(std::int64_t seconds);

// True for exactly 19 bytes laid out "0000-00-00T00-00-00" with an ASCII digit at every zero.
bool is_run_stamp(std::string_view text);

// The page's stamp when it has the layout above, else the current UTC time.
std::string normalise_run_stamp(const std::optional<std::string>& stamp);

// "measuring_gui_" + mode + "_" + stamp, the first-choice name of a new run folder.
std::string new_run_folder_name(RunMode mode, const std::optional<std::string>& stamp);

// Reads a folder name back; what cannot be read is none.
RunNameParts parse_run_folder_name(std::string_view name);

// A name that may name a run folder: valid UTF-8, starting with the prefix.
bool is_run_folder_name(std::string_view name);

// The canonical form of a saved run folder given by the page, accepted only as a direct child
// of the workspace root with a run folder's name.
Result<std::filesystem::path> resolve_saved_run_folder(const std::filesystem::path& folder,
                                                       const std::filesystem::path& root);

// The name under which a restored run moves into the workspace: mode and start stamp from its
// record, then `id` (24 lower-case hexadecimal digits made by the restore).
Result<std::string> check_imported_run(const std::filesystem::path& folder, std::string_view id);

}  // namespace qorm
