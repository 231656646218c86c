// Pairs the raw latency and bandwidth files of a measurement folder into curves, re-reading only
// the pairs that changed since the previous call.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "live/ratio_curve.hpp"

namespace qorm {

// One measured point, as named by its files "lat_{ratio}_{pause}.txt" and "bw_{ratio}_{pause}.txt".
struct PointKey {
  std::int64_t ratio = 0;
  std::int64_t pause = 0;
  auto operator<=>(const PointKey&) const = default;
};

// Spreads point keys over a hash table's buckets.
struct PointKeyHash {
  size_t operator()(const PointKey& key) const {
    const auto ratio = static_cast<std::uint64_t>(key.ratio);
    const auto pause = static_cast<std::uint64_t>(key.pause);
    return static_cast<size_t>((ratio * 0x9E3779B97F4A7C15u) ^ pause);
  }
};

// A modification time; seconds and nanoseconds since the epoch.
struct FileTime {
  std::int64_t seconds = 0;
  std::int64_t nanoseconds = 0;
  bool operator==(const FileTime&) const = default;
};

// What identifies the state of one file pair. A time is absent when the system reports one whose
// nanosecond part is out of range.
struct PairStamps {
  std::uint64_t bandwidth_size = 0;
  std::uint64_t latency_size = 0;
  std::optional<FileTime> bandwidth_modified;
  std::optional<FileTime> latency_modified;
  bool operator==(const PairStamps&) const = default;
};

// Owned by one caller at a time. Entries are added or replaced, never removed, except that both
// maps are emptied when the folder changes. The stamps are looked up once per pair on every poll,
// so they sit in a hash table; the points keep their order for the curves.
struct MeasurementCache {
  std::optional<std::filesystem::path> folder;
  std::unordered_map<PointKey, PairStamps, PointKeyHash>
      stamps;                                      // pairs that gave a complete point
  std::map<PointKey, CurvePoint> measured_points;  // ordered by ratio, then pause
};

// The point key and the text between "lat_" and ".txt" of a latency file name such as
// "lat_50_10.txt"; none when the name is not one.
struct LatencyFileName {
  PointKey key;
  std::string_view middle;
};
std::optional<LatencyFileName> parse_latency_file_name(std::string_view name);

// Reads the pairs of `folder` that are new or whose sizes or modification times changed. Returns
// every point of the cache as curves (one per ratio, ascending; points by descending pause) when
// this call added or changed a point, and none when it changed nothing or the folder's "lat"
// folder cannot be listed. A pair that gives no complete, finite point is skipped and tried again
// on the next call.
std::optional<std::vector<RatioCurve>> read_raw_measurements(const std::filesystem::path& folder,
                                                             MeasurementCache& cache);

// The curves of a point map: one per ratio in ascending order, points by descending pause.
std::vector<RatioCurve> curves_from_points(const std::map<PointKey, CurvePoint>& points);

}  // namespace qorm
