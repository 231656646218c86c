// The strict standard base64 reader for the page's capture: padding required, nothing inside
// but the alphabet, unused bits of the last symbol zero.
#pragma once

#include <string>
#include <string_view>

#include "common/result.hpp"

namespace qorm {

// Leading and trailing Unicode white space removed; inner bytes untouched.
std::string_view trim_unicode_space(std::string_view text);

// Decodes `text` (already trimmed); the failure describes the fault and where it is.
Result<std::string> decode_strict_base64(std::string_view text);

}  // namespace qorm
