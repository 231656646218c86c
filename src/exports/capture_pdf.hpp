// The one-page PDF that embeds the results capture, built byte for byte.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "common/result.hpp"
#include "exports/capture_image.hpp"

namespace qorm {

// PDF points per image pixel: 72 / (96 x scale), or 0.75 for a scale that is not a positive
// number or that would make a page side of `width` x `height` pixels zero or infinite.
double capture_page_factor(double scale, std::uint32_t width, std::uint32_t height);

// The RGB pixels as one zlib stream at compression level 6.
Result<std::string> compress_capture_pixels(std::span<const unsigned char> rgb);

// The whole document: catalog, page tree, page, image, content stream, cross-references.
Result<std::string> build_capture_pdf(const CaptureImage& image, double scale);

}  // namespace qorm
