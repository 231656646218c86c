// Reading a process id written in decimal, as `ps` and process-id files hold it.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace qorm {

// A signed 32-bit decimal: an optional "+" or "-", then digits only, no overflow.
inline std::optional<int32_t> parse_decimal_id(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    if (value > int64_t{INT32_MAX} + 1) return std::nullopt;
  }
  if (negative) value = -value;
  if (value > INT32_MAX || value < INT32_MIN) return std::nullopt;
  return static_cast<int32_t>(value);
}

}  // namespace qorm
