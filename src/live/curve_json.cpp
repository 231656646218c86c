// The one JSON form of a list of curves, shared by the metrics result and the live-curve event.
#include "live/curve_json.hpp"

namespace qorm {

void write_curves_json(Json& object, const std::vector<RatioCurve>& curves) {
  Json list = Json::array();
  for (const RatioCurve& curve : curves) {
    Json points = Json::array();
    for (const CurvePoint& point : curve.points) {
      // Stored as doubles so that the writer gives every value a fraction or an exponent.
      points.push_back(Json::array({Json(point.bandwidth_gbs), Json(point.latency_ns)}));
    }
    Json entry = Json::object();
    entry["ratio"] = curve.ratio;
    entry["points"] = std::move(points);
    list.push_back(std::move(entry));
  }
  object["curves"] = std::move(list);
}

}  // namespace qorm
