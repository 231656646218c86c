// The averaged points of a measurement folder as processed/memory_curves.csv.
#pragma once

#include <map>
#include <string>

#include "common/result.hpp"
#include "exports/export_deadline.hpp"
#include "live/raw_measurements.hpp"

namespace qorm {

// The header "rd_percentage,pause,bandwidth_mean,latency_mean" and one line per point in key
// order; bandwidth and latency in the shortest form that reads back to the same double, never
// with an exponent and without a fraction when whole. Every line ends in a line feed. Fails with
// export_cancelled_text when `stop` is reached before a line.
Result<std::string> memory_curves_csv(const std::map<PointKey, CurvePoint>& points,
                                      const ExportStop& stop);

// A double in the CSV's form: "12", "12.5", "0.0001".
std::string csv_number(double value);

}  // namespace qorm
