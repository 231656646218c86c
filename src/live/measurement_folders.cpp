// Finding the measurement folders below a run folder and the order in which they are taken.
#include "live/measurement_folders.hpp"

#include <algorithm>
#include <optional>
#include <string_view>
#include <system_error>

#include "live/text_rules.hpp"

namespace qorm {

namespace {

namespace fs = std::filesystem;

// Depth counts from 0 at the base, so folders at depths 0 to 8 are searched and a call at depth 9
// returns at once.
constexpr uint32_t deepest_level = 8;

// The last normal component of `folder`: "a/b/" and "a/b/." name "b"; "", "/", "." and "a/.."
// have none.
std::optional<std::string_view> last_normal_component(const std::string& text) {
  std::string_view last;
  size_t start = 0;
  // The loop runs while start is at most the size, so the piece after the last slash is still
  // visited: for "a/b/." the pieces are "a", "b" and ".", and the dot is skipped, leaving "b".
  while (start <= text.size()) {
    size_t slash = text.find('/', start);
    if (slash == std::string::npos) slash = text.size();
    const std::string_view piece = std::string_view(text).substr(start, slash - start);
    if (!piece.empty() && piece != ".") last = piece;
    start = slash + 1;
  }
  // ".." is kept as a piece, so "a/.." ends on ".." and gives none instead of "a".
  if (last.empty() || last == "..") return std::nullopt;
  return last;
}

}  // namespace

MeasurementFolderSortKey measurement_folder_sort_key(const fs::path& folder) {
  const std::optional<std::string_view> name = last_normal_component(folder.native());
  // A path with no name and an invalid name both get kind 2 with an empty name, which sorts before
  // every other kind-2 name.
  if (!name || !is_valid_utf8(*name)) return {2, ""};
  if (*name == "multisequential") return {0, std::string(*name)};
  if (*name == "random") return {1, std::string(*name)};
  return {2, std::string(*name)};
}

void find_measurement_folders(const fs::path& folder, std::vector<fs::path>& found,
                              uint32_t depth) {
  if (depth > deepest_level) return;
  std::error_code error;
  // The folder's own link status is checked, so a linked base is refused before anything is read;
  // a missing folder fails here too.
  const fs::file_status own = fs::symlink_status(folder, error);
  if (error || fs::is_symlink(own)) return;

  // fs::status follows links, so a plotter.txt that links to a regular file still counts.
  if (fs::is_regular_file(fs::status(folder / "plotter.txt", error))) found.push_back(folder);

  fs::directory_iterator entries(folder, error);
  if (error) return;
  for (; entries != fs::directory_iterator(); entries.increment(error)) {
    // A failed increment ends the listing, and the folders found so far are kept.
    if (error) break;
    std::error_code entry_error;
    // Each entry's link status is used, so a link to a folder is not a directory here and is never
    // entered.
    const fs::file_status status = entries->symlink_status(entry_error);
    if (entry_error || !fs::is_directory(status)) continue;
    const fs::path& child = entries->path();
    if (child.filename() == "processed") continue;
    find_measurement_folders(child, found, depth + 1);
  }
}

void sort_measurement_folders(std::vector<fs::path>& folders) {
  std::vector<std::pair<MeasurementFolderSortKey, fs::path>> keyed;
  keyed.reserve(folders.size());
  for (auto& folder : folders) {
    keyed.emplace_back(measurement_folder_sort_key(folder), std::move(folder));
  }
  // Stable, so folders with equal keys keep the order in which they were found.
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  // The paths were moved out at 513; the list has the same length, so they are moved back in
  // sorted order.
  for (size_t i = 0; i < keyed.size(); ++i) folders[i] = std::move(keyed[i].second);
}

std::vector<fs::path> list_measurement_folders(const fs::path& base) {
  std::vector<fs::path> found;
  find_measurement_folders(base, found, 0);
  sort_measurement_folders(found);
  return found;
}

}  // namespace qorm
