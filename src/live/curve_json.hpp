// The one JSON form of a list of curves, shared by the metrics result and the live-curve event.
#pragma once

#include <vector>

#include "common/json.hpp"
#include "live/ratio_curve.hpp"

namespace qorm {

// Adds the member "curves" to `object` (a JSON object the caller writes with json_compact):
// an array of {"ratio": integer, "points": [[bandwidth, latency], ...]} in list order. Values
// that are not finite are written as null by the JSON writer.
void write_curves_json(Json& object, const std::vector<RatioCurve>& curves);

}  // namespace qorm
