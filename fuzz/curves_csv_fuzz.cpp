// Fuzzes the memory_curves.csv reader and the JSON form of the curves it gives.
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/json.hpp"
#include "fuzz_check.hpp"
#include "live/curve_json.hpp"
#include "live/curves_reader.hpp"

// The path passed here only appears in the last accepted error below, so the two must match
// character for character.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto curves = qorm::parse_curves_csv(text, "/run/processed/memory_curves.csv");
  if (!curves.ok()) {
    const std::string& error = curves.error();
    // Every rejection must be one of these four fixed messages; any other error text fails the
    // run, so a new message needs adding here.
    FUZZ_CHECK(error == "memory_curves.csv has no read-ratio column" ||
               error == "memory_curves.csv has no bandwidth_mean column" ||
               error == "memory_curves.csv has no latency_mean column" ||
               error == "No usable bandwidth-latency points in /run/processed/memory_curves.csv");
    return 0;
  }
  FUZZ_CHECK(!curves->empty());
  // Starting at -1 lets a first ratio of 0 pass, and the strict comparison demands ascending
  // ratios with no duplicate: 0, 50, 100 passes, while 50, 50 or 100, 0 fails.
  int64_t previous_ratio = -1;
  for (const qorm::RatioCurve& curve : *curves) {
    FUZZ_CHECK(curve.ratio > previous_ratio && curve.ratio <= 100);
    previous_ratio = curve.ratio;
    FUZZ_CHECK(!curve.points.empty());
    for (const qorm::CurvePoint& point : curve.points) {
      FUZZ_CHECK(std::isfinite(point.bandwidth_gbs) && point.bandwidth_gbs > 0);
      FUZZ_CHECK(std::isfinite(point.latency_ns) && point.latency_ns > 0);
    }
  }

  // Every number of the JSON form reads back as the same double.
  qorm::Json object = qorm::Json::object();
  // The curves go out under the "curves" key and are read back from the compact text, so what is
  // checked is the round trip through text.
  qorm::write_curves_json(object, *curves);
  const auto parsed = qorm::parse_json(qorm::json_compact(object));
  FUZZ_CHECK(parsed.has_value());
  const qorm::Json& list = (*parsed)["curves"];
  FUZZ_CHECK(list.size() == curves->size());
  for (size_t c = 0; c < curves->size(); ++c) {
    const qorm::RatioCurve& curve = (*curves)[c];
    FUZZ_CHECK(list[c]["ratio"].get<int64_t>() == curve.ratio);
    const qorm::Json& points = list[c]["points"];
    FUZZ_CHECK(points.size() == curve.points.size());
    for (size_t p = 0; p < curve.points.size(); ++p) {
      // Each point is a two-element array, bandwidth at [0] and latency at [1], and the decoded
      // value must have the very same bit pattern as the parsed double.
      FUZZ_CHECK(std::bit_cast<uint64_t>(points[p][0].get<double>()) ==
                 std::bit_cast<uint64_t>(curve.points[p].bandwidth_gbs));
      FUZZ_CHECK(std::bit_cast<uint64_t>(points[p][1].get<double>()) ==
                 std::bit_cast<uint64_t>(curve.points[p].latency_ns));
    }
  }
  return 0;
}
