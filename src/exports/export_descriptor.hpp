// The descriptor processed/gui-export.json that says how the folder's exports were made.
#pragma once

#include <cstdint>
#include <string>

namespace qorm {

// Pretty JSON, keys in alphabetical order, no line feed at the end: formatVersion, fullSweep,
// generator, guiVersion, points (all points of the folder's curves), scoreAlgorithm, smoothing.
std::string export_descriptor_json(bool full_sweep, std::uint64_t points);

}  // namespace qorm
