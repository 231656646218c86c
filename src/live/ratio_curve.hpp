// The bandwidth-latency curve of one read/write mix, as readers, metrics and events exchange it.
#pragma once

#include <cstdint>
#include <vector>

namespace qorm {

// One measured load point: mean bandwidth in GB/s and mean latency in ns.
struct CurvePoint {
  double bandwidth_gbs = 0.0;
  double latency_ns = 0.0;
  bool operator==(const CurvePoint&) const = default;
};

// `ratio` is the read percentage of the mix (100 means reads only). The points go from the
// lightest load (largest pause) to the heaviest, so the last point is the smallest pause.
struct RatioCurve {
  std::int64_t ratio = 0;
  std::vector<CurvePoint> points;
  bool operator==(const RatioCurve&) const = default;
};

}  // namespace qorm
