// Comparing the figures that a record or a summary cache read back, bit for bit.
#pragma once

#include <bit>
#include <cstdint>
#include <optional>

#include "runner/run_record.hpp"

namespace qorm::fuzz {

inline bool same_number(const std::optional<double>& a, const std::optional<double>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || std::bit_cast<std::uint64_t>(*a) == std::bit_cast<std::uint64_t>(*b);
}

inline bool same_figures(const Figures& a, const Figures& b) {
  return a.has_data == b.has_data && same_number(a.peak_bandwidth_gbs, b.peak_bandwidth_gbs) &&
         same_number(a.unloaded_latency_ns, b.unloaded_latency_ns) &&
         same_number(a.qorm_score, b.qorm_score) && a.ratio_count == b.ratio_count;
}

}  // namespace qorm::fuzz
