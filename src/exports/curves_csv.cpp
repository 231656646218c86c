// The averaged points of a measurement folder as processed/memory_curves.csv.
#include "exports/curves_csv.hpp"

#include <charconv>
#include <cstdlib>

namespace qorm {

std::string csv_number(double value) {
  // The longest finite double in fixed notation has 309 integer digits.
  char text[400];
  const auto written = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed);
  if (written.ec != std::errc()) std::abort();
  return std::string(text, written.ptr);
}

Result<std::string> memory_curves_csv(const std::map<PointKey, CurvePoint>& points,
                                      const ExportStop& stop) {
  std::string text = "rd_percentage,pause,bandwidth_mean,latency_mean\n";
  for (const auto& [key, point] : points) {
    if (stop.reached()) return fail(std::string(export_cancelled_text));
    text += std::to_string(key.ratio);
    text += ',';
    text += std::to_string(key.pause);
    text += ',';
    text += csv_number(point.bandwidth_gbs);
    text += ',';
    text += csv_number(point.latency_ns);
    text += '\n';
  }
  return text;
}

}  // namespace qorm
