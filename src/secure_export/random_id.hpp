// Random bytes from the kernel and the 24-digit identifiers of temporary names.
#pragma once

#include <span>
#include <string>

#include "common/result.hpp"

namespace qorm {

inline constexpr const char* no_randomness_text = "Secure randomness is unavailable.";

// Fills `bytes` from the kernel's random source; fails with no_randomness_text.
Status fill_random(std::span<unsigned char> bytes);

// 12 random bytes as 24 lower-case hexadecimal digits.
Result<std::string> random_hex_id();

}  // namespace qorm
