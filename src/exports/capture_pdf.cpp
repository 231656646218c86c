// The capture's PDF 1.4 document: five objects, a cross-reference table and the trailer.
#include "exports/capture_pdf.hpp"

#include <zlib.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <vector>

namespace qorm {

namespace {

// The largest number a PDF reader is sure to hold.
constexpr double largest_pdf_number = 3.4e38;

// Always with a point, whatever the process locale (GTK takes the user's); rounds to nearest,
// exact ties to even.
std::string two_decimals(double value) {
  // Fixed notation of a double can need 309 integer digits plus a point and two decimals, which
  // fits.
  char text[400];
  // A side of 595.5 points is written "595.50".
  const auto written = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 2);
  return std::string(text, written.ptr);
}

bool usable_side(double points) {
  // A side below 0.005 point would be written as "0.00".
  return std::isfinite(points) && points >= 0.005 && points <= largest_pdf_number;
}

class PdfDocument {
 public:
  // Records the object's offset and writes "{n} 0 obj".
  void begin_pdf_object() {
    // The offset is taken before the header is written; after the push the count is this object's
    // number, so numbers start at 1.
    offsets_.push_back(bytes_.size());
    bytes_ += std::to_string(offsets_.size()) + " 0 obj\n";
  }
  void end_object() { bytes_ += "\nendobj\n"; }
  void write_object(const std::string& body) {
    begin_pdf_object();
    bytes_ += body;
    end_object();
  }
  void write_pdf_stream_object(const std::string& dictionary, const std::string& data) {
    begin_pdf_object();
    bytes_ += dictionary;
    bytes_ += "\nstream\n";
    bytes_ += data;
    bytes_ += "\nendstream";
    end_object();
  }
  std::string& bytes() { return bytes_; }
  const std::vector<std::size_t>& offsets() const { return offsets_; }

 private:
  std::string bytes_;
  std::vector<std::size_t> offsets_;
};

}  // namespace

double capture_page_factor(double scale, std::uint32_t width, std::uint32_t height) {
  // Written as !(scale > 0) so that NaN also falls back to 0.75.
  if (!(scale > 0) || !std::isfinite(scale)) return 0.75;
  // Scale 1 gives 0.75 point per pixel; at scale 2, 1920 pixels become 1920 * 0.375 = 720 points.
  const double factor = 72.0 / (96.0 * scale);
  if (!usable_side(width * factor) || !usable_side(height * factor)) return 0.75;
  return factor;
}

Result<std::string> compress_capture_pixels(std::span<const unsigned char> rgb) {
  // compressBound is the worst-case size, so compress2 has enough room; it writes the real length
  // back into size for the resize below.
  uLongf size = compressBound(static_cast<uLong>(rgb.size()));
  std::string compressed(size, '\0');
  const int status = compress2(reinterpret_cast<Bytef*>(compressed.data()), &size, rgb.data(),
                               static_cast<uLong>(rgb.size()), 6);
  if (status != Z_OK) {
    return fail(std::string("The results image could not be compressed: ") + zError(status));
  }
  compressed.resize(size);
  return compressed;
}

Result<std::string> build_capture_pdf(const CaptureImage& image, double scale) {
  auto pixels = compress_capture_pixels(image.rgb);
  if (!pixels) return pixels.take_error();
  const double factor = capture_page_factor(scale, image.width, image.height);
  const std::string page_width = two_decimals(image.width * factor);
  const std::string page_height = two_decimals(image.height * factor);

  PdfDocument pdf;
  // The second line holds bytes above 127 to mark the file as binary.
  pdf.bytes() = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
  // Object numbers follow the order of writing: 1 catalog, 2 page tree, 3 page, 4 image, 5
  // content, and the references in each body depend on that order.
  pdf.write_object("<< /Type /Catalog /Pages 2 0 R >>");
  pdf.write_object("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  pdf.write_object("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + page_width + " " + page_height +
                   "] /Resources << /XObject << /Im0 4 0 R >> >> /Contents 5 0 R >>");
  pdf.write_pdf_stream_object("<< /Type /XObject /Subtype /Image /Width " +
                                  std::to_string(image.width) + " /Height " +
                                  std::to_string(image.height) +
                                  " /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter "
                                  "/FlateDecode /Length " +
                                  std::to_string(pixels->size()) + " >>",
                              *pixels);
  // The cm matrix stretches the image's unit square to the page size, so the picture fills the
  // MediaBox.
  const std::string content = "q " + page_width + " 0 0 " + page_height + " 0 0 cm /Im0 Do Q";
  pdf.write_pdf_stream_object("<< /Length " + std::to_string(content.size()) + " >>", content);

  std::string& bytes = pdf.bytes();
  const std::size_t xref_at = bytes.size();
  // One entry more than the objects, for object 0, the head of the free list.
  const std::size_t entries = pdf.offsets().size() + 1;
  bytes += "xref\n0 " + std::to_string(entries) + "\n0000000000 65535 f \n";
  for (const std::size_t offset : pdf.offsets()) {
    char entry[32];
    // Each entry is 20 bytes: a ten-digit offset, a space, a five-digit generation, a space, "n",
    // a space and a line feed.
    std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offset);
    bytes += entry;
  }
  // startxref gives the offset of the "xref" keyword, recorded in xref_at before the table was
  // written.
  bytes += "trailer\n<< /Size " + std::to_string(entries) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref_at) + "\n%%EOF\n";
  return std::move(bytes);
}

}  // namespace qorm
