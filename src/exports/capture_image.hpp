// The page's capture: base64 text in, the PNG bytes and the picture as 8-bit RGB out.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace qorm {

inline constexpr std::size_t capture_text_limit = 50331648;      // 48 MiB of base64
inline constexpr std::uint64_t capture_pixel_limit = 134217728;  // 128 MiB decoded

struct CaptureImage {
  std::string png;  // the decoded base64 bytes, saved unchanged
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<unsigned char> rgb;  // rows from the top, three bytes per pixel
};

// Checks the size, decodes the base64 and the PNG, and flattens any transparency onto white.
Result<CaptureImage> decode_capture_image(std::string_view base64_text);

}  // namespace qorm
