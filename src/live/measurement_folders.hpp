// Finding the measurement folders below a run folder and the order in which they are taken.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace qorm {

// (kind, name): kind 0 for a folder named exactly "multisequential", 1 for "random", 2 otherwise;
// name is the last path component. A path without a last normal component (empty, or ending in
// "..") or whose last component is not valid UTF-8 gives (2, "").
using MeasurementFolderSortKey = std::pair<uint32_t, std::string>;

MeasurementFolderSortKey measurement_folder_sort_key(const std::filesystem::path& folder);

// Appends to `found` every folder at or below `folder` that holds a plotter.txt that is (through
// links) a regular file, a folder before anything below it, in the order the system lists entries.
// Folders down to eight levels below the depth-0 base are searched; symbolic links (the base
// included) and entries named "processed" are not entered. Callers pass an empty list and depth 0.
void find_measurement_folders(const std::filesystem::path& folder,
                              std::vector<std::filesystem::path>& found, uint32_t depth);

// Stable sort by measurement_folder_sort_key: kind ascending, then name by bytes.
void sort_measurement_folders(std::vector<std::filesystem::path>& folders);

// The measurement folders below `base` in the order every caller takes them: found from depth 0,
// then sorted. The first entry is "the first measurement folder" of the base.
std::vector<std::filesystem::path> list_measurement_folders(const std::filesystem::path& base);

}  // namespace qorm
