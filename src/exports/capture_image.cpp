// Decoding the capture with libpng under fixed limits, and flattening it to RGB on white.
#include "exports/capture_image.hpp"

#include <png.h>

#include <csetjmp>
#include <cstring>

#include "exports/strict_base64.hpp"

namespace qorm {

namespace {

// Width and height above this are rejected by png_set_user_limits while the header is read, and
// fail through on_png_error.
constexpr png_uint_32 png_side_limit = 1000000;
constexpr png_alloc_size_t png_chunk_limit = 64 * 1024 * 1024;  // the decoder's working memory
// Bounds how many ancillary chunks libpng will cache from one file.
constexpr png_uint_32 png_chunk_count_limit = 1000;

// Everything the libpng calls share. Plain data only: libpng leaves its functions by longjmp,
// which must not skip a destructor.
struct PngJob {
  png_structp png = nullptr;
  png_infop info = nullptr;
  const unsigned char* input = nullptr;
  std::size_t input_size = 0;
  std::size_t input_at = 0;
  png_uint_32 width = 0;
  png_uint_32 height = 0;
  int colour_type = 0;
  std::size_t row_bytes = 0;
  // Written by on_png_error just before it jumps, so the caller can read the reason once setjmp
  // has returned nonzero.
  char message[256] = {};
};

// Copies the message, cut to 255 characters, then jumps back to the setjmp of whichever read
// function is running; it never returns.
void on_png_error(png_structp png, png_const_charp message) {
  auto* job = static_cast<PngJob*>(png_get_error_ptr(png));
  std::snprintf(job->message, sizeof job->message, "%s", message ? message : "unknown error");
  png_longjmp(png, 1);
}

// Warnings are dropped; only errors stop the decoding.
void on_png_warning(png_structp, png_const_charp) {}

void read_png_input(png_structp png, png_bytep out, png_size_t size) {
  auto* job = static_cast<PngJob*>(png_get_io_ptr(png));
  // Compares the bytes left instead of adding size to input_at; input_at never passes input_size,
  // so the subtraction cannot wrap. With 10 bytes left and 16 asked for, decoding fails.
  if (job->input_size - job->input_at < size) png_error(png, "the image data ends early");
  std::memcpy(out, job->input + job->input_at, size);
  job->input_at += size;
}

// Reads the signature and every chunk up to the image data, with the output transformations.
bool read_png_header(PngJob* job) {
  // Each function that calls into libpng sets its own jump point, because the jump needs a frame
  // that is still live; a longjmp lands here and returns false.
  if (setjmp(png_jmpbuf(job->png))) return false;
  png_set_user_limits(job->png, png_side_limit, png_side_limit);
  png_set_chunk_malloc_max(job->png, png_chunk_limit);
  png_set_chunk_cache_max(job->png, png_chunk_count_limit);
  png_set_read_fn(job->png, job, read_png_input);
  png_read_info(job->png, job->info);
  png_set_expand(job->png);    // palette, low bit depths and transparency chunks
  png_set_strip_16(job->png);  // 16-bit samples to 8
  png_set_interlace_handling(job->png);
  // Applies the transformations above, so the width, colour type and row length read next describe
  // the expanded 8-bit rows.
  png_read_update_info(job->png, job->info);
  job->width = png_get_image_width(job->png, job->info);
  job->height = png_get_image_height(job->png, job->info);
  job->colour_type = png_get_color_type(job->png, job->info);
  job->row_bytes = png_get_rowbytes(job->png, job->info);
  return true;
}

bool read_png_pixels(PngJob* job, png_bytepp rows) {
  if (setjmp(png_jmpbuf(job->png))) return false;
  png_read_image(job->png, rows);
  return true;
}

// Blends an 8-bit sample onto white with rounding: alpha 255 keeps the value, alpha 0 gives 255,
// and value 0 at alpha 128 gives (0 + 127 * 255 + 127) / 255 = 127.
unsigned char on_white(unsigned value, unsigned alpha) {
  return static_cast<unsigned char>((value * alpha + (255 - alpha) * 255 + 127) / 255);
}

Result<std::vector<unsigned char>> to_rgb(const std::vector<unsigned char>& pixels,
                                          const PngJob& job) {
  const std::size_t count = std::size_t{job.width} * job.height;
  std::vector<unsigned char> rgb(count * 3);
  for (std::size_t y = 0; y < job.height; ++y) {
    // Input rows are stepped by row_bytes as decode_png laid them out; output rows are packed at
    // width * 3 bytes.
    const unsigned char* row = pixels.data() + y * job.row_bytes;
    unsigned char* out = rgb.data() + y * std::size_t{job.width} * 3;
    for (std::size_t x = 0; x < job.width; ++x, out += 3) {
      switch (job.colour_type) {
        case PNG_COLOR_TYPE_GRAY:
          out[0] = out[1] = out[2] = row[x];
          break;
        case PNG_COLOR_TYPE_GRAY_ALPHA:
          out[0] = out[1] = out[2] = on_white(row[2 * x], row[2 * x + 1]);
          break;
        case PNG_COLOR_TYPE_RGB:
          std::memcpy(out, row + 3 * x, 3);
          break;
        case PNG_COLOR_TYPE_RGB_ALPHA:
          for (int c = 0; c < 3; ++c) out[c] = on_white(row[4 * x + c], row[4 * x + 3]);
          break;
        default:
          // Any colour type other than the four above ends the whole conversion with an error.
          return fail("The results image uses a palette this app cannot embed.");
      }
    }
  }
  return rgb;
}

Result<CaptureImage> decode_png(std::string png_bytes) {
  PngJob job;
  job.input = reinterpret_cast<const unsigned char*>(png_bytes.data());
  job.input_size = png_bytes.size();
  // The job's address becomes the error pointer that on_png_error reads back with
  // png_get_error_ptr.
  job.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &job, on_png_error, on_png_warning);
  if (job.png != nullptr) job.info = png_create_info_struct(job.png);
  if (job.png == nullptr || job.info == nullptr) {
    // Frees whichever of the two structs was created before the failure.
    png_destroy_read_struct(&job.png, &job.info, nullptr);
    return fail("The results image is not a readable PNG: out of memory");
  }
  // Destroys both structs on every return below; jumps never cross this frame, since each setjmp
  // sits in a function it calls.
  struct Release {
    PngJob& job;
    ~Release() { png_destroy_read_struct(&job.png, &job.info, nullptr); }
  } release{job};

  if (!read_png_header(&job)) {
    return fail(std::string("The results image is not a readable PNG: ") + job.message);
  }
  // Computed in 64 bits: a 1,000,000 x 1,000,000 RGBA image would need 4,000,000,000,000 bytes, is
  // rejected here against the 134,217,728 limit, and nothing is allocated for it.
  const std::uint64_t buffer_size = std::uint64_t{job.row_bytes} * job.height;
  if (buffer_size > capture_pixel_limit) {
    return fail("The results image exceeds the supported dimensions.");
  }
  std::vector<unsigned char> pixels(static_cast<std::size_t>(buffer_size));
  std::vector<png_bytep> rows(job.height);
  // Points each row into the one buffer, row_bytes apart.
  for (std::size_t y = 0; y < rows.size(); ++y) rows[y] = pixels.data() + y * job.row_bytes;
  if (!read_png_pixels(&job, rows.data())) {
    return fail(std::string("The results image could not be decoded: ") + job.message);
  }
  auto rgb = to_rgb(pixels, job);
  if (!rgb) return rgb.take_error();
  // Zero width or height passes conversion with an empty buffer, so it is caught here instead.
  if (job.width == 0 || job.height == 0) return fail("The results image is empty.");
  CaptureImage image;
  image.png = std::move(png_bytes);
  image.width = job.width;
  image.height = job.height;
  image.rgb = std::move(rgb).value();
  return image;
}

}  // namespace

Result<CaptureImage> decode_capture_image(std::string_view base64_text) {
  // The limit applies to the raw text, before any trimming.
  if (base64_text.size() > capture_text_limit) {
    return fail("The result capture is too large to save.");
  }
  // Surrounding Unicode white space is trimmed before the strict base64 decoding.
  auto bytes = decode_strict_base64(trim_unicode_space(base64_text));
  if (!bytes) return fail("The results image could not be read: " + bytes.error());
  return decode_png(std::move(bytes).value());
}

}  // namespace qorm
